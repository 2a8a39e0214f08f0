// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide registry of published services, and the driver loader.
//
// Seam for the platform and the host's service lookup:
//   IORegistry::findService("SkervalinDriver_ZerimStudio")
//   IORegistry::findServices("IOFramebuffer")   // the four framebuffers
// A lookup matches the class named or any subclass, in the order the services
// were published, and adds no reference: a service stays valid until it
// terminates (hold the kernel gate while using it).
#pragma once

#include <IOKit/IOService.h>

#include <vector>

class IORegistry {
public:
    static IOService* findService(const char* className);
    static std::vector<IOService*> findServices(const char* className);

    // Loads a driver from one personality dictionary (an entry of the
    // bundle's "IOKitPersonalities"): creates its "IOClass" by name, then
    // init(personality), attach to the resource service, probe, start. The
    // started service belongs to the tree (no reference for the caller);
    // terminate() unloads it. Null on failure, nothing left behind, with
    // *status kIOReturnBadArgument (no "IOClass"), kIOReturnNotFound (class
    // unknown or not a service), kIOReturnError (init, probe or start refused).
    static IOService* startPersonality(OSDictionary* personality, IOReturn* status = nullptr);

private:
    friend class IOService;
    static void publish(IOService* service);
    static void withdraw(IOService* service);
};

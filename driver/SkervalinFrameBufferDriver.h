// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's root service: the display-mode table shared by the four
// virtual framebuffers, the command interpreter, and the framebuffer requests
// of the host, which go to the framebuffer the host selected.
#pragma once

#include "SkervalinDriverInterface.h"

#include <IOKit/IOService.h>

class SkervalinDriver_fbuffer;
class SkervalinDriver_client;

// The extension's bundle identifier, as its Info.plist gives it.
#define kSkervalinDriverBundleIdentifier "com.zerimstudio.driver.SkervalinDriver"

// Off, on but unusable, on and usable; the service and each framebuffer
// register this table.
enum { kSkervalinPowerStateCount = 3 };
extern IOPMPowerState gSkervalinPowerStates[kSkervalinPowerStateCount];

enum { kSkervalinMaxModes = 64 };
enum { kSkervalinMaxFrameClients = 8 };

class SkervalinDriver_ZerimStudio : public IOService {
    OSDeclareDefaultStructors(SkervalinDriver_ZerimStudio)
public:
    bool init(OSDictionary* dictionary = nullptr) override;
    IOService* probe(IOService* provider, SInt32* score) override;
    bool start(IOService* provider) override;
    void stop(IOService* provider) override;
    IOReturn setPowerState(unsigned long powerStateOrdinal, IOService* whatDevice) override;

    // From the personality's "MaxResolution"; they size each framebuffer's memory.
    virtual UInt32 getMaxWidth();
    virtual UInt32 getMaxHeight();
    // The selected framebuffer; null when the selection names none, or the
    // framebuffers were never created.
    virtual SkervalinDriver_fbuffer* getActiveFB();
    virtual UInt32 getModeCount();
    // Mode numbers are 1-based.
    virtual IOReturn getmodeInfo(UInt32 mode, SkervalinFramebufferModeInfo* info);

    // The host's requests, through the user client. Thread: the host's call.
    IOReturn StartFramebuffer(UInt32 mode);
    IOReturn StopFramebuffer();
    SInt32 CheckFramebufferState();
    IOReturn UpdateMemory();
    IOReturn Call(const uint64_t* command, UInt32 count);

    // The one user client that receives cursor notifications; no reference.
    SkervalinDriver_client* cursorClient = nullptr;

    // The user clients that receive a notification per frame; no references.
    // Adding answers kIOReturnNoResources once the table is full.
    IOReturn addFrameClient(SkervalinDriver_client* client);
    void removeFrameClient(SkervalinDriver_client* client);
    // Thread: a display thread, from a framebuffer's frameDrawn.
    void FireFrameDrawn(SInt32 displayIndex, UInt64 sequence);

protected:
    void free() override;

private:
    void setDisplayModesDefault();
    void initFB();

    SkervalinDriver_fbuffer* fbuffers[kSkervalinFramebufferCount] = {};
    SInt32 activeIndex = 0;
    SkervalinFramebufferModeInfo modes[kSkervalinMaxModes] = {};
    SInt32 modeCount = 0;
    SkervalinDriver_client* frameClients[kSkervalinMaxFrameClients] = {};
};

// SPDX-License-Identifier: GPL-3.0-or-later
// A connection from a user task to a service.
//
// Seam for the platform (platformd's socket server), with the kernel gate held:
//   service->newUserClient(task, nullptr, type, nullptr, &client);
//   client->registerNotificationPort(port, 0, refCon);
//   client->externalMethod(selector, &arguments);        // dispatch: none
//   client->clientMemoryForType(type, &options, &memory); // release memory after mapping
//   client->clientClose();   // the host closed the connection
//   client->clientDied();    // the host's socket dropped
//   client->release();       // after either
#pragma once

#include <IOKit/IOAsyncPort.h>
#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IOService.h>

// One method call. The platform fills the inputs and sets each count and size
// to what the caller sent or expects; outputs are written in place. A method
// may lower structureOutputSize to what it wrote.
struct IOExternalMethodArguments {
    uint32_t selector;

    mach_port_t asyncWakePort;
    io_user_reference_t* asyncReference;
    uint32_t asyncReferenceCount;

    const uint64_t* scalarInput;
    uint32_t scalarInputCount;
    const void* structureInput;
    uint32_t structureInputSize;

    uint64_t* scalarOutput;
    uint32_t scalarOutputCount;
    void* structureOutput;
    uint32_t structureOutputSize;
};

typedef IOReturn (*IOExternalMethodAction)(OSObject* target, void* reference,
                                           IOExternalMethodArguments* arguments);

// The exact shape a method accepts; anything else is refused before it runs.
struct IOExternalMethodDispatch {
    IOExternalMethodAction function;
    uint32_t checkScalarInputCount;
    uint32_t checkStructureInputSize;
    uint32_t checkScalarOutputCount;
    uint32_t checkStructureOutputSize;
};

enum {
    kIOAsyncReservedIndex = 0,      // the port
    kIOAsyncCalloutFuncIndex = 1,   // the callback address
    kIOAsyncCalloutRefconIndex = 2, // the callback's reference
    kMaxAsyncArgs = 16,
};

class IOUserClient : public IOService {
    OSDeclareDefaultStructors(IOUserClient)
public:
    // The base initialises the service with the properties.
    virtual bool initWithTask(task_t owningTask, void* securityID, UInt32 type,
                              OSDictionary* properties);

    // The base runs dispatch->function(target or this, reference, arguments)
    // when the arguments match the dispatch record exactly (counts, sizes, and
    // a buffer behind every non-zero count or size); otherwise
    // kIOReturnBadArgument and the method does not run. No dispatch record (or
    // one without a function): kIOReturnUnsupported.
    virtual IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                    IOExternalMethodDispatch* dispatch = nullptr,
                                    OSObject* target = nullptr, void* reference = nullptr);

    // On success *memory holds a reference for the caller. Base: unsupported.
    virtual IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                         IOMemoryDescriptor** memory);
    // Base: unsupported.
    virtual IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                              io_user_reference_t refCon);

    // The host closed the connection. Base: unsupported.
    virtual IOReturn clientClose();
    // The host's task went away without closing. Base: clientClose().
    virtual IOReturn clientDied();

    // Port in word 0, callback in word 1, reference in word 2.
    static void setAsyncReference64(OSAsyncReference64 asyncRef, mach_port_t wakePort,
                                    mach_vm_address_t callback, io_user_reference_t refcon);
    // Delivers through the port table (IOAsyncPort): kIOReturnNotOpen for an
    // unknown or closed port, kIOReturnBadArgument beyond kMaxAsyncArgs.
    static IOReturn sendAsyncResult64(OSAsyncReference64 reference, IOReturn result,
                                      io_user_reference_t args[], UInt32 numArgs);
};

// SPDX-License-Identifier: GPL-3.0-or-later
// One host connection: eleven external methods by selector, the two memory
// areas of the selected framebuffer, and the cursor-notification channel. The
// client holds no display state; everything goes to the service or to the
// framebuffer the service has selected.
#pragma once

#include "SkervalinDriverInterface.h"

#include <IOKit/IOUserClient.h>

class SkervalinDriver_ZerimStudio;

class SkervalinDriver_client : public IOUserClient {
    OSDeclareDefaultStructors(SkervalinDriver_client)
public:
    // Thread: a framebuffer's cursor operations (the display system's).
    virtual void FireCursorStateChanged();
    virtual void FireCursorImageChanged();
    // Thread: a display thread, after a frame of any framebuffer.
    virtual void FireFrameDrawn(SInt32 displayIndex, UInt64 sequence);

    // Threads: the host's call, from here down.
    virtual IOReturn StartFramebuffer(UInt32 mode);
    virtual IOReturn StopFramebuffer();
    virtual SInt32 CheckFramebufferState();
    virtual IOReturn UpdateMemory();
    virtual UInt32 GetModeCount();
    virtual IOReturn GetModeInfo(UInt32 mode, SkervalinFramebufferModeInfo* info);
    virtual IOReturn GetCursorState(SInt32* x, SInt32* y, bool* visible);
    virtual IOReturn GetCursorResolution(SInt32* width, SInt32* height);
    virtual IOReturn EnableCursorEvents(uint64_t callback, uint64_t reference);
    virtual IOReturn DisableCursorEvents();
    virtual IOReturn Call(const uint64_t* command, UInt32 count);

    bool initWithTask(task_t owningTask, void* securityID, UInt32 type,
                      OSDictionary* properties) override;
    bool start(IOService* provider) override;
    IOReturn externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                            IOExternalMethodDispatch* dispatch = nullptr,
                            OSObject* target = nullptr, void* reference = nullptr) override;
    IOReturn clientClose() override;
    IOReturn clientDied() override;
    IOReturn registerNotificationPort(mach_port_t port, UInt32 type,
                                      io_user_reference_t refCon) override;
    IOReturn clientMemoryForType(UInt32 type, IOOptionBits* options,
                                 IOMemoryDescriptor** memory) override;

    // The static entry points of the method table, one per selector.
    static IOReturn sStartFramebuffer(SkervalinDriver_client* target, void* reference,
                                      IOExternalMethodArguments* arguments);
    static IOReturn sStopFramebuffer(SkervalinDriver_client* target, void* reference,
                                     IOExternalMethodArguments* arguments);
    static IOReturn sCheckFramebufferState(SkervalinDriver_client* target, void* reference,
                                           IOExternalMethodArguments* arguments);
    static IOReturn sUpdateMemory(SkervalinDriver_client* target, void* reference,
                                  IOExternalMethodArguments* arguments);
    static IOReturn sGetModeCount(SkervalinDriver_client* target, void* reference,
                                  IOExternalMethodArguments* arguments);
    static IOReturn sGetModeInfo(SkervalinDriver_client* target, void* reference,
                                 IOExternalMethodArguments* arguments);
    static IOReturn sGetCursorState(SkervalinDriver_client* target, void* reference,
                                    IOExternalMethodArguments* arguments);
    static IOReturn sGetCursorResolution(SkervalinDriver_client* target, void* reference,
                                         IOExternalMethodArguments* arguments);
    static IOReturn sEnableCursorEvents(SkervalinDriver_client* target, void* reference,
                                        IOExternalMethodArguments* arguments);
    static IOReturn sDisableCursorEvents(SkervalinDriver_client* target, void* reference,
                                         IOExternalMethodArguments* arguments);
    static IOReturn sCall(SkervalinDriver_client* target, void* reference,
                          IOExternalMethodArguments* arguments);

private:
    // Shared by clientClose and clientDied.
    void releaseFramebufferAndCursor();
    // A port starts the frame notifications, none ends them.
    IOReturn registerFramePort(mach_port_t port, io_user_reference_t reference);

    SkervalinDriver_ZerimStudio* driver = nullptr;
    task_t task = nullptr;
    bool fbStarted = false;
    bool cursorEvents = false;
    mach_port_t notifyPort = MACH_PORT_NULL;
    OSAsyncReference64 asyncRef = {};
    // The frame port (notification type 1) and the reference it came with.
    mach_port_t framePort = MACH_PORT_NULL;
    io_user_reference_t frameReference = 0;
};

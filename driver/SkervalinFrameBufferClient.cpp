// SPDX-License-Identifier: GPL-3.0-or-later
#include "SkervalinFrameBufferClient.h"

#include "SkervalinFrameBufferDriver.h"
#include "SkervalinFrameBufferFBuffer.h"

#include <IOKit/IOLib.h>

#include <cstring>

// Carries a host process's calls to the display driver and cursor notifications back.
// externalMethod picks a table record by selector, the base class checks the argument sizes, and a
// static entry point unpacks the scalars for the member method that asks the driver or its active
// framebuffer. Cursor events need a fixed order: registerNotificationPort stores the port,
// EnableCursorEvents binds it into asyncRef and takes the driver's single cursorClient slot, and
// then the Fire methods can send. fbStarted and cursorEvents record what this connection holds, so
// that closing or the death of the host gives back just that.
OSDefineMetaClassAndStructors(SkervalinDriver_client, IOUserClient)

namespace {

// The entry points take the client class where the platform's action type takes an OSObject.
// Passing one as a template argument gives each its own wrapper with the platform's signature, so
// no function pointer has to be cast.
typedef IOReturn (*ClientMethod)(SkervalinDriver_client*, void*, IOExternalMethodArguments*);

// Adapts an entry point to the platform's action type.
template <ClientMethod method>
IOReturn entry(OSObject* target, void* reference, IOExternalMethodArguments* arguments)
{
    // The cast yields null for a null target or an object of another class, and the call then ends
    // with kIOReturnBadArgument before the method runs.
    SkervalinDriver_client* client = OSDynamicCast(SkervalinDriver_client, target);
    return client ? method(client, reference, arguments) : kIOReturnBadArgument;
}

// Each record carries the exact shape the interface fixes for its selector.
constexpr IOExternalMethodDispatch method(IOExternalMethodAction function, uint32_t selector)
{
    // The selector indexes the shape table unchecked, so it must be below kSelectorCount.
    const SkervalinMethodShape& shape = kSkervalinMethodShapes[selector];
    return {function, shape.scalarInputs, shape.structureInputSize, shape.scalarOutputs,
            shape.structureOutputSize};
}

using C = SkervalinDriver_client;

// externalMethod indexes this table by selector, so the records must stand in the order of the
// selector values. The selector given to a record only chooses its shape, not its position; a
// swapped pair would run the wrong method.
IOExternalMethodDispatch sMethods[kSelectorCount] = {
    method(entry<&C::sStartFramebuffer>, kSelectorStartFramebuffer),
    method(entry<&C::sStopFramebuffer>, kSelectorStopFramebuffer),
    method(entry<&C::sCheckFramebufferState>, kSelectorCheckFramebufferState),
    method(entry<&C::sUpdateMemory>, kSelectorUpdateMemory),
    method(entry<&C::sGetModeCount>, kSelectorGetModeCount),
    method(entry<&C::sGetModeInfo>, kSelectorGetModeInfo),
    method(entry<&C::sGetCursorState>, kSelectorGetCursorState),
    method(entry<&C::sGetCursorResolution>, kSelectorGetCursorResolution),
    method(entry<&C::sEnableCursorEvents>, kSelectorEnableCursorEvents),
    method(entry<&C::sDisableCursorEvents>, kSelectorDisableCursorEvents),
    method(entry<&C::sCall>, kSelectorCall),
};

} // namespace

// --- life of the connection ---

bool SkervalinDriver_client::initWithTask(task_t owningTask, void* securityID, UInt32 type,
                                          OSDictionary* properties)
{
    // The fields are set whether or not the base class succeeds, and its result is passed on
    // unchanged.
    bool result = IOUserClient::initWithTask(owningTask, securityID, type, properties);
    task = owningTask;
    driver = nullptr;
    fbStarted = false;
    return result;
}

bool SkervalinDriver_client::start(IOService* provider)
{
    // The methods below use driver without a null check, so a provider of any other class must
    // fail the start here.
    driver = OSDynamicCast(SkervalinDriver_ZerimStudio, provider);
    if (!driver)
        return false;
    return IOUserClient::start(provider);
}

IOReturn SkervalinDriver_client::registerNotificationPort(mach_port_t port, UInt32 type,
                                                          io_user_reference_t refCon)
{
    // Frame notifications have a port of their own; every other type replaces the cursor port.
    // That port's refCon is dropped because the cursor reference arrives with EnableCursorEvents.
    if (type == kSkervalinFrameNotificationType)
        return registerFramePort(port, refCon);
    (void)refCon;
    // Only stored here. A port registered after EnableCursorEvents takes effect at the next
    // enable, since asyncRef already holds the earlier one.
    notifyPort = port;
    return kIOReturnSuccess;
}

void SkervalinDriver_client::releaseFramebufferAndCursor()
{
    // Stops the framebuffer only if a start through this connection succeeded, so closing a
    // connection that merely queried the driver leaves the display running.
    if (fbStarted)
        StopFramebuffer();
    // Giving up the slot lets another connection enable cursor events and keeps the driver from
    // calling a closed client. The comparison leaves the slot alone if it holds a different
    // client.
    if (cursorEvents) {
        cursorEvents = false;
        if (driver->cursorClient == this)
            driver->cursorClient = nullptr;
    }
    registerFramePort(MACH_PORT_NULL, 0);
}

IOReturn SkervalinDriver_client::clientClose()
{
    releaseFramebufferAndCursor();
    terminate();
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_client::clientDied()
{
    // The base class's clientDied by default goes on to clientClose, so the release can run twice.
    // The second pass skips whatever the flags show as already released.
    releaseFramebufferAndCursor();
    return IOUserClient::clientDied();
}

// Memory type 0 is the selected framebuffer's pixel memory, type 1 its cursor
// memory; the caller drops the reference once it has mapped it.
IOReturn SkervalinDriver_client::clientMemoryForType(UInt32 type, IOOptionBits* options,
                                                     IOMemoryDescriptor** memory)
{
    (void)options;
    if (!memory)
        return kIOReturnBadArgument;
    // Memory belongs to the framebuffer selected at the time of the call, so the host must have
    // one active before it maps anything.
    SkervalinDriver_fbuffer* fb = driver->getActiveFB();
    if (!fb)
        return kIOReturnNotAttached;
    IOMemoryDescriptor* descriptor = nullptr;
    if (type == kSkervalinMemoryCursor)
        descriptor = fb->cursorMemory;
    else if (type == kSkervalinMemoryPixels)
        descriptor = fb->vram;
    else if (type == kSkervalinMemoryFrameCounter)
        descriptor = fb->frameCounterMemory;
    // Reached both for an unknown type and for a framebuffer that lacks the requested memory; the
    // host sees the same error for either.
    if (!descriptor)
        return kIOReturnError;
    // Without this extra reference, the caller's release would use up the framebuffer's own.
    descriptor->retain();
    *memory = descriptor;
    return kIOReturnSuccess;
}

// --- dispatch ---

IOReturn SkervalinDriver_client::externalMethod(uint32_t selector, IOExternalMethodArguments* arguments,
                                                IOExternalMethodDispatch* dispatch, OSObject* target,
                                                void* reference)
{
    // The base class checks the argument counts and sizes against the record before calling its
    // function, which is why the entry points index scalarInput without checks. A selector outside
    // the table goes on with the dispatch it came with.
    if (selector < kSelectorCount) {
        dispatch = &sMethods[selector];
        if (!target)
            target = this;
    }
    return IOUserClient::externalMethod(selector, arguments, dispatch, target, reference);
}

IOReturn SkervalinDriver_client::sStartFramebuffer(SkervalinDriver_client* target, void* reference,
                                                   IOExternalMethodArguments* arguments)
{
    (void)reference;
    // Only the low 32 bits of the scalar count: 0x100000002 asks for mode 2.
    return target->StartFramebuffer((UInt32)arguments->scalarInput[0]);
}

IOReturn SkervalinDriver_client::sStopFramebuffer(SkervalinDriver_client* target, void* reference,
                                                  IOExternalMethodArguments* arguments)
{
    (void)reference;
    (void)arguments;
    return target->StopFramebuffer();
}

IOReturn SkervalinDriver_client::sCheckFramebufferState(SkervalinDriver_client* target,
                                                        void* reference,
                                                        IOExternalMethodArguments* arguments)
{
    (void)reference;
    (void)arguments;
    // The state itself travels as the call's return code, so a nonzero value here is an answer and
    // not necessarily an error.
    return (IOReturn)target->CheckFramebufferState();
}

IOReturn SkervalinDriver_client::sUpdateMemory(SkervalinDriver_client* target, void* reference,
                                               IOExternalMethodArguments* arguments)
{
    (void)reference;
    (void)arguments;
    return target->UpdateMemory();
}

IOReturn SkervalinDriver_client::sGetModeCount(SkervalinDriver_client* target, void* reference,
                                               IOExternalMethodArguments* arguments)
{
    (void)reference;
    (void)arguments;
    // The count is the return code: with 3 modes the host receives 3, not kIOReturnSuccess, which
    // is 0.
    return (IOReturn)target->GetModeCount();
}

IOReturn SkervalinDriver_client::sGetModeInfo(SkervalinDriver_client* target, void* reference,
                                              IOExternalMethodArguments* arguments)
{
    (void)reference;
    IOLog("SkervalinFrameBuffer: Client static Get Mode Info!\n");
    // The output buffer need not be aligned for the record: copy through one,
    // so a refused query leaves the buffer untouched.
    SkervalinFramebufferModeInfo record;
    // The record starts uninitialised, so it may be copied out only after the driver reports that
    // it filled it.
    IOReturn result = target->GetModeInfo((UInt32)arguments->scalarInput[0], &record);
    if (result == kIOReturnSuccess)
        memcpy(arguments->structureOutput, &record, sizeof record);
    arguments->structureOutputSize = sizeof(SkervalinFramebufferModeInfo);
    return result;
}

IOReturn SkervalinDriver_client::sGetCursorState(SkervalinDriver_client* target, void* reference,
                                                 IOExternalMethodArguments* arguments)
{
    (void)reference;
    // With no active framebuffer GetCursorState returns before writing, so these defaults make the
    // host read 0, 0 and hidden beside the error.
    SInt32 x = 0, y = 0;
    bool visible = false;
    IOReturn result = target->GetCursorState(&x, &y, &visible);
    // x and y in the low 32 bits, visibility in the low byte; the rest 0.
    arguments->scalarOutput[0] = (uint32_t)x;
    // Going through uint32_t prevents sign extension: a y of -5 leaves as 0x00000000FFFFFFFB, and
    // the host must narrow it to a signed 32-bit value to get -5 back.
    arguments->scalarOutput[1] = (uint32_t)y;
    arguments->scalarOutput[2] = visible ? 1 : 0;
    return result;
}

IOReturn SkervalinDriver_client::sGetCursorResolution(SkervalinDriver_client* target, void* reference,
                                                      IOExternalMethodArguments* arguments)
{
    (void)reference;
    SInt32 width = 0, height = 0;
    IOReturn result = target->GetCursorResolution(&width, &height);
    arguments->scalarOutput[0] = (uint32_t)width;
    arguments->scalarOutput[1] = (uint32_t)height;
    return result;
}

IOReturn SkervalinDriver_client::sEnableCursorEvents(SkervalinDriver_client* target, void* reference,
                                                     IOExternalMethodArguments* arguments)
{
    (void)reference;
    return target->EnableCursorEvents(arguments->scalarInput[0], arguments->scalarInput[1]);
}

IOReturn SkervalinDriver_client::sDisableCursorEvents(SkervalinDriver_client* target, void* reference,
                                                      IOExternalMethodArguments* arguments)
{
    (void)reference;
    (void)arguments;
    return target->DisableCursorEvents();
}

IOReturn SkervalinDriver_client::sCall(SkervalinDriver_client* target, void* reference,
                                       IOExternalMethodArguments* arguments)
{
    (void)reference;
    return target->Call(arguments->scalarInput, arguments->scalarInputCount);
}

// --- methods ---

IOReturn SkervalinDriver_client::StartFramebuffer(UInt32 mode)
{
    // A failed start leaves fbStarted as it was, so an earlier successful start is still undone at
    // close.
    IOReturn result = driver->StartFramebuffer(mode);
    if (result == kIOReturnSuccess)
        fbStarted = true;
    return result;
}

IOReturn SkervalinDriver_client::StopFramebuffer()
{
    // If the driver refuses to stop, fbStarted stays true and the release at close tries again.
    IOReturn result = driver->StopFramebuffer();
    if (result == kIOReturnSuccess)
        fbStarted = false;
    return result;
}

SInt32 SkervalinDriver_client::CheckFramebufferState()
{
    return driver->CheckFramebufferState();
}

IOReturn SkervalinDriver_client::UpdateMemory()
{
    return driver->UpdateMemory();
}

UInt32 SkervalinDriver_client::GetModeCount()
{
    return driver->getModeCount();
}

IOReturn SkervalinDriver_client::GetModeInfo(UInt32 mode, SkervalinFramebufferModeInfo* info)
{
    IOLog("SkervalinFrameBuffer: client->GetModeInfo(%d)\n", (int)mode);
    return driver->getmodeInfo(mode, info);
}

IOReturn SkervalinDriver_client::GetCursorState(SInt32* x, SInt32* y, bool* visible)
{
    SkervalinDriver_fbuffer* fb = driver->getActiveFB();
    if (!fb)
        return kIOReturnNotAttached;
    *x = fb->cursorX;
    *y = fb->cursorY;
    *visible = fb->cursorVisible;
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_client::GetCursorResolution(SInt32* width, SInt32* height)
{
    SkervalinDriver_fbuffer* fb = driver->getActiveFB();
    if (!fb)
        return kIOReturnNotAttached;
    *width = fb->cursorWidth;
    *height = fb->cursorHeight;
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_client::EnableCursorEvents(uint64_t callback, uint64_t reference)
{
    // One connection at a time gets cursor events. A second enable from the same connection is
    // also refused until it disables them.
    if (driver->cursorClient)
        return kIOReturnBusy;
    // Filled before cursorEvents goes true, because the Fire methods send through asyncRef once
    // they see that flag.
    setAsyncReference64(asyncRef, notifyPort, callback, reference);
    cursorEvents = true;
    driver->cursorClient = this;
    return kIOReturnSuccess;
}

IOReturn SkervalinDriver_client::DisableCursorEvents()
{
    // The flag is raised only together with taking the slot, so a connection that never enabled
    // events cannot clear another's.
    if (!cursorEvents)
        return kIOReturnNotAttached;
    cursorEvents = false;
    driver->cursorClient = nullptr;
    return kIOReturnSuccess;
}

void SkervalinDriver_client::FireCursorStateChanged()
{
    if (!cursorEvents)
        return;
    // The message carries only the kind of change, not the new position; the host has to ask for
    // that with GetCursorState.
    io_user_reference_t argument = kSkervalinCursorStateChanged;
    sendAsyncResult64(asyncRef, kIOReturnSuccess, &argument, 1);
}

void SkervalinDriver_client::FireCursorImageChanged()
{
    if (!cursorEvents)
        return;
    // Uses the same callback as a state change; this one argument is what tells the two apart.
    io_user_reference_t argument = kSkervalinCursorImageChanged;
    sendAsyncResult64(asyncRef, kIOReturnSuccess, &argument, 1);
}

IOReturn SkervalinDriver_client::Call(const uint64_t* command, UInt32 count)
{
    // The host gets success for any command that reaches this point, so the return code does not
    // tell whether the command had an effect.
    driver->Call(command, count);
    return kIOReturnSuccess;
}

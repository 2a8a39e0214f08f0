// SPDX-License-Identifier: GPL-3.0-or-later
// The frame counter: memory type 2 of each framebuffer, which the display
// system's finished frames advance, and the clients told of every advance.
#include "SkervalinFrameBufferClient.h"
#include "SkervalinFrameBufferDriver.h"
#include "SkervalinFrameBufferFBuffer.h"

#include <IOKit/IOLib.h>

// --- the framebuffer's counter ---

// Without it the framebuffer works as before: memory type 2 is refused and
// frames go uncounted.
void SkervalinDriver_fbuffer::allocateFrameCounter()
{
    frameCounter = static_cast<SkervalinFrameCounter*>(
        allocateMapped(kSkervalinFrameCounterMemorySize, frameCounterMemory, frameCounterMap));
    if (!frameCounter)
        IOLog("SkervalinFrameBuffer: unable to reserve the frame counter!\n");
}

void SkervalinDriver_fbuffer::releaseFrameCounter()
{
    frameCounter = nullptr;
    releaseMapped(frameCounterMemory, frameCounterMap);
}

// Runs for every frame that changed pixels: two stores and a message a client.
void SkervalinDriver_fbuffer::frameDrawn(UInt64 sequence, bool notice)
{
    if (!frameCounter)
        return;
    __atomic_store_n(&frameCounter->notice, notice ? 1 : 0, __ATOMIC_RELAXED);
    // Release: a client that reads the new sequence sees the frame's pixels, and whether it is a notice.
    __atomic_store_n(&frameCounter->sequence, sequence, __ATOMIC_RELEASE);
    if (driver)
        driver->FireFrameDrawn(displayIndex, sequence);
}

void SkervalinDriver_fbuffer::displayExtendsDesktop(bool extends)
{
    if (frameCounter)
        __atomic_store_n(&frameCounter->extendsDesktop, extends ? 1 : 0, __ATOMIC_RELAXED);
}

// --- the clients that asked ---

IOReturn SkervalinDriver_ZerimStudio::addFrameClient(SkervalinDriver_client* client)
{
    SkervalinDriver_client** free = nullptr;
    for (SkervalinDriver_client*& slot : frameClients) {
        if (slot == client)
            return kIOReturnSuccess;
        if (!slot && !free)
            free = &slot;
    }
    if (!free)
        return kIOReturnNoResources;
    *free = client;
    return kIOReturnSuccess;
}

void SkervalinDriver_ZerimStudio::removeFrameClient(SkervalinDriver_client* client)
{
    for (SkervalinDriver_client*& slot : frameClients)
        if (slot == client)
            slot = nullptr;
}

void SkervalinDriver_ZerimStudio::FireFrameDrawn(SInt32 displayIndex, UInt64 sequence)
{
    for (SkervalinDriver_client* client : frameClients)
        if (client)
            client->FireFrameDrawn(displayIndex, sequence);
}

// --- one client's port ---

IOReturn SkervalinDriver_client::registerFramePort(mach_port_t port, io_user_reference_t reference)
{
    if (port == MACH_PORT_NULL) {
        if (driver)
            driver->removeFrameClient(this);
        framePort = MACH_PORT_NULL;
        frameReference = 0;
        return kIOReturnSuccess;
    }
    if (!driver)
        return kIOReturnNotAttached;
    const IOReturn status = driver->addFrameClient(this);
    if (status != kIOReturnSuccess)
        return status;
    framePort = port;
    frameReference = reference;
    return kIOReturnSuccess;
}

// No callback: the message only wakes the client, which reads the counter.
void SkervalinDriver_client::FireFrameDrawn(SInt32 displayIndex, UInt64 sequence)
{
    if (framePort == MACH_PORT_NULL)
        return;
    OSAsyncReference64 reference;
    setAsyncReference64(reference, framePort, 0, frameReference);
    io_user_reference_t arguments[kSkervalinFrameNotificationArguments] = {(io_user_reference_t)displayIndex,
                                                                          sequence};
    sendAsyncResult64(reference, kIOReturnSuccess, arguments, kSkervalinFrameNotificationArguments);
}

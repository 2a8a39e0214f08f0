// SPDX-License-Identifier: GPL-3.0-or-later
#include "SkervalinFrameBuffer.h"

namespace {

// Signed arguments reach the driver as 64-bit scalars with their sign.
uint64_t Scalar(int32_t value)
{
    return (uint64_t)(int64_t)value;
}

IOReturn CallWithoutScalars(io_connect_t connect, uint32_t selector)
{
    return IOConnectCallScalarMethod(connect, selector, nullptr, 0, nullptr, nullptr);
}

unsigned char* Map(io_connect_t connect, uint32_t memoryType, uint32_t* length)
{
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    if (IOConnectMapMemory(connect, memoryType, mach_task_self(), &address, &size, kIOMapAnywhere)
        != kIOReturnSuccess) {
        address = 0;
        size = 0;
    }
    *length = (uint32_t)size;
    return reinterpret_cast<unsigned char*>(address);
}

void Unmap(io_connect_t connect, uint32_t memoryType, unsigned char* address)
{
    IOConnectUnmapMemory(connect, memoryType, mach_task_self(),
                         (mach_vm_address_t)reinterpret_cast<uintptr_t>(address));
}

} // namespace

io_service_t FindSkervalinFramebufferDriver(void)
{
    return IOServiceGetMatchingService(kIOMasterPortDefault,
                                       IOServiceMatching(kSkervalinDriverClassName));
}

IOReturn SkervalinFramebufferDriverEnableFramebuffer(io_connect_t connect, int32_t mode)
{
    uint64_t input = Scalar(mode);
    return IOConnectCallScalarMethod(connect, kSelectorStartFramebuffer, &input, 1, nullptr, nullptr);
}

IOReturn SkervalinFramebufferDriverDisableFramebuffer(io_connect_t connect)
{
    return CallWithoutScalars(connect, kSelectorStopFramebuffer);
}

IOReturn SkervalinFramebufferDriverCheckFramebufferState(io_connect_t connect)
{
    return CallWithoutScalars(connect, kSelectorCheckFramebufferState);
}

IOReturn SkervalinFramebufferDriverUpdateMemory(io_connect_t connect)
{
    return CallWithoutScalars(connect, kSelectorUpdateMemory);
}

IOReturn SkervalinFramebufferDriverGetModeCount(io_connect_t connect)
{
    return CallWithoutScalars(connect, kSelectorGetModeCount);
}

IOReturn SkervalinFramebufferDriverGetModeInfo(io_connect_t connect, int32_t index,
                                               SkervalinFramebufferModeInfo* info)
{
    uint64_t input = Scalar(index);
    size_t size = sizeof(SkervalinFramebufferModeInfo);
    return IOConnectCallMethod(connect, kSelectorGetModeInfo, &input, 1, nullptr, 0, nullptr,
                               nullptr, info, &size);
}

void SkervalinFramebufferDriverGetCursorState(io_connect_t connect, int32_t* x, int32_t* y,
                                              bool* visible)
{
    uint64_t output[3] = {0, 0, 0};
    uint32_t count = 3;
    IOConnectCallScalarMethod(connect, kSelectorGetCursorState, nullptr, 0, output, &count);
    *x = (int32_t)(uint32_t)output[0];
    *y = (int32_t)(uint32_t)output[1];
    *visible = output[2] != 0;
}

unsigned char* SkervalinFramebufferDriverMapCursor(io_connect_t connect, uint32_t* length,
                                                   int32_t* width, int32_t* height)
{
    unsigned char* address = Map(connect, kSkervalinMemoryCursor, length);
    SkervalinFramebufferDriverGetCursorResolution(connect, width, height);
    return address;
}

void SkervalinFramebufferDriverGetCursorResolution(io_connect_t connect, int32_t* width, int32_t* height)
{
    uint64_t output[2] = {0, 0};
    uint32_t count = 2;
    IOConnectCallScalarMethod(connect, kSelectorGetCursorResolution, nullptr, 0, output, &count);
    *width = (int32_t)(uint32_t)output[0];
    *height = (int32_t)(uint32_t)output[1];
}

void SkervalinFramebufferDriverUnmapCursor(io_connect_t connect, unsigned char* address)
{
    Unmap(connect, kSkervalinMemoryCursor, address);
}

unsigned char* SkervalinFramebufferDriverMapFramebuffer(io_connect_t connect, uint32_t* length)
{
    return Map(connect, kSkervalinMemoryPixels, length);
}

void SkervalinFramebufferDriverUnmapFramebuffer(io_connect_t connect, unsigned char* address)
{
    Unmap(connect, kSkervalinMemoryPixels, address);
}

const SkervalinFrameCounter* SkervalinFramebufferDriverMapFrameCounter(io_connect_t connect)
{
    uint32_t length = 0;
    unsigned char* address = Map(connect, kSkervalinMemoryFrameCounter, &length);
    if (address && length < sizeof(SkervalinFrameCounter)) {
        Unmap(connect, kSkervalinMemoryFrameCounter, address);
        return nullptr;
    }
    return reinterpret_cast<const SkervalinFrameCounter*>(address);
}

void SkervalinFramebufferDriverUnmapFrameCounter(io_connect_t connect,
                                                 const SkervalinFrameCounter* counter)
{
    Unmap(connect, kSkervalinMemoryFrameCounter,
          reinterpret_cast<unsigned char*>(const_cast<SkervalinFrameCounter*>(counter)));
}

bool SkervalinFramebufferDriverExtendsDesktop(io_connect_t connect)
{
    const SkervalinFrameCounter* counter = SkervalinFramebufferDriverMapFrameCounter(connect);
    if (!counter) return false;
    const bool extends = SkervalinFrameExtendsDesktop(counter);
    SkervalinFramebufferDriverUnmapFrameCounter(connect, counter);
    return extends;
}

bool SkervalinFramebufferDriverSetFramePort(io_connect_t connect, mach_port_t port)
{
    return IOConnectSetNotificationPort(connect, kSkervalinFrameNotificationType, port, 0)
        == kIOReturnSuccess;
}

bool SkervalinFramebufferDriverEnableCursorEvents(io_connect_t connect, mach_port_t port,
                                                  IOAsyncCallback callback, void* reference)
{
    IOConnectSetNotificationPort(connect, 0, port, 0);
    uint64_t input[2] = {(uint64_t)reinterpret_cast<uintptr_t>(callback),
                         (uint64_t)reinterpret_cast<uintptr_t>(reference)};
    return IOConnectCallScalarMethod(connect, kSelectorEnableCursorEvents, input, 2, nullptr, nullptr)
        == kIOReturnSuccess;
}

bool SkervalinFramebufferDriverDisableCursorEvents(io_connect_t connect)
{
    return CallWithoutScalars(connect, kSelectorDisableCursorEvents) == kIOReturnSuccess;
}

IOReturn SkervalinCall(io_connect_t connect, const uint64_t* command, int32_t count)
{
    return IOConnectCallScalarMethod(connect, kSelectorCall, command, (uint32_t)count, nullptr,
                                     nullptr);
}

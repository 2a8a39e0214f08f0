// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDriver.h"

#include <IOKit/IOKitLib.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "SkervalinFrameBuffer.h"

namespace {

// Answers the IOKit calls and the driver client functions inside the test process, all from the
// one FakeDriver object that `current` points at. A driver request normally goes into the log,
// passes Reach, which checks the handle and the `lost` switch, and then reads or changes the mode
// table and the selected framebuffer's state. Tests set that object's fields to stage a failure
// and read its log afterwards. Frame signals take a separate path: FinishFakeFrame moves the
// counter and writes to the eventfd of the newest notification port.
FakeDriver* current = new FakeDriver;

std::string words(const char* name, uint64_t a)
{
    return std::string(name) + " " + std::to_string(a);
}

std::string words(const char* name, uint64_t a, uint64_t b)
{
    return words(name, a) + " " + std::to_string(b);
}

int32_t& selectedState() { return current->state[current->selected]; }

// What a request on `connect` gets before the driver sees it, success when it
// reaches the driver.
IOReturn Reach(io_connect_t connect)
{
    // The handle is checked first, so a wrong one reports a bad argument even while the driver is
    // lost.
    if (connect != kFakeConnection) return kIOReturnBadArgument;
    return current->lost ? kIOReturnIPCError : kIOReturnSuccess;
}

} // namespace

// Deletes the previous fake, so references to it and addresses into its `pixels` or `frameCounter`
// dangle afterwards; callers must take the new reference.
FakeDriver& ResetFakeDriver()
{
    delete current;
    current = new FakeDriver;
    return *current;
}

FakeDriver& TheFakeDriver() { return *current; }

std::vector<std::string> FakeDriver::changes() const
{
    std::vector<std::string> out;
    for (const std::string& r : requests) {
        // "State" and "ModeCount" carry no argument and are compared whole; `rfind` at position 0
        // is a prefix test, which drops "ModeInfo 3" whatever its index.
        if (r != "State" && r != "ModeCount" && r.rfind("ModeInfo", 0) != 0) out.push_back(r);
    }
    return out;
}

void FakeDriver::clearLog()
{
    // Only the logs go: modes, states and selection stay, so a test can start up, clear, and see
    // just the next action's requests.
    requests.clear();
    commands.clear();
}

mach_port_t mach_task_self(void) { return 1; }

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect)
{
    // Logged before the outcome is known, so a refused opening still shows as "Open 0".
    current->requests.push_back(words("Open", type));
    if (service == IO_OBJECT_NULL || current->openFails) return kIOReturnError;
    *connect = kFakeConnection;
    // Opening is what ends a loss. The handle is the same constant each time, so one kept from
    // before works again too.
    current->lost = false;
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    current->requests.push_back("Close");
    return Reach(connect);
}

namespace {
// Interests are taken and never heard from: a test takes the driver away
// with `lost`, which the controller meets at its next request.
constexpr io_object_t kFakeInterest = 0x99;
} // namespace

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef, io_service_t, const io_name_t,
                                               IOServiceInterestCallback, void*, io_object_t* notification)
{
    *notification = kFakeInterest;
    return kIOReturnSuccess;
}

// Only the driver's services count as requests.
kern_return_t IOObjectRelease(io_object_t object)
{
    if (object == kFakeInterest) return kIOReturnSuccess;
    current->requests.push_back("Release");
    return kIOReturnSuccess;
}

// The lookup is not logged, so a search that finds nothing leaves no trace. The 7 must differ from
// IO_OBJECT_NULL and kFakeInterest, or its release would not be logged.
io_service_t FindSkervalinFramebufferDriver() { return current->present ? 7 : IO_OBJECT_NULL; }

IOReturn SkervalinCall(io_connect_t connect, const uint64_t* words64, int32_t count)
{
    if (count != 8) return kIOReturnBadArgument;
    // Unlike Enable or Disable, a command that does not reach the driver is not logged at all.
    if (IOReturn reached = Reach(connect)) return reached;
    DriverCommand command;
    // The eight 64-bit words are laid over the record unchanged, so DriverCommand must span those
    // 64 bytes.
    std::copy(words64, words64 + 8, reinterpret_cast<uint64_t*>(&command));
    // The whole record is kept because the text log drops arguments, such as the size that
    // ClearModes still carries.
    current->commands.push_back(command);
    switch (command.command) {
    case SetFirstMode:
        current->requests.push_back(words("SetFirstMode", command.arg1, command.arg2));
        // Replaces the first entry only: the default table's 1024 x 768 becomes 800 x 600 and the
        // other two stay. An empty table stays empty.
        if (!current->modes.empty()) current->modes[0] = {uint32_t(command.arg1), uint32_t(command.arg2)};
        break;
    case ClearModes:
        current->requests.push_back("ClearModes");
        current->modes.clear();
        break;
    case AddMode:
        current->requests.push_back(words("AddMode", command.arg1, command.arg2));
        current->modes.emplace_back(uint32_t(command.arg1), uint32_t(command.arg2));
        break;
    case SelectFramebuffer:
        current->requests.push_back(words("SelectFramebuffer", command.arg1));
        // An index past the last framebuffer is logged and answered with success but not stored,
        // which keeps selectedState inside its array.
        if (command.arg1 < kSkervalinFramebufferCount) current->selected = command.arg1;
        break;
    default:
        current->requests.push_back(words("Command", command.command));
    }
    return kIOReturnSuccess;
}

IOReturn SkervalinFramebufferDriverEnableFramebuffer(io_connect_t connect, int32_t mode)
{
    // The cast makes a negative mode show up as a huge number: -1 is logged as
    // 18446744073709551615.
    current->requests.push_back(words("Enable", uint64_t(mode)));
    if (IOReturn reached = Reach(connect)) return reached;
    // A framebuffer that is on must be disabled before it can take another mode; this is tested
    // before the mode number is.
    if (selectedState() != 0) return kIOReturnStillOpen;
    // Modes count from 1, so with a single registered mode only 1 passes. Testing `mode < 1` first
    // keeps negative values out of the unsigned comparison.
    if (mode < 1 || size_t(mode) > current->modes.size()) return kIOReturnBadArgument;
    selectedState() = mode;
    return kIOReturnSuccess;
}

IOReturn SkervalinFramebufferDriverDisableFramebuffer(io_connect_t connect)
{
    current->requests.push_back("Disable");
    if (IOReturn reached = Reach(connect)) return reached;
    if (selectedState() == 0) return kIOReturnNotOpen;
    selectedState() = 0;
    return kIOReturnSuccess;
}

IOReturn SkervalinFramebufferDriverCheckFramebufferState(io_connect_t connect)
{
    current->requests.push_back("State");
    if (IOReturn reached = Reach(connect)) return reached;
    // The state travels in the return code: 0 is off, 2 means mode 2 is on. A lost connection wins
    // over a forced state.
    return current->forceState ? current->forcedState : selectedState();
}

IOReturn SkervalinFramebufferDriverGetModeCount(io_connect_t connect)
{
    current->requests.push_back("ModeCount");
    if (IOReturn reached = Reach(connect)) return reached;
    return IOReturn(current->modes.size());
}

IOReturn SkervalinFramebufferDriverGetModeInfo(io_connect_t connect, int32_t index,
                                               SkervalinFramebufferModeInfo* info)
{
    current->requests.push_back(words("ModeInfo", uint64_t(index)));
    if (IOReturn reached = Reach(connect)) return reached;
    if (index < 1 || size_t(index) > current->modes.size()) return kIOReturnBadArgument;
    // Index 1 is the table's first entry, hence the subtraction.
    auto [width, height] = current->modes[size_t(index) - 1];
    *info = {};
    std::snprintf(info->name, sizeof info->name, "%u x %u", width, height);
    info->width = width;
    info->height = height;
    return kIOReturnSuccess;
}

uint8_t* SkervalinFramebufferDriverMapFramebuffer(io_connect_t connect, uint32_t* length)
{
    current->requests.push_back("Map");
    *length = 0;
    if (Reach(connect) != kIOReturnSuccess || current->pixels.empty()) return nullptr;
    *length = uint32_t(current->pixels.size());
    // This points into the vector itself, so resizing or replacing `pixels` while it is mapped
    // invalidates the address.
    return current->pixels.data();
}

void SkervalinFramebufferDriverUnmapFramebuffer(io_connect_t connect, uint8_t* address)
{
    (void)connect;
    // Unmapping works on a lost connection too. An address from before `pixels` was emptied or
    // replaced is logged as "Unmap stray".
    bool mapped = !current->pixels.empty() && address == current->pixels.data();
    current->requests.push_back(mapped ? "Unmap" : "Unmap stray");
}

const SkervalinFrameCounter* SkervalinFramebufferDriverMapFrameCounter(io_connect_t connect)
{
    if (Reach(connect) != kIOReturnSuccess || !current->hasFrameCounter) return nullptr;
    ++current->frameCounterMappings;
    return &current->frameCounter;
}

void SkervalinFramebufferDriverUnmapFrameCounter(io_connect_t, const SkervalinFrameCounter* counter)
{
    // Null or a foreign address leaves the count alone, so it returns to 0 only when each mapping
    // was given back.
    if (counter == &current->frameCounter) --current->frameCounterMappings;
}

bool SkervalinFramebufferDriverExtendsDesktop(io_connect_t connect)
{
    if (Reach(connect) != kIOReturnSuccess || !current->hasFrameCounter) return false;
    return SkervalinFrameExtendsDesktop(&current->frameCounter);
}

bool SkervalinFramebufferDriverSetFramePort(io_connect_t connect, mach_port_t port)
{
    if (Reach(connect) != kIOReturnSuccess) return false;
    current->framePort = port;
    return true;
}

// A driver without a hardware cursor: its cursor memory never maps.
uint8_t* SkervalinFramebufferDriverMapCursor(io_connect_t, uint32_t* length, int32_t* width, int32_t* height)
{
    *length = 0;
    *width = *height = 0;
    return nullptr;
}

void SkervalinFramebufferDriverUnmapCursor(io_connect_t, uint8_t*) {}

void SkervalinFramebufferDriverGetCursorResolution(io_connect_t, int32_t* width, int32_t* height)
{
    *width = *height = 0;
}

void SkervalinFramebufferDriverGetCursorState(io_connect_t, int32_t* x, int32_t* y, bool* visible)
{
    *x = *y = 0;
    *visible = false;
}

bool SkervalinFramebufferDriverEnableCursorEvents(io_connect_t, mach_port_t, IOAsyncCallback, void*)
{
    return false;
}

bool SkervalinFramebufferDriverDisableCursorEvents(io_connect_t) { return false; }

extern const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

// A notification port is an eventfd; the fake rings the newest, the frame
// signal's, which the controller makes after its port for the driver's going.
struct IONotificationPort {
    int fd;
};

namespace {
IONotificationPort* ringablePort = nullptr;
constexpr mach_port_t kFakePortName = 0x77;
} // namespace

IONotificationPortRef IONotificationPortCreate(mach_port_t)
{
    // Creating a port only redirects the ringing; older ports stay valid until their holders
    // destroy them.
    ringablePort = new IONotificationPort {eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    return ringablePort;
}

void IONotificationPortDestroy(IONotificationPortRef notify)
{
    // Forgetting the port here keeps FinishFakeFrame from writing to a closed descriptor. An older
    // port does not take its place.
    if (notify == ringablePort) ringablePort = nullptr;
    close(notify->fd);
    delete notify;
}

mach_port_t IONotificationPortGetMachPort(IONotificationPortRef) { return kFakePortName; }

int IONotificationPortGetFileDescriptor(IONotificationPortRef notify) { return notify->fd; }

void IONotificationPortDispatchPending(IONotificationPortRef notify)
{
    // One read takes the whole eventfd count, so three rings before a dispatch are consumed
    // together. With nothing pending the non-blocking read fails at once.
    uint64_t count = 0;
    (void)!read(notify->fd, &count, sizeof count);
}

void FinishFakeFrame()
{
    ++current->frameCounter.sequence;
    // The sequence has moved by now even if nobody listens; the ring also needs the host to have
    // set this port's name.
    if (ringablePort && current->framePort == kFakePortName) {
        uint64_t one = 1;
        (void)!write(ringablePort->fd, &one, sizeof one);
    }
}

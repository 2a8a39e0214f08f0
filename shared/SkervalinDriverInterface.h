// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed contract between Skervalin Host and the virtual display driver:
// both deliverables are built against this header and meet only through the
// user-client connection, so every layout and number here is frozen.
#pragma once

#include <IOKit/IOReturn.h>

#include <cstddef>
#include <cstdint>

// The host finds the driver's service by this class name and opens a
// connection of this type to it.
#define kSkervalinDriverClassName "SkervalinDriver_ZerimStudio"
enum { kSkervalinConnectionType = 0 };

// The structure output of the mode query. The driver always writes the label
// as "%u x %u" of the size.
struct SkervalinFramebufferModeInfo {
    char name[32];
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(SkervalinFramebufferModeInfo) == 40);
static_assert(offsetof(SkervalinFramebufferModeInfo, name) == 0);
static_assert(offsetof(SkervalinFramebufferModeInfo, width) == 32);
static_assert(offsetof(SkervalinFramebufferModeInfo, height) == 36);

// Passed as the eight scalar inputs of the command method. The driver reads
// the low 32 bits of the arguments; word 3 only appears in its log line.
struct DriverCommand {
    uint64_t command;
    uint64_t arg1;
    uint64_t arg2;
    uint64_t reserved[5];
};
static_assert(sizeof(DriverCommand) == 64);
static_assert(offsetof(DriverCommand, command) == 0);
static_assert(offsetof(DriverCommand, arg1) == 8);
static_assert(offsetof(DriverCommand, arg2) == 16);

// Command codes; every command answers success and unknown codes are ignored.
enum DriverCommandCode : uint64_t {
    DefaultModes = 0,
    ClearModes = 1,
    AddMode = 2,      // width, height
    SetFirstMode = 3, // width, height
    SelectFramebuffer = 1000, // framebuffer index 0 to 3
};

enum { kSkervalinFramebufferCount = 4 };

// External-method selectors. Mode numbers are 1-based everywhere.
enum SkervalinSelector : uint32_t {
    kSelectorStartFramebuffer = 0,
    kSelectorStopFramebuffer = 1,
    kSelectorCheckFramebufferState = 2, // state in the status word
    kSelectorUpdateMemory = 3,
    kSelectorGetModeCount = 4,          // count in the status word
    kSelectorGetModeInfo = 5,
    kSelectorGetCursorState = 6,
    kSelectorGetCursorResolution = 7,
    kSelectorEnableCursorEvents = 8,
    kSelectorDisableCursorEvents = 9,
    kSelectorCall = 10,
    kSelectorCount = 11,
};

// The argument shape of each selector, checked exactly by the platform before
// the driver runs.
struct SkervalinMethodShape {
    uint32_t scalarInputs;
    uint32_t structureInputSize;
    uint32_t scalarOutputs;
    uint32_t structureOutputSize;
};

inline constexpr SkervalinMethodShape kSkervalinMethodShapes[kSelectorCount] = {
    {1, 0, 0, 0},  // StartFramebuffer (mode number)
    {0, 0, 0, 0},  // StopFramebuffer
    {0, 0, 0, 0},  // CheckFramebufferState
    {0, 0, 0, 0},  // UpdateMemory
    {0, 0, 0, 0},  // GetModeCount
    {1, 0, 0, sizeof(SkervalinFramebufferModeInfo)}, // GetModeInfo (mode number)
    {0, 0, 3, 0},  // GetCursorState: x, y, visible
    {0, 0, 2, 0},  // GetCursorResolution: width, height
    {2, 0, 0, 0},  // EnableCursorEvents: callback address, callback reference
    {0, 0, 0, 0},  // DisableCursorEvents
    {sizeof(DriverCommand) / sizeof(uint64_t), 0, 0, 0}, // Call (DriverCommand)
};

// Memory the host can map, of the selected framebuffer.
enum SkervalinMemoryType : uint32_t {
    kSkervalinMemoryPixels = 0, // rows of width * 4 + 32 bytes, 32-bit pixels
    kSkervalinMemoryCursor = 1, // cursor image
};
enum { kSkervalinCursorMemorySize = 419968 };

// Memory type 2, of the selected framebuffer: its frame counter, one page
// that the display system's frames advance, as a framebuffer's vertical-blank
// counters are kept in memory its clients map. A host that never maps it
// works as before.
enum { kSkervalinMemoryFrameCounter = 2 };
struct SkervalinFrameCounter {
    // Frames with changed pixels that the display system has finished
    // drawing into the pixel memory, from 1; 0 before the first. Written
    // with release ordering after the frame's pixels; read with acquire.
    uint64_t sequence;
    // 1 while those frames are a notice of the display system's in place of
    // the desktop's picture (the desktop gave the display no monitor, or
    // took it away), else 0; written before the sequence of the frame.
    uint64_t notice;
    // 1 when the display system makes this framebuffer's display a monitor
    // of the user's own desktop (it lights one of the desktop's outputs
    // while the display is on), so that windows may open there; 0 when it
    // draws a picture of its own or mirrors another screen. Written once,
    // when the display system takes the framebuffer on.
    uint64_t extendsDesktop;
    uint64_t reserved[5];
};
static_assert(sizeof(SkervalinFrameCounter) == 64);
enum { kSkervalinFrameCounterMemorySize = 4096 };

// The notification type (IOConnectSetNotificationPort) of the frame port:
// every advance of any framebuffer's counter sends one result through it,
// without a callback, with two argument words: the framebuffer's display
// index and its new sequence. The counter, not the message, is what to
// trust: a result is dropped while the port is full.
enum { kSkervalinFrameNotificationType = 1 };
enum { kSkervalinFrameNotificationArguments = 2 };

inline uint64_t SkervalinFrameSequence(const SkervalinFrameCounter* counter)
{
    return __atomic_load_n(&counter->sequence, __ATOMIC_ACQUIRE);
}

// After SkervalinFrameSequence: whether the frames up to that one are a notice.
inline bool SkervalinFrameNotice(const SkervalinFrameCounter* counter)
{
    return __atomic_load_n(&counter->notice, __ATOMIC_RELAXED) != 0;
}

inline bool SkervalinFrameExtendsDesktop(const SkervalinFrameCounter* counter)
{
    return __atomic_load_n(&counter->extendsDesktop, __ATOMIC_RELAXED) != 0;
}

// The one argument word of a cursor notification.
enum SkervalinCursorNotification : uint64_t {
    kSkervalinCursorStateChanged = 0, // position or visibility
    kSkervalinCursorImageChanged = 1,
};

// Status codes that cross the connection, as the platform defines them.
static_assert(kIOReturnSuccess == 0);
static_assert((uint32_t)kIOReturnError == 0xE00002BCu);
static_assert((uint32_t)kIOReturnBadArgument == 0xE00002C2u);
static_assert((uint32_t)kIOReturnUnsupported == 0xE00002C7u);
static_assert((uint32_t)kIOReturnNotOpen == 0xE00002CDu);
static_assert((uint32_t)kIOReturnStillOpen == 0xE00002D2u);
static_assert((uint32_t)kIOReturnBusy == 0xE00002D5u);
static_assert((uint32_t)kIOReturnNotAttached == 0xE00002D9u);

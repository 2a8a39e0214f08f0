// SPDX-License-Identifier: GPL-3.0-or-later
// A display system inside the process, for tests of code that moves the
// cursor and posts events: it serves the displays and the cursor a test gives
// it and records every request that reaches it instead of delivering events.
// The CoreGraphics calls use it in place of platformd's when the setting
// SKERVALIN_DISPLAY_SYSTEM is "recording" at their first use.
#pragma once

#include <skervalin/PostedEvent.h>

#include <CoreGraphics/CGDirectDisplay.h>

#include <vector>

struct RecordedDisplay {
    CGDirectDisplayID id;
    uint32_t modelNumber;
    CGRect bounds;
};

// One request as it arrived: a warp to a global point, a move to a point of
// a display, or a posted event.
struct RecordedCall {
    enum Kind { Warp, MoveCursor, Post };
    Kind kind;
    CGDirectDisplayID display = kCGNullDirectDisplay;
    CGPoint point = CGPointZero;
    PostedEvent event;
};

struct RecordingDisplaySystem {
    // Online, in this order.
    std::vector<RecordedDisplay> displays;
    // Global, in points. A warp puts it at the point, a move to a display's
    // point at that display's origin plus the point, a posted mouse event at
    // its location; nothing is clamped.
    CGPoint cursor = CGPointZero;
    // False: every request fails as with platformd gone, and nothing is recorded.
    bool reachable = true;
    std::vector<RecordedCall> calls;
};

// The one recording display system when it is in use, else null. Only the
// thread that makes the calls may touch it.
RecordingDisplaySystem* SkervalinRecordingDisplaySystem();

// SPDX-License-Identifier: GPL-3.0-or-later
// The online displays: a main display at the origin and each connected
// virtual display beside it.
#pragma once

#include <CoreGraphics/CGError.h>
#include <CoreGraphics/CGGeometry.h>

#include <cstdint>

typedef uint32_t CGDirectDisplayID;

inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

// Up to maxDisplays ids, main display first, into activeDisplays, and their
// number into displayCount. A null activeDisplays asks only for the number.
CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays,
                               uint32_t* displayCount);

CGDirectDisplayID CGMainDisplayID(void);

// The model number of the display's identification block; 0 for a display
// that is not online.
uint32_t CGDisplayModelNumber(CGDirectDisplayID display);

// The display's place in global coordinates; CGRectZero when it is not online.
CGRect CGDisplayBounds(CGDirectDisplayID display);

// Moves the cursor to a point relative to the display's top-left corner,
// without generating an event.
CGError CGDisplayMoveCursorToPoint(CGDirectDisplayID display, CGPoint point);

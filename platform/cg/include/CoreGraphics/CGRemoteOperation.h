// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <CoreGraphics/CGError.h>
#include <CoreGraphics/CGGeometry.h>

// Moves the cursor to a global point without generating an event. A point
// beside every display lands at the nearest point of the nearest display.
CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition);

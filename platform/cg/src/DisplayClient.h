// SPDX-License-Identifier: GPL-3.0-or-later
// The CoreGraphics calls' way to the display system in platformd: one
// connection per process, opened at the first call and again after platformd
// went away. Every call answers a CGError; kCGErrorInvalidConnection when
// platformd cannot be reached.
#pragma once

#include <skervalin/PostedEvent.h>

#include <CoreGraphics/CGDirectDisplay.h>

#include <vector>

namespace skervalin::cg {

struct OnlineDisplay {
    CGDirectDisplayID id;
    uint32_t modelNumber;
    CGRect bounds;
};

CGError FetchOnlineDisplays(std::vector<OnlineDisplay>& displays);
CGError FetchCursorLocation(CGPoint& location);
CGError RequestWarp(CGPoint point);
CGError RequestMoveCursor(CGDirectDisplayID display, CGPoint point);
CGError RequestPost(const PostedEvent& event);
CGError FetchPostedEvents(uint64_t after, std::vector<LoggedEvent>& events);

} // namespace skervalin::cg

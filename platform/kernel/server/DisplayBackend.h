// SPDX-License-Identifier: GPL-3.0-or-later
// What the socket server needs from the display system for the CoreGraphics
// requests: the seam between protocol handling and platformd's display system.
#pragma once

#include <skervalin/PostedEvent.h>

#include <CoreGraphics/CGDirectDisplay.h>

#include <cstddef>
#include <vector>

namespace skervalin::server {

struct OnlineDisplay {
    CGDirectDisplayID id;
    uint32_t modelNumber;
    CGRect bounds;
};

// Every operation is called on the server thread.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // Main display first.
    virtual std::vector<OnlineDisplay> onlineDisplays() = 0;
    virtual CGPoint cursorLocation() = 0;
    virtual CGError warpCursor(CGPoint point) = 0;
    virtual CGError moveCursorToPoint(CGDirectDisplayID display, CGPoint point) = 0;
    virtual CGError post(const PostedEvent& event) = 0;
    // At most `limit` logged events after `after`, oldest first.
    virtual std::vector<LoggedEvent> postedEvents(uint64_t after, size_t limit) = 0;
};

} // namespace skervalin::server

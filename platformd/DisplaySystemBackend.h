// SPDX-License-Identifier: GPL-3.0-or-later
// The socket server's display requests, answered by platformd's display system.
#pragma once

#include "DisplayBackend.h"
#include "DisplaySystem.h"

// Passes the socket server's display requests on to one DisplaySystem and hands its results and
// error codes back unchanged. Only onlineDisplays converts anything: it copies the id, model
// number and bounds of each placement into the server's own type. The class adds no locking and
// keeps no data besides the reference.
class DisplaySystemBackend final : public skervalin::server::DisplayBackend {
public:
    explicit DisplaySystemBackend(DisplaySystem& system) : system_(system) {}

    std::vector<skervalin::server::OnlineDisplay> onlineDisplays() override
    {
        std::vector<skervalin::server::OnlineDisplay> displays;
        for (const DisplayPlacement& display : system_.onlineDisplays())
            displays.push_back({display.id, display.modelNumber, display.bounds});
        return displays;
    }
    CGPoint cursorLocation() override { return system_.cursorLocation(); }
    CGError warpCursor(CGPoint point) override { return system_.warpCursor(point); }
    CGError moveCursorToPoint(CGDirectDisplayID display, CGPoint point) override
    {
        return system_.moveCursorToPoint(display, point);
    }
    CGError post(const PostedEvent& event) override { return system_.post(event); }
    std::vector<LoggedEvent> postedEvents(uint64_t after, size_t limit) override
    {
        return system_.postedEvents(after, limit);
    }

private:
    // Borrowed, not owned: the display system has to outlive this backend.
    DisplaySystem& system_;
};

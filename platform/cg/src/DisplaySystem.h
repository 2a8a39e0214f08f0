// SPDX-License-Identifier: GPL-3.0-or-later
// The display system the CoreGraphics calls talk to. One is chosen at the
// first call from the setting SKERVALIN_DISPLAY_SYSTEM: platformd's over its
// socket (unset or "platformd", DisplayClient.h), or "recording", the
// process's own for tests (skervalin/RecordingDisplaySystem.h).
#pragma once

#include "DisplayClient.h"

#include <memory>

namespace skervalin::cg {

class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;

    virtual CGError fetchOnlineDisplays(std::vector<OnlineDisplay>& displays) = 0;
    virtual CGError fetchCursorLocation(CGPoint& location) = 0;
    virtual CGError requestWarp(CGPoint point) = 0;
    virtual CGError requestMoveCursor(CGDirectDisplayID display, CGPoint point) = 0;
    virtual CGError requestPost(const PostedEvent& event) = 0;
    virtual CGError fetchPostedEvents(uint64_t after, std::vector<LoggedEvent>& events) = 0;
};

// The one in use; made at the first call.
DisplaySystem& TheDisplaySystem();

std::unique_ptr<DisplaySystem> CreatePlatformdDisplaySystem();
std::unique_ptr<DisplaySystem> CreateRecordingDisplaySystem();

} // namespace skervalin::cg

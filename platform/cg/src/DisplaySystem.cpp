// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplaySystem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace skervalin::cg {

namespace {

// Picks the display system from the environment and keeps the one instance that the process uses.
// TheDisplaySystem calls Create at its first use, which returns either the recording system or
// PlatformdDisplaySystem, a stateless adapter whose methods forward to the functions of
// DisplayClient.h. Callers see just the DisplaySystem interface.
std::unique_ptr<DisplaySystem> Create()
{
    const char* setting = std::getenv("SKERVALIN_DISPLAY_SYSTEM");
    if (setting && std::strcmp(setting, "recording") == 0)
        return CreateRecordingDisplaySystem();
    // An unset or empty setting and "platformd" pass without a word. Any other value, say
    // "record", is reported and still ends up with platformd's.
    if (setting && *setting && std::strcmp(setting, "platformd") != 0)
        std::fprintf(stderr, "SKERVALIN_DISPLAY_SYSTEM: no display system \"%s\"; using platformd's\n", setting);
    return CreatePlatformdDisplaySystem();
}

// platformd's display system: the requests over its socket.
class PlatformdDisplaySystem final : public DisplaySystem {
public:
    CGError fetchOnlineDisplays(std::vector<OnlineDisplay>& displays) override
    {
        return FetchOnlineDisplays(displays);
    }
    CGError fetchCursorLocation(CGPoint& location) override { return FetchCursorLocation(location); }
    CGError requestWarp(CGPoint point) override { return RequestWarp(point); }
    CGError requestMoveCursor(CGDirectDisplayID display, CGPoint point) override
    {
        return RequestMoveCursor(display, point);
    }
    CGError requestPost(const PostedEvent& event) override { return RequestPost(event); }
    CGError fetchPostedEvents(uint64_t after, std::vector<LoggedEvent>& events) override
    {
        return FetchPostedEvents(after, events);
    }
};

} // namespace

std::unique_ptr<DisplaySystem> CreatePlatformdDisplaySystem()
{
    return std::make_unique<PlatformdDisplaySystem>();
}

// The static is initialised once even when several threads arrive together; the others wait.
// Changing the environment variable afterwards has no effect.
DisplaySystem& TheDisplaySystem()
{
    // Lives until the process ends: calls may come from any thread, late.
    static DisplaySystem* const system = Create().release();
    return *system;
}

} // namespace skervalin::cg

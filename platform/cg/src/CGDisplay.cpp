// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplaySystem.h"

#include <CoreGraphics/CGDirectDisplay.h>
#include <CoreGraphics/CGRemoteOperation.h>

#include <algorithm>
#include <optional>

namespace {

// The one display of the list with the id, or nullopt.
std::optional<skervalin::cg::OnlineDisplay> Find(CGDirectDisplayID id)
{
    // The list is fetched anew on each call, so a display that has come or gone is seen at the
    // next lookup.
    std::vector<skervalin::cg::OnlineDisplay> displays;
    if (skervalin::cg::TheDisplaySystem().fetchOnlineDisplays(displays) != kCGErrorSuccess)
        return std::nullopt;
    for (const skervalin::cg::OnlineDisplay& display : displays)
        if (display.id == id)
            return display;
    return std::nullopt;
}

} // namespace

CGError CGGetOnlineDisplayList(uint32_t maxDisplays, CGDirectDisplayID* activeDisplays, uint32_t* displayCount)
{
    if (!displayCount)
        return kCGErrorIllegalArgument;
    std::vector<skervalin::cg::OnlineDisplay> displays;
    // On failure the count is set to zero as well, so a caller that ignores the error still loops
    // over nothing.
    if (const CGError error = skervalin::cg::TheDisplaySystem().fetchOnlineDisplays(displays); error != kCGErrorSuccess) {
        *displayCount = 0;
        return error;
    }
    // Without a buffer this is a query for the number of displays, and maxDisplays plays no part.
    if (!activeDisplays) {
        *displayCount = static_cast<uint32_t>(displays.size());
        return kCGErrorSuccess;
    }
    // With a buffer the count is what was written, not what exists: three displays and maxDisplays
    // 2 give two ids and a count of 2.
    const uint32_t count = std::min<uint32_t>(maxDisplays, static_cast<uint32_t>(displays.size()));
    for (uint32_t i = 0; i < count; ++i)
        activeDisplays[i] = displays[i].id;
    *displayCount = count;
    return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID(void)
{
    std::vector<skervalin::cg::OnlineDisplay> displays;
    // The main display is simply the first of the list, so the order in which the display system
    // reports them matters.
    if (skervalin::cg::TheDisplaySystem().fetchOnlineDisplays(displays) != kCGErrorSuccess || displays.empty())
        return kCGNullDirectDisplay;
    return displays.front().id;
}

uint32_t CGDisplayModelNumber(CGDirectDisplayID display)
{
    // An unknown id and a failed fetch look the same to the caller: both give 0.
    const auto found = Find(display);
    return found ? found->modelNumber : 0;
}

CGRect CGDisplayBounds(CGDirectDisplayID display)
{
    const auto found = Find(display);
    return found ? found->bounds : CGRectZero;
}

CGError CGDisplayMoveCursorToPoint(CGDirectDisplayID display, CGPoint point)
{
    // The id is passed on without a lookup here; the display system decides whether it is valid.
    return skervalin::cg::TheDisplaySystem().requestMoveCursor(display, point);
}

CGError CGWarpMouseCursorPosition(CGPoint newCursorPosition)
{
    return skervalin::cg::TheDisplaySystem().requestWarp(newCursorPosition);
}

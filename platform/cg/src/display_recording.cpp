// SPDX-License-Identifier: GPL-3.0-or-later
// The recording display system: displays and a cursor a test sets, every
// request kept in order. It keeps no event log of platformd's kind: the
// recorded calls say more.
#include "DisplaySystem.h"

#include <skervalin/RecordingDisplaySystem.h>

namespace skervalin::cg {

namespace {

// Plays the display system in memory, so that a test can set displays and cursor and then inspect
// what was asked. RecordingBackend owns the state and publishes its address in gRecording, which
// SkervalinRecordingDisplaySystem hands to the test. Requests first check the reachable flag, then
// append to the calls, then move the cursor as their effect.
RecordingDisplaySystem* gRecording = nullptr;

class RecordingBackend final : public DisplaySystem {
public:
    // The pointer stays valid because TheDisplaySystem never deletes the backend it made. Making a
    // second backend would redirect it to the newer state.
    RecordingBackend() { gRecording = &state_; }

    CGError fetchOnlineDisplays(std::vector<OnlineDisplay>& displays) override
    {
        // Cleared before the reachability test, so a failure leaves an empty list, as it does with
        // platformd's.
        displays.clear();
        if (!state_.reachable)
            return kCGErrorInvalidConnection;
        for (const RecordedDisplay& display : state_.displays)
            displays.push_back({display.id, display.modelNumber, display.bounds});
        return kCGErrorSuccess;
    }

    CGError fetchCursorLocation(CGPoint& location) override
    {
        if (!state_.reachable)
            return kCGErrorInvalidConnection;
        location = state_.cursor;
        return kCGErrorSuccess;
    }

    CGError requestWarp(CGPoint point) override
    {
        if (!state_.reachable)
            return kCGErrorInvalidConnection;
        state_.calls.push_back({RecordedCall::Warp, kCGNullDirectDisplay, point, {}});
        state_.cursor = point;
        return kCGErrorSuccess;
    }

    CGError requestMoveCursor(CGDirectDisplayID display, CGPoint point) override
    {
        if (!state_.reachable)
            return kCGErrorInvalidConnection;
        // Recorded before the id is looked up, so a request for an unknown display is kept even
        // though it fails.
        state_.calls.push_back({RecordedCall::MoveCursor, display, point, {}});
        for (const RecordedDisplay& online : state_.displays) {
            if (online.id == display) {
                // The point is relative to the display: (10, 20) on a display whose origin is
                // (1920, 0) puts the cursor at (1930, 20).
                state_.cursor = {online.bounds.origin.x + point.x, online.bounds.origin.y + point.y};
                return kCGErrorSuccess;
            }
        }
        return kCGErrorIllegalArgument;
    }

    CGError requestPost(const PostedEvent& event) override
    {
        if (!state_.reachable)
            return kCGErrorInvalidConnection;
        state_.calls.push_back({RecordedCall::Post, kCGNullDirectDisplay, CGPointZero, event});
        // Only mouse events move the cursor. Keyboard events are created at the zero point and
        // would otherwise throw it there.
        if (IsMouseEventType(event.type))
            state_.cursor = event.location;
        return kCGErrorSuccess;
    }

    CGError fetchPostedEvents(uint64_t, std::vector<LoggedEvent>& events) override
    {
        events.clear();
        return kCGErrorNotImplemented;
    }

private:
    RecordingDisplaySystem state_;
};

} // namespace

std::unique_ptr<DisplaySystem> CreateRecordingDisplaySystem()
{
    return std::make_unique<RecordingBackend>();
}

} // namespace skervalin::cg

RecordingDisplaySystem* SkervalinRecordingDisplaySystem()
{
    // The first call chooses the display system, so asking works before any.
    skervalin::cg::TheDisplaySystem();
    // Null when the setting chose platformd's display system, since no backend was then made.
    return skervalin::cg::gRecording;
}

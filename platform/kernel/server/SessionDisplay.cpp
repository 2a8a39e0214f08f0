// SPDX-License-Identifier: GPL-3.0-or-later
// The display system's requests: sizes checked, then handed to the display
// backend, which may be absent (platformd then runs no display system).
#include "Session.h"

#include "DisplayBackend.h"

#include <algorithm>

namespace skervalin::server {

using namespace protocol;

// Answers the six display ops that serveOne() routes here. A request must first have the exact
// size of its op, then a display backend must be present, and only then is its body read and
// passed on. Two results travel separately: the header's status says whether the request was
// handled, while `error` in the reply carries what the display backend returned. No open client is
// needed, unlike for memory mapping or method calls.
bool Session::displayRequest(const unsigned char* message, size_t size)
{
    const size_t expected = [&]() -> size_t {
        switch (request_.op) {
        case Op::GetDisplays:
        case Op::GetCursorLocation:
            return sizeof(RequestHeader);
        case Op::WarpCursor:
            return sizeof(WarpCursorRequest);
        case Op::MoveCursorToPoint:
            return sizeof(MoveCursorToPointRequest);
        case Op::PostEvent:
            return sizeof(PostEventRequest);
        default:
            // Stands for ReadPostedEvents, the one op routed here that has no case above.
            return sizeof(ReadPostedEventsRequest);
        }
    }();
    if (size != expected)
        return reply(kIOReturnBadArgument);
    if (!displays_)
        return reply(kIOReturnUnsupported);

    DisplayReply answer{replyHeader(kIOReturnSuccess), kCGErrorSuccess, 0};
    switch (request_.op) {
    case Op::GetDisplays: {
        GetDisplaysReply displays{};
        displays.reply = answer;
        const std::vector<OnlineDisplay> online = displays_->onlineDisplays();
        // The reply has a fixed number of slots, so displays beyond kMaxOnlineDisplays are left
        // out. It is sent whole, with unused slots zero and `count` giving the valid ones.
        displays.count = static_cast<uint32_t>(std::min<size_t>(online.size(), kMaxOnlineDisplays));
        for (uint32_t i = 0; i < displays.count; ++i) {
            const CGRect& b = online[i].bounds;
            displays.displays[i] = {online[i].id, online[i].modelNumber, b.origin.x, b.origin.y, b.size.width,
                                    b.size.height};
        }
        return send(&displays, sizeof(displays));
    }
    case Op::GetCursorLocation: {
        const CGPoint location = displays_->cursorLocation();
        CursorLocationReply cursor{answer, location.x, location.y};
        return send(&cursor, sizeof(cursor));
    }
    case Op::WarpCursor: {
        auto request = Read<WarpCursorRequest>(message);
        answer.error = displays_->warpCursor({request.x, request.y});
        return send(&answer, sizeof(answer));
    }
    case Op::MoveCursorToPoint: {
        auto request = Read<MoveCursorToPointRequest>(message);
        answer.error = displays_->moveCursorToPoint(request.display, {request.x, request.y});
        return send(&answer, sizeof(answer));
    }
    case Op::PostEvent: {
        auto request = Read<PostEventRequest>(message);
        // The count comes from the client and is checked before the backend sees the event, so it
        // cannot claim more fields than the limit.
        if (request.event.fieldCount > kPostedEventMaxFields)
            return reply(kIOReturnBadArgument);
        answer.error = displays_->post(request.event);
        return send(&answer, sizeof(answer));
    }
    default: {
        auto request = Read<ReadPostedEventsRequest>(message);
        // One more than fits says whether more are left.
        std::vector<LoggedEvent> events = displays_->postedEvents(request.after, kMaxEventsPerReply + 1);
        ReadPostedEventsReply logged{};
        logged.reply = answer;
        logged.count = static_cast<uint32_t>(std::min<size_t>(events.size(), kMaxEventsPerReply));
        // Exactly kMaxEventsPerReply events give false; one more gives true, and that extra event
        // is not copied.
        logged.more = events.size() > kMaxEventsPerReply;
        std::copy_n(events.begin(), logged.count, logged.events);
        return send(&logged, sizeof(logged));
    }
    }
}

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
// The display requests over platformd's socket, on a connection of their
// own (user-space IOKit's exchange, without a user client on it).
#include "DisplayClient.h"

#include "PlatformConnection.h"
#include "PlatformProtocol.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

namespace skervalin::cg {

using namespace protocol;

namespace {

struct HeaderOnly {
    RequestHeader header;
};

std::mutex gMutex;
std::unique_ptr<iokit::Connection> gConnection;

// One request and its reply, which must be a whole Reply beginning with a
// DisplayReply. A broken connection (platformd restarted) is opened again
// once; the request cannot have been taken by the old one.
template <class Request, class Reply>
CGError Exchange(Op op, Request& request, Reply& reply)
{
    static_assert(offsetof(Request, header) == 0 && offsetof(Reply, reply) == 0);
    request.header.op = op;
    std::lock_guard lock(gMutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!gConnection)
            gConnection = iokit::Connection::Open();
        if (!gConnection)
            return kCGErrorInvalidConnection;
        iokit::Reply received;
        const IOReturn status =
            gConnection->transact(&request.header, sizeof request, -1, &reply, sizeof reply, &received);
        if (status == kIOReturnIPCError) {
            gConnection.reset();
            continue;
        }
        if (status == kIOReturnUnsupported)
            return kCGErrorNotImplemented;  // platformd runs no display system
        if (status != kIOReturnSuccess || received.size != sizeof reply)
            return kCGErrorFailure;
        return reply.reply.error;
    }
    return kCGErrorInvalidConnection;
}

// For replies that are a DisplayReply and nothing more.
struct Plain {
    DisplayReply reply;
};

} // namespace

CGError FetchOnlineDisplays(std::vector<OnlineDisplay>& displays)
{
    HeaderOnly request{};
    GetDisplaysReply reply{};
    const CGError error = Exchange(Op::GetDisplays, request, reply);
    displays.clear();
    if (error != kCGErrorSuccess)
        return error;
    for (uint32_t i = 0; i < reply.count && i < kMaxOnlineDisplays; ++i) {
        const DisplayRecord& d = reply.displays[i];
        displays.push_back({d.id, d.modelNumber, CGRectMake(d.x, d.y, d.width, d.height)});
    }
    return kCGErrorSuccess;
}

CGError FetchCursorLocation(CGPoint& location)
{
    HeaderOnly request{};
    CursorLocationReply reply{};
    const CGError error = Exchange(Op::GetCursorLocation, request, reply);
    if (error == kCGErrorSuccess)
        location = {reply.x, reply.y};
    return error;
}

CGError RequestWarp(CGPoint point)
{
    WarpCursorRequest request{{}, point.x, point.y};
    Plain reply{};
    return Exchange(Op::WarpCursor, request, reply);
}

CGError RequestMoveCursor(CGDirectDisplayID display, CGPoint point)
{
    MoveCursorToPointRequest request{{}, display, 0, point.x, point.y};
    Plain reply{};
    return Exchange(Op::MoveCursorToPoint, request, reply);
}

CGError RequestPost(const PostedEvent& event)
{
    PostEventRequest request{{}, event};
    Plain reply{};
    return Exchange(Op::PostEvent, request, reply);
}

CGError FetchPostedEvents(uint64_t after, std::vector<LoggedEvent>& events)
{
    events.clear();
    for (;;) {
        ReadPostedEventsRequest request{{}, after};
        auto reply = std::make_unique<ReadPostedEventsReply>();
        if (const CGError error = Exchange(Op::ReadPostedEvents, request, *reply); error != kCGErrorSuccess)
            return error;
        const uint32_t count = std::min(reply->count, kMaxEventsPerReply);
        events.insert(events.end(), reply->events, reply->events + count);
        if (!reply->more || count == 0)
            return kCGErrorSuccess;
        after = reply->events[count - 1].sequence;
    }
}

} // namespace skervalin::cg

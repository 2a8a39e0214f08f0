// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformConnection.h"

#include "PlatformSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace skervalin::iokit {

using namespace protocol;

namespace {

// platformd answers in microseconds; this only keeps a wedged daemon from
// hanging the caller for ever.
constexpr auto kReplyTimeout = std::chrono::seconds(10);

} // namespace

std::unique_ptr<Connection> Connection::Open()
{
    SocketLocation location = PlatformSocketLocation();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well: 108 bytes of sun_path hold at most 107 characters.
    if (location.path.size() >= sizeof(address.sun_path))
        return nullptr;
    std::memcpy(address.sun_path, location.path.c_str(), location.path.size() + 1);

    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole reply.
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket)
        return nullptr;
    int result;
    do
        result = connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    while (result < 0 && errno == EINTR);
    ucred peer;
    // The peer's credentials are checked before a Connection exists, so no request goes to a peer
    // that IsTrustedPeer() refuses.
    if (result < 0 || !ReadPeerCredentials(socket.get(), &peer) || !IsTrustedPeer(peer))
        return nullptr;
    return std::unique_ptr<Connection>(new Connection(std::move(socket)));
}

IOReturn Connection::transact(RequestHeader* request, size_t requestSize, int descriptor,
                              void* replyBuffer, size_t replyCapacity, Reply* reply)
{
    // Held until the reply is in; otherwise one thread could read and drop the reply meant for
    // another.
    std::lock_guard guard(lock_);
    request->version = kVersion;
    // If request 7 times out, its late reply may arrive while request 8 waits; the number lets
    // awaitReply() skip it.
    request->sequence = ++sequence_;
    request->reserved = 0;
    if (SendDatagram(socket_.get(), request, requestSize, descriptor) != 0)
        return kIOReturnIPCError;
    return awaitReply(*request, replyBuffer, replyCapacity, reply);
}

IOReturn Connection::awaitReply(const RequestHeader& request, void* buffer, size_t capacity,
                                Reply* reply)
{
    // Fixed once, so signals and skipped replies do not prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{socket_.get(), POLLIN, 0};
        // The remaining time was cut to whole milliseconds, so 2.7 ms counts as 2 and polls for 3,
        // not waking early.
        int ready = left.count() > 0 ? poll(&watch, 1, (int)left.count() + 1) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return kIOReturnTimeout;
        if (ready < 0)
            return kIOReturnIPCError;

        // MSG_DONTWAIT keeps a false wake-up from blocking past the deadline.
        ReceivedDatagram received = ReceiveDatagram(socket_.get(), buffer, capacity, MSG_DONTWAIT);
        if (received.size < 0 && (received.error == EAGAIN || received.error == EWOULDBLOCK))
            continue;
        // The cast keeps the comparison signed; a size of -1 would otherwise pass as a huge
        // number.
        if (received.size < (ssize_t)sizeof(ReplyHeader) || received.truncated)
            return kIOReturnIPCError;
        ReplyHeader header;
        // Copied because the caller's buffer need not be aligned for the header.
        std::memcpy(&header, buffer, sizeof(header));
        if (header.version != kVersion)
            return kIOReturnIPCError;
        // A reply to an exchange that timed out earlier: not ours.
        if (header.sequence != request.sequence || header.op != request.op)
            continue;
        // Filled for any matching reply, even one whose status is an error.
        reply->size = (size_t)received.size;
        reply->descriptor = std::move(received.descriptor);
        return header.status;
    }
}

} // namespace skervalin::iokit

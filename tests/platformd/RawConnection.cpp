// SPDX-License-Identifier: GPL-3.0-or-later
#include "RawConnection.h"

#include "PlatformSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

using namespace skervalin::protocol;

// Any failure leaves socket_ empty, so connected() is the only sign of it; the descriptor moves
// into socket_ only once connect() has succeeded.
RawConnection::RawConnection(const std::string& path)
{
    UniqueFd raw(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path is refused too: the zeroed address must keep at least one zero
    // byte after the copied path.
    if (!raw || path.size() >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(raw.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        socket_ = std::move(raw);
}

int RawConnection::send(const void* data, size_t size, int descriptor)
{
    return SendDatagram(socket_.get(), data, size, descriptor);
}

RawConnection::Received RawConnection::receive(std::chrono::milliseconds timeout)
{
    Received result;
    pollfd watch{socket_.get(), POLLIN, 0};
    int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    if (ready == 0) {
        result.kind = Received::Silent;
        return result;
    }
    // The kind is still Error here, its default, also when a signal interrupted poll().
    if (ready < 0)
        return result;
    // Room for the largest message first; the vector is cut to the received length below.
    result.bytes.resize(kMaxMessageSize);
    ReceivedDatagram datagram = ReceiveDatagram(socket_.get(), result.bytes.data(), result.bytes.size());
    if (datagram.size < 0) {
        // A peer that closed with requests unread may read as reset.
        result.kind = datagram.error == ECONNRESET ? Received::End : Received::Error;
        return result;
    }
    // On a SOCK_SEQPACKET socket a read of zero bytes marks the peer's close, so an empty datagram
    // would count as End too.
    result.kind = datagram.size == 0 ? Received::End : Received::Datagram;
    result.bytes.resize(static_cast<size_t>(datagram.size));
    result.truncated = datagram.truncated;
    result.descriptor = std::move(datagram.descriptor);
    return result;
}

// Only the sending half closes, so receive() can still read replies before the End.
void RawConnection::shutdownSending()
{
    ::shutdown(socket_.get(), SHUT_WR);
}

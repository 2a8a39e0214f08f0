// SPDX-License-Identifier: GPL-3.0-or-later
// A connection to platformd that sends datagrams as they are given, for
// requests the platform's IOKit calls would never send.
#pragma once

#include "PlatformProtocol.h"
#include "UniqueFd.h"

#include <chrono>
#include <string>
#include <vector>

class RawConnection {
public:
    // Connected to the socket at `path`; check connected().
    explicit RawConnection(const std::string& path);

    bool connected() const { return static_cast<bool>(socket_); }
    int socket() const { return socket_.get(); }

    // 0 or an errno value.
    int send(const void* data, size_t size, int descriptor = -1);
    int send(const std::vector<unsigned char>& datagram, int descriptor = -1)
    {
        return send(datagram.data(), datagram.size(), descriptor);
    }

    struct Received {
        enum Kind { Datagram, End, Silent, Error } kind = Error;
        std::vector<unsigned char> bytes;
        bool truncated = false;
        skervalin::protocol::UniqueFd descriptor;
    };
    // The next datagram, the end of the connection, or Silent after `timeout`.
    Received receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Ends our side; platformd then ends its side once it has let go of
    // the connection's client, which receive() sees as End.
    void shutdownSending();

private:
    skervalin::protocol::UniqueFd socket_;
};

// A request's first bytes.
inline skervalin::protocol::RequestHeader RequestHeaderFor(skervalin::protocol::Op op, uint32_t sequence)
{
    return {skervalin::protocol::kVersion, op, sequence, 0};
}

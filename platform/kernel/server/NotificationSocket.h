// SPDX-License-Identifier: GPL-3.0-or-later
// The server's end of a client's notification port.
#pragma once

#include "PlatformProtocol.h"
#include "UniqueFd.h"

namespace skervalin::server {

class NotificationSocket {
public:
    explicit NotificationSocket(protocol::UniqueFd socket) : socket_(std::move(socket)) {}

    // Sends one asynchronous result. Never blocks: when the port is full or
    // gone the result is lost and the status says so. Any thread.
    IOReturn sendAsyncResult(const uint64_t reference[protocol::kAsyncReferenceCount],
                             IOReturn result, const uint64_t* arguments, uint32_t count) const;

private:
    protocol::UniqueFd socket_;
};

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
// One socket to platformd and the request/reply exchange on it.
#pragma once

#include "PlatformProtocol.h"
#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace skervalin::iokit {

struct Reply {
    size_t size = 0;
    protocol::UniqueFd descriptor;
};

class Connection {
public:
    // Connects to platformd and checks who answers. Null when nobody
    // trustworthy listens.
    static std::unique_ptr<Connection> Open();

    // Sends `request`, whose header gets the version and a fresh sequence
    // number here (with `descriptor` attached unless it is -1), and waits for
    // its reply. Returns the reply's status, or kIOReturnIPCError /
    // kIOReturnTimeout when no well-formed reply came. Thread-safe: one
    // exchange at a time.
    IOReturn transact(protocol::RequestHeader* request, size_t requestSize, int descriptor,
                      void* replyBuffer, size_t replyCapacity, Reply* reply);

    // The socket, for a watch on its hang-up; requests go through transact.
    int descriptor() const { return socket_.get(); }

private:
    explicit Connection(protocol::UniqueFd socket) : socket_(std::move(socket)) {}

    IOReturn awaitReply(const protocol::RequestHeader& request, void* buffer, size_t capacity,
                        Reply* reply);

    std::mutex lock_;
    protocol::UniqueFd socket_;
    uint32_t sequence_ = 0;
};

} // namespace skervalin::iokit

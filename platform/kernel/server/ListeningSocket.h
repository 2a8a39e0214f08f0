// SPDX-License-Identifier: GPL-3.0-or-later
// platformd's listening socket: made safely at its place, removed again at the end.
#pragma once

#include "PlatformSocket.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace skervalin::server {

class ListeningSocket {
public:
    // Creates the private directory of the default location (mode 0700, or
    // an existing one only when it is this user's and closed to others),
    // replaces a stale socket left by a platformd that is gone, and listens
    // with a socket of mode 0600. Null, with the reason, when any of it fails.
    static std::unique_ptr<ListeningSocket> Create(const protocol::SocketLocation& location,
                                                   std::string* error);
    ~ListeningSocket();

    int get() const { return socket_.get(); }
    const std::string& path() const { return path_; }

private:
    ListeningSocket(protocol::UniqueFd socket, std::string path, ino_t inode)
        : socket_(std::move(socket)), path_(std::move(path)), inode_(inode) {}

    protocol::UniqueFd socket_;
    std::string path_;
    ino_t inode_;
};

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
// What both ends of the platformd socket share besides the message layouts:
// where the socket lives, datagrams with an optional descriptor, and whom to
// trust on the other end.
#pragma once

#include "UniqueFd.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace skervalin::protocol {

struct SocketLocation {
    std::string path;
    // The per-user directory the default path lies in, which the server
    // creates with mode 0700; empty when SKERVALIN_PLATFORM_SOCKET chose the path.
    std::string privateDirectory;
};

// SKERVALIN_PLATFORM_SOCKET, else platformd.sock in "skervalin" under
// $XDG_RUNTIME_DIR, else in "skervalin-<uid>" under /tmp.
SocketLocation PlatformSocketLocation();

// Anyone who could change a directory on our path could take the socket's
// place or read and plant what we write there, so only a directory of this
// user that nobody else may enter will do (not a link to one). Opens
// `directory` when it is one; else the reason, naming it.
UniqueFd OpenPrivateDirectory(const std::string& directory, std::string* error);
// The same, creating `directory` with mode 0700 first when it is missing.
UniqueFd PreparePrivateDirectory(const std::string& directory, std::string* error);

// Sends one datagram, with `descriptor` attached when it is not -1. Never
// raises SIGPIPE. Returns 0 or an errno value.
int SendDatagram(int socket, const void* data, size_t size, int descriptor, int flags = 0);

struct ReceivedDatagram {
    ssize_t size = -1;       // bytes stored, 0 at end of stream, -1 on error
    int error = 0;           // errno when size is -1
    bool truncated = false;  // the datagram was longer than the buffer
    int descriptors = 0;     // how many arrived; all but the first are closed
    bool descriptorsLost = false; // more than fitted; the kernel dropped some
    UniqueFd descriptor;     // the first one, close-on-exec
};

// Receives one datagram into `buffer`.
ReceivedDatagram ReceiveDatagram(int socket, void* buffer, size_t capacity, int flags = 0);

// The credentials of a connected peer; false when the kernel has none.
bool ReadPeerCredentials(int socket, ucred* credentials);

// Only the same user, or root, may sit on the other end.
bool IsTrustedPeer(const ucred& credentials);

} // namespace skervalin::protocol

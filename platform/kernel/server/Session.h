// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to platformd: its peer, its user client and the answers to
// its requests.
#pragma once

#include "KernelBackend.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"

#include <cstddef>
#include <cstring>

namespace skervalin::server {

class DisplayBackend;

class Session {
public:
    // Without `displays` the display system's requests are unsupported.
    Session(protocol::UniqueFd socket, const ucred& peer, KernelBackend& backend,
            DisplayBackend* displays = nullptr);

    int socket() const { return socket_.get(); }

    // Reads one request and answers it. False when the connection is to end:
    // at its end, after a close, or when the peer broke the protocol.
    bool serveOne();

    // The connection ends: an open client that was not closed has died.
    void end();

private:
    // Each handler answers its request; false ends the connection.
    bool lookupService(const unsigned char* message, size_t size);
    bool openService(const unsigned char* message, size_t size);
    bool closeService(size_t size);
    bool callMethod(const unsigned char* message, size_t size);
    bool mapMemory(const unsigned char* message, size_t size);
    bool setNotificationPort(const unsigned char* message, size_t size, protocol::UniqueFd port);
    // Every op of the display system (SessionDisplay.cpp).
    bool displayRequest(const unsigned char* message, size_t size);

    // A request's fixed part, from a buffer of at least its size that need not be aligned.
    template <class T>
    static T Read(const unsigned char* message)
    {
        T value;
        std::memcpy(&value, message, sizeof(T));
        return value;
    }

    protocol::ReplyHeader replyHeader(IOReturn status) const;
    bool reply(IOReturn status);
    bool send(const void* reply, size_t size, int descriptor = -1);

    protocol::UniqueFd socket_;
    PeerCredentials peer_;
    KernelBackend& backend_;
    DisplayBackend* displays_;
    protocol::RequestHeader request_{}; // the one being answered
    bool open_ = false;
    ClientId client_ = 0;
};

} // namespace skervalin::server

// One connection to platformd: its peer, its user client and the answers to
// its requests.
#pragma once

#include "KernelBackend.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"

#include <cstddef>

namespace skervalin::server {

class Session {
public:
    Session(protocol::UniqueFd socket, const ucred& peer, KernelBackend& backend);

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

    protocol::ReplyHeader replyHeader(IOReturn status) const;
    bool reply(IOReturn status);
    bool send(const void* reply, size_t size, int descriptor = -1);

    protocol::UniqueFd socket_;
    PeerCredentials peer_;
    KernelBackend& backend_;
    protocol::RequestHeader request_{}; // the one being answered
    bool open_ = false;
    ClientId client_ = 0;
};

} // namespace skervalin::server

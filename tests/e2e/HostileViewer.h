// SPDX-License-Identifier: GPL-3.0-or-later
// A viewer that the host dials and that then misbehaves: it floods, stops
// reading, or lies in its framing. It listens on a loopback address of its
// own in the test process and runs on the test's event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <string>

class HostileViewer {
public:
    enum class Attack {
        VersionFlood,         // 2000 version messages, none of them ours
        GreetingFloodUnread,  // greetings as fast as it can, never reading a reply
        HugeGreeting,         // one greeting of 60 MB
        HugeKeyNames,         // two key names of 16 MB each
        PartialBody,          // a header announcing 64 MiB, 8 MiB of body, then nothing
        OversizedHeader,      // a header announcing more than the host reads
        RandomBytes,          // 1 MiB of noise
    };

    HostileViewer(const std::string& address, Attack attack);
    quint16 port() const { return server_.serverPort(); }

    bool dialled() const { return socket_ != nullptr; }
    // Everything the attack had to send has reached the kernel (a flood: it
    // stopped because the host closed the connection or time ran out).
    bool sentAll() const { return sentAll_; }
    // The host closed the connection. A viewer that does not read cannot
    // tell until it reads again: see startReading.
    bool closedByHost() const { return closed_; }
    void startReading();

private:
    void attack();
    void flood();

    Attack attack_;
    QTcpServer server_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray floodChunk_;
    bool sentAll_ = false;
    bool closed_ = false;
};

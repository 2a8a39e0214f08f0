// SPDX-License-Identifier: GPL-3.0-or-later
// Peers of the host's page for browser viewers that attack it, from loopback
// addresses of their own (as other machines of the network would): TCP
// connections left in their TLS handshake or speaking plain HTTP, and a
// WebSocket client of the page that pairs and then floods. They run on the
// test's event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>

#include <memory>
#include <vector>

// The first bytes of a TLS ClientHello, and never the rest: the host's side
// of the handshake waits for them.
QByteArray PartialClientHello();
// A plain HTTP request, as a browser sends it to an http:// address.
QByteArray PlainHttpRequest(quint16 port);

// Connections to the page's port that each send `bytes` once connected and
// then hold on, until the host closes them or closeAll().
class HeldConnections {
public:
    // `count` connections spread evenly over `sources` (local addresses).
    HeldConnections(const std::vector<QHostAddress>& sources, quint16 port, int count, const QByteArray& bytes);
    // Connected and sent, or already closed: what there is to hold is held.
    bool allStarted() const { return started_ == int(held_.size()); }
    int connected() const { return connected_; }
    // Closed by the host (never connected counts too).
    int closedByHost() const { return closed_; }
    int size() const { return int(held_.size()); }
    void closeAll();

private:
    struct Held {
        QTcpSocket socket;
        bool started = false;
        bool closed = false;
    };
    std::vector<std::unique_ptr<Held>> held_;
    int started_ = 0;
    int connected_ = 0;
    int closed_ = 0;
};

// The page's WebSocket spoken on a raw TLS socket from a source address of
// its own (QWebSocket cannot choose one), as the page would: its origin,
// masked frames. Records what the host sends.
class PageClient {
public:
    PageClient(const QHostAddress& source, quint16 port);
    // TLS up and the upgrade answered with 101; false when the host refused
    // or closed the connection first.
    bool open(int milliseconds = 10000);
    void send(const QJsonObject& message);
    void sendText(const QByteArray& text);
    // Everything written has gone to the kernel.
    bool flushed() const;

    std::vector<QJsonObject> received(const QString& type) const;
    bool waitFor(const QString& type, int milliseconds = 10000);
    int frames() const { return frames_; }
    int keyFrames() const { return keyFrames_; }
    bool closed() const { return closed_; }

private:
    void read();
    void message(int opcode, const QByteArray& payload);

    quint16 port_;
    QSslSocket socket_;
    bool upgraded_ = false;
    bool closed_ = false;
    QByteArray buffer_;
    int messageOpcode_ = 0;
    QByteArray messagePayload_;
    std::vector<QJsonObject> texts_;
    int frames_ = 0;
    int keyFrames_ = 0;
};

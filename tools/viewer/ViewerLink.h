// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's end of the connection: it listens, the host connects. One
// host at a time; a newer connection replaces the one before (a host that
// restarts comes back before its old connection is known to be gone).
#pragma once

#include "ViewerMessages.h"

#include "MTMessageBroker.h"

#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class QTcpSocket;

// Called on the thread that runs the link, from its event loop.
class ViewerLinkDelegate {
public:
    virtual ~ViewerLinkDelegate() = default;
    virtual void linkConnected(const QString& peer) = 0;
    // `replaced`: a newer connection took its place; otherwise the host left.
    virtual void linkDisconnected(const QString& peer, bool replaced) = 0;
    virtual void linkReceived(int32_t tag, const std::optional<QByteArray>& payload) = 0;
};

class ViewerLink final : private MTMessageBrokerReceiving, private MTMessageBrokerDisconnecting {
public:
    explicit ViewerLink(ViewerLinkDelegate& delegate);
    ~ViewerLink() override;
    ViewerLink(const ViewerLink&) = delete;
    ViewerLink& operator=(const ViewerLink&) = delete;

    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const { return m_server.serverPort(); }

    bool isConnected() const { return m_broker != nullptr; }
    // "127.0.0.1:40404"; empty when not connected.
    const QString& peer() const { return m_peer; }
    // False (nothing sent) when no host is connected.
    bool send(const OutgoingMessage& message);

    // Stops reading from the host for `seconds`, so its writes back up as
    // they would to a viewer that has stopped reading.
    void stall(double seconds);
    bool stalled() const { return m_stallTimer.isActive(); }

private:
    void accept();
    void drop();
    void resume();

    void messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& message) override;
    void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) override;

    ViewerLinkDelegate& m_delegate;
    QTcpServer m_server;
    std::unique_ptr<MTMessageBroker> m_broker;
    // The broker's socket reads through this one; kept to bound its buffer
    // while stalled. Null once Qt has deleted it.
    QPointer<QTcpSocket> m_tcp;
    QString m_peer;
    QTimer m_stallTimer;
};

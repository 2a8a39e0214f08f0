// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerLink.h"

#include "Foundation/AsyncSocket.h"
#include "Foundation/NSLog.h"

#include <QTcpSocket>

#include <cmath>

namespace {

// While stalled Qt reads no more than this from the kernel, so the rest stays
// in the host's send buffer. 0 means no bound.
constexpr qint64 kStalledReadBuffer = 4096;

// A broker is released only after its callback has returned.
void ReleaseLater(std::unique_ptr<MTMessageBroker> broker)
{
    if (broker)
        QTimer::singleShot(0, [raw = broker.release()] { delete raw; });
}

// Listening on all addresses takes IPv4 peers as v4-mapped IPv6 ones; name
// them as they connected.
QHostAddress PlainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

ViewerLink::ViewerLink(ViewerLinkDelegate& delegate) : m_delegate(delegate)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    m_stallTimer.setSingleShot(true);
    QObject::connect(&m_stallTimer, &QTimer::timeout, &m_server, [this] { resume(); });
}

ViewerLink::~ViewerLink()
{
    // Detached first, so no callback reaches a half-destroyed link.
    if (m_broker)
        m_broker->setDelegate(nullptr);
}

bool ViewerLink::listen(const QHostAddress& address, quint16 port, QString& error)
{
    if (!m_server.listen(address, port)) {
        error = m_server.errorString();
        return false;
    }
    return true;
}

bool ViewerLink::send(const OutgoingMessage& message)
{
    if (!m_broker)
        return false;
    m_broker->sendMessage(std::make_shared<MTMessage>(message.tag, message.payload));
    return true;
}

void ViewerLink::accept()
{
    while (QTcpSocket* tcp = m_server.nextPendingConnection()) {
        auto socket = std::make_unique<AsyncSocket>(tcp, nullptr);
        // Gone before we got to it: nothing to greet, nothing to replace.
        if (!socket->isConnected())
            continue;
        const QString peer = SocketAddress{PlainAddress(tcp->peerAddress()), tcp->peerPort()}.description();
        auto broker = MTMessageBroker::initWithSocket(socket);
        if (!broker)
            continue;
        if (m_broker) {
            const QString old = m_peer;
            drop();
            m_delegate.linkDisconnected(old, true);
        }
        m_broker = std::move(broker);
        m_broker->setDelegate(this);
        m_tcp = tcp;
        m_peer = peer;
        m_delegate.linkConnected(m_peer);
    }
}

// Our own close: the broker detaches before it closes, so nothing reports it.
void ViewerLink::drop()
{
    m_stallTimer.stop();
    if (m_broker)
        m_broker->setDelegate(nullptr);
    ReleaseLater(std::move(m_broker));
    m_tcp.clear();
    m_peer.clear();
}

void ViewerLink::stall(double seconds)
{
    if (!m_broker)
        return;
    m_broker->setIsPaused(true);
    if (m_tcp)
        m_tcp->setReadBufferSize(kStalledReadBuffer);
    m_stallTimer.start(static_cast<int>(std::lround(seconds * 1000)));
}

void ViewerLink::resume()
{
    if (m_tcp)
        m_tcp->setReadBufferSize(0);
    if (m_broker)
        m_broker->setIsPaused(false);
}

void ViewerLink::messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& message)
{
    if (broker != m_broker.get())
        return;
    m_delegate.linkReceived(message->tag(), message->dataContent());
}

void ViewerLink::messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker)
{
    if (broker != m_broker.get())
        return;
    const QString peer = m_peer;
    drop();
    m_delegate.linkDisconnected(peer, false);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAcceptor.h"

#include "MediaTime.h"

#include <Foundation/NSLog.h>

#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Takes each accepted descriptor through admission, then through a TLS handshake on a socket
// parented to the acceptor, and emits encrypted when that is done. The id given by m_admission
// ties the parts together: it is the key in m_sockets and a property of the socket, so a signal or
// an eviction finds its counterpart. Timeout, error, eviction and a close by the peer all meet in
// gone, which may run more than once for a connection and ignores an id it no longer knows.
constexpr char kIdProperty[] = "webConnection";
// What a failed accept (out of descriptors, say) waits before the next try:
// the connection stays queued, and trying at once would spin.
constexpr int kAcceptRetryMs = 100;

uint64_t IdOf(const QObject* socket) { return socket->property(kIdProperty).toULongLong(); }

const char* RefusalText(WebAdmission::Refusal refusal)
{
    switch (refusal) {
    case WebAdmission::Refusal::TooOften: return "it connects too often";
    case WebAdmission::Refusal::TooManyAtOnce: return "it holds too many unfinished connections";
    case WebAdmission::Refusal::Full: return "the page's connections are all streaming";
    case WebAdmission::Refusal::None: break;
    }
    return "";
}

} // namespace

int WebAcceptor::ConnectionLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostConnections;
    // A soft limit of 256 gives 128, one of 20 is raised to 16, and one of 1048576 is cut to 1024.
    return int(std::clamp<rlim_t>(limit.rlim_cur / 2, 16, kMostConnections));
}

WebAdmission::Limits WebAcceptor::Limits()
{
    const int connections = ConnectionLimit();
    return WebAdmission::Limits {
        .handshakesPerAddress = 8,
        .unpairedPerAddress = 16,
        .handshakes = std::min(64, connections),
        .connections = connections,
        .connectsPerSecond = 10.0,
        .connectBurst = 30.0,
    };
}

void WebAcceptor::setIdentity(const QSslCertificate& certificate, const QSslKey& key)
{
    m_tls.setLocalCertificate(certificate);
    m_tls.setPrivateKey(key);
}

WebAcceptor::WebAcceptor(const QSslConfiguration& tls, QObject* parent)
    : QTcpServer(parent),
      m_tls(tls),
      m_admission(Limits())
{
    setListenBacklogSize(kListenBacklog);
    // QTcpServer pauses accepting when it reports this error, so without resumeAccepting no
    // further connection would come in. The server may have been closed during the wait, hence the
    // check in the timer.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        m_log.say(QStringLiteral("Browser viewer page: accepting failed (%1); trying again").arg(errorString()));
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
            if (isListening()) resumeAccepting();
        });
    });
}

// The sockets still in their handshake go with it, unheard.
WebAcceptor::~WebAcceptor()
{
    // QObject deletes the children after the members are destroyed; their signals would otherwise
    // run gone on an m_sockets that no longer exists.
    for (QObject* child : children()) disconnect(child, nullptr, this, nullptr);
}

void WebAcceptor::incomingConnection(qintptr descriptor)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QString address = WebAdmission::AddressKey(QHostAddress(reinterpret_cast<sockaddr*>(&peer)));
    const WebAdmission::Verdict verdict = m_admission.arrive(address, CACurrentMediaTime());
    // These ids are already off the admission's count. The entry leaves m_sockets first, so the
    // gone inside closeConnection finds nothing more to do.
    for (uint64_t id : verdict.evicted) {
        auto found = m_sockets.find(id);
        if (found == m_sockets.end()) continue;
        QPointer<QSslSocket> socket = found->second;
        m_sockets.erase(found);
        if (!socket) continue;
        m_log.say(QStringLiteral("Browser viewer page: closed an unfinished connection from %1 to make room")
                      .arg(WebAdmission::AddressKey(socket->peerAddress())));
        closeConnection(socket);
    }
    if (verdict.refusal != WebAdmission::Refusal::None) {
        ::close(int(descriptor));
        m_log.say(QStringLiteral("Browser viewer page: connection from %1 refused: %2")
                      .arg(address, QString::fromLatin1(RefusalText(verdict.refusal))));
        return;
    }

    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(int(descriptor));
        // arrive has already counted this id, and no signal is connected yet that would take it
        // off through gone.
        m_admission.leave(verdict.id);
        delete socket;
        return;
    }
    const uint64_t id = verdict.id;
    socket->setProperty(kIdProperty, QVariant::fromValue<qulonglong>(id));
    m_sockets.emplace(id, socket);
    // The id is captured by value because the socket is mostly torn down when this fires. It also
    // covers a socket that its new owner deletes.
    connect(socket, &QObject::destroyed, this, [this, id] { gone(id); });
    connect(socket, &QAbstractSocket::stateChanged, this, [this, id](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) gone(id);
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError) {
        if (!socket->isEncrypted()) closeInHandshake(socket, "failed (" + socket->errorString() + ")");
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        disconnect(socket, &QAbstractSocket::errorOccurred, this, nullptr);
        // This comes before the signal: a receiver that advances the socket to Streaming at once
        // would otherwise be set back to Unpaired.
        m_admission.advance(IdOf(socket), WebAdmission::Stage::Unpaired);
        emit encrypted(socket);
    });
    // With the socket as context, the timer dies with it and the captured pointer is not used
    // afterwards.
    QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
        if (!socket->isEncrypted())
            closeInHandshake(socket, QStringLiteral("not finished after %1 s").arg(kHandshakeTimeoutMs / 1000));
    });
    socket->setSslConfiguration(m_tls);
    socket->startServerEncryption();
}

void WebAcceptor::advance(QSslSocket* socket, WebAdmission::Stage stage)
{
    if (socket) m_admission.advance(IdOf(socket), stage);
}

void WebAcceptor::closeInHandshake(QSslSocket* socket, const QString& why)
{
    m_log.say(QStringLiteral("Browser viewer page: TLS handshake with %1 %2; closed")
                  .arg(WebAdmission::AddressKey(socket->peerAddress()), why));
    closeConnection(socket);
}

// A socket still in its handshake is ours and goes; one handed on is its
// owner's, which hears of the close.
void WebAcceptor::closeConnection(QSslSocket* socket)
{
    const bool ours = socket->parent() == this && !socket->isEncrypted();
    // Disconnected before the abort, whose state change would otherwise come back into gone. A
    // socket handed on keeps its connections.
    if (ours) disconnect(socket, nullptr, this, nullptr);
    gone(IdOf(socket));
    socket->abort();
    // An evicted socket is no longer in m_sockets, so gone returned before its own deleteLater. On
    // the other paths a second call changes nothing.
    if (ours) socket->deleteLater();
}

void WebAcceptor::gone(uint64_t id)
{
    m_admission.leave(id);
    auto found = m_sockets.find(id);
    if (found == m_sockets.end()) return;
    // When the destroyed signal led here, the QPointer is already null and only the bookkeeping is
    // left.
    QPointer<QSslSocket> socket = found->second;
    m_sockets.erase(found);
    // Closed by its peer in its handshake: still ours, it goes now.
    if (socket && socket->parent() == this && !socket->isEncrypted()) {
        disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebViewerSession.h"

#include "LogBudget.h"
#include "MTMessageTags.h"
#include "MediaTime.h"
#include "WebAdmission.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

// Turns one browser's WebSocket traffic into signals for the server and carries the server's
// answers back. The state only moves forward, from Greeting to Streaming to Closed or straight to
// Closed, and decides what is taken in or sent. Text passes textReceived for size and syntax, then
// handle, which wants a hello first and input, key frame requests and paint reports once accepted.
// A bad message is logged and dropped while the connection stays open.
bool IsBrowserInputTag(int tag)
{
    switch (tag) {
    case TagMouseMove:
    case TagLeftDown:
    case TagLeftUp:
    case TagRightDown:
    case TagRightUp:
    case TagScroll:
    case TagKeyString:
    case TagKeyDown:
    case TagKeyUp:
        return true;
    default:
        return false;
    }
}

WebViewerSession::WebViewerSession(QWebSocket* socket, QSslSocket* transport, LogBudget& log, QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_transport(transport),
      m_log(log),
      m_pacer([this](int tag, const QByteArray& data) { emit input(this, tag, data); })
{
    m_peer = socket->peerAddress().toString() + ':' + QString::number(socket->peerPort());
    m_address = WebAdmission::AddressKey(socket->peerAddress());
    // A message may arrive split over several frames, so both the whole and its pieces are capped.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebViewerSession::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WebViewerSession::binaryReceived);
    connect(socket, &QWebSocket::disconnected, this, &WebViewerSession::disconnected);
    m_helloTimeout.setSingleShot(true);
    connect(&m_helloTimeout, &QTimer::timeout, this, [this] {
        m_log.say(QStringLiteral("Browser viewer %1 said nothing; closed").arg(m_address));
        close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no hello"));
    });
    m_helloTimeout.start(kHelloTimeoutMs);
    m_keyFrameDelay.setSingleShot(true);
    connect(&m_keyFrameDelay, &QTimer::timeout, this, [this] {
        // A held-back request counts as made now, so the next interval runs from here and not from
        // the request before it.
        m_lastKeyFrame = CACurrentMediaTime();
        if (m_state == State::Streaming) emit keyFrameRequested(this);
    });
}

// Deleted later or with the server, never inside one of its socket's
// signals: the socket can go at once.
WebViewerSession::~WebViewerSession()
{
    // The socket is destroyed after this body; a signal it emits while closing would otherwise
    // call into a session half torn down.
    if (m_socket) disconnect(m_socket.get(), nullptr, this, nullptr);
}

void WebViewerSession::accept(const QString& name, const QByteArray& newKey)
{
    if (m_state != State::Greeting) return;
    m_state = State::Streaming;
    m_name = name;
    // The key must go out while the state is not Closed; a browser accepted without a new key gets
    // the welcome alone.
    if (!newKey.isEmpty()) sendText({{"type", "paired"}, {"key", QString::fromLatin1(newKey)}});
    sendText({{"type", "welcome"}});
}

void WebViewerSession::refuse(const QByteArray& reason)
{
    // Sent before close, because sendText does nothing once the state is Closed.
    sendText({{"type", "refused"}, {"reason", QString::fromLatin1(reason)}});
    close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromLatin1(reason));
}

void WebViewerSession::sendText(const QJsonObject& message)
{
    if (m_state != State::Closed) m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void WebViewerSession::sendFrame(const QByteArray& message)
{
    if (m_state == State::Streaming) m_socket->sendBinaryMessage(message);
}

uint64_t WebViewerSession::unsentBytes() const
{
    if (!m_transport) return 0;
    // Adds the plain bytes not yet encrypted to the encrypted ones not yet written: 3000 and 2000
    // make a backlog of 5000.
    return uint64_t(m_transport->bytesToWrite() + m_transport->encryptedBytesToWrite());
}

void WebViewerSession::textReceived(const QString& text)
{
    if (m_state == State::Closed) return;
    const QByteArray bytes = text.toUtf8();
    // Counts UTF-8 bytes, not characters: 2000 characters of three bytes each make 6000 and are
    // dropped.
    if (bytes.size() > kMaxMessageBytes) return drop("a message too long");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return drop("a malformed message");
    handle(document.object());
}

void WebViewerSession::binaryReceived(const QByteArray&)
{
    if (m_state != State::Closed) drop("a binary message");
}

void WebViewerSession::handle(const QJsonObject& message)
{
    const QString type = message.value("type").toString();
    if (m_state == State::Greeting) {
        if (type != "hello") return drop("a message before its hello");
        m_helloTimeout.stop();
        // An overlong token is cut to 64 characters, not dropped, and a missing one becomes empty;
        // the same holds for the key.
        const QByteArray token = message.value("token").toString().left(kMaxInputBytes).toLatin1();
        const QByteArray key = message.value("key").toString().left(kMaxInputBytes).toLatin1();
        emit hello(this, token, key);
        return;
    }
    if (type == "input") {
        const QJsonValue tag = message.value("tag");
        const QJsonValue data = message.value("data");
        const double number = tag.toDouble(-1);
        if (!tag.isDouble() || number != double(int(number)) || !IsBrowserInputTag(int(number)))
            return drop("an input message of no input tag");
        // Absent data is allowed and gives an empty payload, but a number or an explicit null is
        // dropped.
        if (!data.isString() && !data.isUndefined()) return drop("an input message whose data is no text");
        const QByteArray payload = data.toString().toUtf8();
        if (payload.size() > kMaxInputBytes) return drop("an input message too long");
        m_pacer.push(int(number), payload);
        if (m_pacer.takeDropped())
            m_log.say(QStringLiteral("Browser viewer %1 sends input faster than %2 messages a second; some dropped")
                          .arg(m_peer)
                          .arg(WebInputPacer::kPerSecond));
    } else if (type == "keyframe") {
        requestKeyFrame();
    } else if (type == "painted") {
        const double sequence = message.value("seq").toDouble(-1);
        // A missing number reads as -1 and is dropped here; the upper bound is the largest value
        // the cast to uint32_t can hold.
        if (sequence < 0 || sequence > 4294967295.0) return drop("a paint report of no frame");
        const double pageAt = message.value("at").toDouble(0);
        emit painted(this, uint32_t(sequence), pageAt > 0 ? pageAt : 0);
    } else if (type != "hello") {
        drop("a message of unknown type");
    }
}

void WebViewerSession::requestKeyFrame()
{
    if (m_keyFrameDelay.isActive()) return;  // the one held back stands for this one
    const double now = CACurrentMediaTime();
    // With the last request at 10.0 s and this one at 10.25 s, 0.25 s remain and the timer is set
    // to 250 ms. The initial -1.0e9 lets the first request through at once.
    const double wait = m_lastKeyFrame + kKeyFrameIntervalMs / 1000.0 - now;
    if (wait <= 0) {
        m_lastKeyFrame = now;
        emit keyFrameRequested(this);
        return;
    }
    m_log.say(QStringLiteral("Browser viewer %1 asks for key frames more often than every %2 ms; held back")
                  .arg(m_peer)
                  .arg(kKeyFrameIntervalMs));
    m_keyFrameDelay.start(int(std::ceil(wait * 1000.0)));
}

void WebViewerSession::drop(const char* why)
{
    m_log.say(QStringLiteral("Browser viewer %1 sent %2; dropped").arg(m_peer, QString::fromLatin1(why)));
}

void WebViewerSession::close(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (m_state == State::Closed) return;
    // Set before the socket closes, so that its disconnected signal finds the session Closed and
    // the closed signal is emitted once.
    m_state = State::Closed;
    m_helloTimeout.stop();
    m_keyFrameDelay.stop();
    m_socket->close(code, reason);
    emit closed(this);
}

void WebViewerSession::disconnected()
{
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_helloTimeout.stop();
    m_keyFrameDelay.stop();
    emit closed(this);
}

int WebViewerSession::paintsInSecondBefore(double now) const
{
    int count = 0;
    // Walks back from the newest paint and stops at the first too old, so paints must be appended
    // in order of arrival. At 20.0, paints at 19.0, 19.5 and 19.9 count as 2: one exactly a second
    // old is out.
    for (auto paint = paints.rbegin(); paint != paints.rend() && paint->at > now - 1.0; ++paint) ++count;
    return count;
}

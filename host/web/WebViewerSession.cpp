#include "WebViewerSession.h"

#include "MTMessageTags.h"

#include <Foundation/NSLog.h>

#include <QJsonDocument>
#include <QJsonValue>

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

WebViewerSession::WebViewerSession(QWebSocket* socket, QSslSocket* transport, QObject* parent)
    : QObject(parent), m_socket(socket), m_transport(transport)
{
    m_peer = socket->peerAddress().toString() + ':' + QString::number(socket->peerPort());
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    connect(socket, &QWebSocket::textMessageReceived, this, &WebViewerSession::textReceived);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &WebViewerSession::binaryReceived);
    connect(socket, &QWebSocket::disconnected, this, &WebViewerSession::disconnected);
    m_helloTimeout.setSingleShot(true);
    connect(&m_helloTimeout, &QTimer::timeout, this, [this] {
        NSLog("Browser viewer %s said nothing; closed", qPrintable(m_peer));
        close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no hello"));
    });
    m_helloTimeout.start(kHelloTimeoutMs);
}

// Deleted later or with the server, never inside one of its socket's
// signals: the socket can go at once.
WebViewerSession::~WebViewerSession()
{
    if (m_socket) disconnect(m_socket.get(), nullptr, this, nullptr);
}

void WebViewerSession::accept(const QString& name, const QByteArray& newKey)
{
    if (m_state != State::Greeting) return;
    m_state = State::Streaming;
    m_name = name;
    if (!newKey.isEmpty()) sendText({{"type", "paired"}, {"key", QString::fromLatin1(newKey)}});
    sendText({{"type", "welcome"}});
}

void WebViewerSession::refuse(const QByteArray& reason)
{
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
    return uint64_t(m_transport->bytesToWrite() + m_transport->encryptedBytesToWrite());
}

void WebViewerSession::textReceived(const QString& text)
{
    if (m_state == State::Closed) return;
    const QByteArray bytes = text.toUtf8();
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
        if (!data.isString() && !data.isUndefined()) return drop("an input message whose data is no text");
        const QByteArray payload = data.toString().toUtf8();
        if (payload.size() > kMaxInputBytes) return drop("an input message too long");
        emit input(this, int(number), payload);
    } else if (type == "keyframe") {
        emit keyFrameRequested(this);
    } else if (type == "painted") {
        const double sequence = message.value("seq").toDouble(-1);
        if (sequence < 0 || sequence > 4294967295.0) return drop("a paint report of no frame");
        const double pageAt = message.value("at").toDouble(0);
        emit painted(this, uint32_t(sequence), pageAt > 0 ? pageAt : 0);
    } else if (type != "hello") {
        drop("a message of unknown type");
    }
}

void WebViewerSession::drop(const char* why)
{
    NSLog("Browser viewer %s sent %s; dropped", qPrintable(m_peer), why);
}

void WebViewerSession::close(QWebSocketProtocol::CloseCode code, const QString& reason)
{
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_helloTimeout.stop();
    m_socket->close(code, reason);
    emit closed(this);
}

void WebViewerSession::disconnected()
{
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_helloTimeout.stop();
    emit closed(this);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostileBrowser.h"

#include "qt_test_support.h"

#include <QJsonDocument>
#include <QSslConfiguration>
#include <QtEndian>

#include <utility>

QByteArray PartialClientHello()
{
    // A handshake record of 512 bytes, of which a ClientHello's type, length
    // and version come.
    return QByteArray::fromHex("160301020001"
                               "0001fc0303");
}

QByteArray PlainHttpRequest(quint16 port)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\n\r\n";
}

HeldConnections::HeldConnections(const std::vector<QHostAddress>& sources, quint16 port, int count,
                                 const QByteArray& bytes)
{
    for (int i = 0; i < count; ++i) {
        held_.push_back(std::make_unique<Held>());
        Held* held = held_.back().get();
        QTcpSocket* socket = &held->socket;
        auto start = [this, held] {
            if (!std::exchange(held->started, true)) ++started_;
        };
        auto end = [this, held, start] {
            start();
            if (!std::exchange(held->closed, true)) ++closed_;
        };
        QObject::connect(socket, &QTcpSocket::connected, [this, socket, bytes, start] {
            ++connected_;
            socket->write(bytes);
            start();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, [socket] { socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, end);
        // Refused before it connected: nothing to hold.
        QObject::connect(socket, &QTcpSocket::errorOccurred, [socket, end](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::ConnectedState) end();
        });
        socket->bind(sources[size_t(i) % sources.size()]);
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
}

void HeldConnections::closeAll()
{
    for (auto& held : held_) {
        held->socket.disconnect();
        held->socket.abort();
    }
}

PageClient::PageClient(const QHostAddress& source, quint16 port) : port_(port)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QSslSocket::readyRead, [this] { read(); });
    QObject::connect(&socket_, &QSslSocket::disconnected, [this] { closed_ = true; });
    QObject::connect(&socket_, &QSslSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
        if (socket_.state() != QAbstractSocket::ConnectedState) closed_ = true;
    });
    socket_.bind(source);
}

bool PageClient::open(int milliseconds)
{
    socket_.connectToHostEncrypted("127.0.0.1", port_);
    if (!WaitUntil([&] { return socket_.isEncrypted() || closed_; }, milliseconds) || closed_) return false;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port_);
    socket_.write("GET /ws HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://" + host + "\r\n\r\n");
    return WaitUntil([&] { return upgraded_ || closed_; }, milliseconds) && upgraded_;
}

void PageClient::send(const QJsonObject& message) { sendText(QJsonDocument(message).toJson(QJsonDocument::Compact)); }

// A text frame, masked as a client's must be (with a mask of zeros: the
// payload as it is).
void PageClient::sendText(const QByteArray& text)
{
    QByteArray frame;
    frame.append(char(0x81));
    if (text.size() < 126) {
        frame.append(char(0x80 | text.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(text.size() >> 8));
        frame.append(char(text.size() & 0xff));
    }
    frame.append(QByteArray(4, '\0'));
    frame.append(text);
    socket_.write(frame);
}

bool PageClient::flushed() const { return socket_.bytesToWrite() == 0 && socket_.encryptedBytesToWrite() == 0; }

std::vector<QJsonObject> PageClient::received(const QString& type) const
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& message : texts_)
        if (message.value("type").toString() == type) found.push_back(message);
    return found;
}

bool PageClient::waitFor(const QString& type, int milliseconds)
{
    return WaitUntil([&] { return !received(type).empty() || closed_; }, milliseconds) && !received(type).empty();
}

void PageClient::read()
{
    buffer_ += socket_.readAll();
    if (!upgraded_) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) return;
        upgraded_ = buffer_.startsWith("HTTP/1.1 101");
        buffer_.remove(0, end + 4);
        if (!upgraded_) return socket_.abort();
    }
    // The host's frames: never masked, perhaps in pieces.
    for (;;) {
        if (buffer_.size() < 2) return;
        const auto* bytes = reinterpret_cast<const uchar*>(buffer_.constData());
        qsizetype head = 2;
        quint64 length = bytes[1] & 0x7f;
        if (length == 126) {
            if (buffer_.size() < 4) return;
            length = qFromBigEndian<quint16>(bytes + 2);
            head = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10) return;
            length = qFromBigEndian<quint64>(bytes + 2);
            head = 10;
        }
        if (quint64(buffer_.size() - head) < length) return;
        const bool last = bytes[0] & 0x80;
        const int opcode = bytes[0] & 0x0f;
        const QByteArray payload = buffer_.mid(head, qsizetype(length));
        buffer_.remove(0, head + qsizetype(length));
        if (opcode != 0) messageOpcode_ = opcode;
        messagePayload_ += payload;
        if (last) {
            message(messageOpcode_, messagePayload_);
            messagePayload_.clear();
        }
    }
}

void PageClient::message(int opcode, const QByteArray& payload)
{
    if (opcode == 1) {
        texts_.push_back(QJsonDocument::fromJson(payload).object());
    } else if (opcode == 2) {
        ++frames_;
        if (payload.size() >= 2 && (payload[1] & 1)) ++keyFrames_;
    } else if (opcode == 8) {
        closed_ = true;
    }
}

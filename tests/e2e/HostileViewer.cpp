// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostileViewer.h"

#include "MTMessage.h"
#include "MTMessageTags.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QtEndian>

#include <random>

namespace {

constexpr int kFloodMs = 20000;
// What a flooder keeps in Qt's buffer: enough to keep the kernel's full.
constexpr qint64 kFloodBacklog = 1 << 20;

QByteArray Framed(int32_t tag, const QByteArray& payload) { return FrameOf(MTMessage(tag, payload).archivedData()); }

QByteArray Header(quint64 length)
{
    QByteArray header(8, '\0');
    qToLittleEndian<quint64>(length, header.data());
    return header;
}

} // namespace

HostileViewer::HostileViewer(const std::string& address, Attack kind)
    : attack_(kind)
{
    EXPECT_TRUE(server_.listen(QHostAddress(QString::fromStdString(address)), 0)) << address;
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        // The host dials once; anything after is not part of the attack.
        std::unique_ptr<QTcpSocket> socket(server_.nextPendingConnection());
        if (socket_ || !socket)
            return;
        socket->setParent(nullptr);
        socket_ = std::move(socket);
        QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] { closed_ = true; });
        // Unless it floods without reading, what the host says is thrown away.
        if (attack_ != Attack::GreetingFloodUnread)
            QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] { socket_->readAll(); });
        attack();
    });
}

void HostileViewer::startReading()
{
    if (!socket_)
        return;
    socket_->setReadBufferSize(0);
    socket_->readAll();
    QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] { socket_->readAll(); });
}

void HostileViewer::attack()
{
    QByteArray bytes;
    switch (attack_) {
    case Attack::VersionFlood:
        for (int i = 0; i < 2000; ++i)
            bytes += Framed(TagVersion, i % 2 ? "9" : "12");
        break;
    case Attack::GreetingFloodUnread:
        // Qt stops taking bytes from the kernel once its own buffer is full.
        socket_->setReadBufferSize(1);
        for (int i = 0; i < 1000; ++i)
            floodChunk_ += Framed(TagHello, "hello again");
        return flood();
    case Attack::HugeGreeting:
        bytes = Framed(TagHello, QByteArray(60 * 1000 * 1000, 'g'));
        break;
    case Attack::HugeKeyNames:
        for (int i = 0; i < 2; ++i)
            bytes += Framed(TagKeyString, QByteArray(16 * 1000 * 1000, 'k'));
        break;
    case Attack::PartialBody:
        bytes = Header(quint64(64) << 20) + QByteArray(8 << 20, 'p');
        break;
    case Attack::OversizedHeader:
        bytes = Header((quint64(64) << 20) + 1) + QByteArray(1 << 20, 'o');
        break;
    case Attack::RandomBytes: {
        std::mt19937 random(18);
        bytes.resize(1 << 20);
        for (char& c : bytes)
            c = char(random());
        break;
    }
    }
    socket_->write(bytes);
    QObject::connect(socket_.get(), &QTcpSocket::bytesWritten, [this] {
        if (socket_->bytesToWrite() == 0)
            sentAll_ = true;
    });
}

// Writes as fast as the host takes it, until the host closes the connection
// or the time is up; never more than kFloodBacklog waits in our own buffer.
void HostileViewer::flood()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    auto more = [this, timer] {
        if (closed_ || timer->elapsed() > kFloodMs || socket_->state() != QAbstractSocket::ConnectedState) {
            sentAll_ = true;
            return;
        }
        while (socket_->bytesToWrite() < kFloodBacklog)
            socket_->write(floodChunk_);
    };
    QObject::connect(socket_.get(), &QTcpSocket::bytesWritten, more);
    QObject::connect(socket_.get(), &QTcpSocket::disconnected, [this] { sentAll_ = true; });
    more();
}

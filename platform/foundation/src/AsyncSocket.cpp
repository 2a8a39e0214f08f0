// SPDX-License-Identifier: GPL-3.0-or-later
#include "Foundation/AsyncSocket.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>

QString SocketAddress::description() const {
  QString host = address.toString();
  if (address.protocol() == QAbstractSocket::IPv6Protocol) host = QStringLiteral("[%1]").arg(host);
  return QStringLiteral("%1:%2").arg(host).arg(port);
}

AsyncSocket::AsyncSocket(AsyncSocketDelegate* delegate)
    : m_delegate(delegate), m_context(std::make_unique<QObject>()), m_alive(std::make_shared<bool>(true)) {
  m_readTimer = new QTimer(m_context.get());
  m_writeTimer = new QTimer(m_context.get());
  for (QTimer* timer : {m_readTimer, m_writeTimer}) {
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, m_context.get(), [this] {
      AsyncSocketError error{AsyncSocketError::kTimeoutError, QStringLiteral("Operation timed out")};
      finish(&error);
    });
  }
}

AsyncSocket::AsyncSocket(QTcpSocket* connected, AsyncSocketDelegate* delegate) : AsyncSocket(delegate) {
  connected->setParent(nullptr);
  attach(connected);
  m_state = connected->state() == QAbstractSocket::ConnectedState ? State::Connected : State::Closed;
  if (m_state == State::Connected) sendWithoutDelay();
  if (m_state == State::Connected && connected->bytesAvailable() > 0)
    later([this] { pumpReads(); });
}

// The socket may be destroyed from inside one of its own callbacks, which
// run in slots of m_context and m_tcp: both are released late, and every
// deferred call checks m_alive first.
AsyncSocket::~AsyncSocket() {
  *m_alive = false;
  m_readTimer->stop();
  m_writeTimer->stop();
  if (m_tcp) {
    QObject::disconnect(m_tcp, nullptr, m_context.get(), nullptr);
    m_tcp->abort();
    m_tcp->deleteLater();
  }
  m_context.release()->deleteLater();
}

void AsyncSocket::later(std::function<void()> call) {
  QTimer::singleShot(0, m_context.get(), [alive = m_alive, call = std::move(call)] {
    if (*alive) call();
  });
}

// Messages are small and come in bursts (a frame header, then its data; a
// run of pointer moves). With Nagle's algorithm each burst would wait for the
// peer's delayed acknowledgement of the last, 40 ms on Linux: no more than
// 25 frames a second and a queue that grows without bound behind them.
void AsyncSocket::sendWithoutDelay() { m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1); }

void AsyncSocket::attach(QTcpSocket* tcp) {
  m_tcp = tcp;
  QObject* context = m_context.get();
  QObject::connect(tcp, &QTcpSocket::connected, context, [this] { didConnect(); });
  QObject::connect(tcp, &QTcpSocket::readyRead, context, [this] { pumpReads(); });
  QObject::connect(tcp, &QTcpSocket::bytesWritten, context, [this](qint64 n) { didWriteBytes(n); });
  // Data that arrived with the peer's end of stream is still readable here,
  // before Qt closes the device: deliver it ahead of the disconnect.
  QObject::connect(tcp, &QTcpSocket::readChannelFinished, context, [this] {
    pumpReads();
    scheduleFinish();
  });
  QObject::connect(tcp, &QTcpSocket::errorOccurred, context, [this](QAbstractSocket::SocketError code) {
    if (!m_error) m_error = std::make_unique<AsyncSocketError>(AsyncSocketError{int(code), m_tcp->errorString()});
    pumpReads();
    scheduleFinish();
  });
  QObject::connect(tcp, &QTcpSocket::disconnected, context, [this] {
    pumpReads();
    scheduleFinish();
  });
}

bool AsyncSocket::canSafelySetDelegate() const { return m_reads.empty() && m_writes.empty(); }

bool AsyncSocket::beginConnect(QString* error) {
  auto refuse = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  if (m_state != State::Idle) return refuse(QStringLiteral("Attempting to connect while connected or used before"));
  if (m_delegate && !m_delegate->onSocketWillConnect(this)) return refuse(QStringLiteral("Attempt to connect was refused by the delegate"));
  m_state = State::Connecting;
  attach(new QTcpSocket);
  return true;
}

bool AsyncSocket::connectToHost(const QString& host, quint16 port, QString* error) {
  if (host.trimmed().isEmpty()) {
    if (error) *error = QStringLiteral("No host to connect to");
    return false;
  }
  if (!beginConnect(error)) return false;
  m_tcp->connectToHost(host.trimmed(), port);
  return true;
}

bool AsyncSocket::connectToAddress(const SocketAddress& address, QString* error) {
  if (address.address.isNull()) {
    if (error) *error = QStringLiteral("No address to connect to");
    return false;
  }
  if (!beginConnect(error)) return false;
  m_tcp->connectToHost(address.address, address.port);
  return true;
}

void AsyncSocket::didConnect() {
  if (m_state != State::Connecting) return;
  m_state = State::Connected;
  sendWithoutDelay();
  handOverWrites();
  if (m_delegate) {
    auto alive = m_alive;
    m_delegate->onSocketDidConnectToHost(this, connectedHost(), connectedPort());
    if (!*alive) return;
  }
  armTimers();
  pumpReads();
}

void AsyncSocket::readDataToLength(quint64 length, double timeout, long tag) {
  if (length == 0 || m_state == State::Closed) return;
  m_reads.push_back(Read{length, tag, timeout});
  if (m_state == State::Connected) {
    armTimers();
    // The bytes may already be buffered; deliver from the event loop, as
    // for any other completion.
    later([this] { pumpReads(); });
  }
}

void AsyncSocket::pumpReads() {
  if (!m_tcp) return;
  auto alive = m_alive;
  while (!m_reads.empty() && m_state != State::Closed) {
    Read read = m_reads.front();
    if (quint64(m_tcp->bytesAvailable()) < read.length) break;
    QByteArray data = m_tcp->read(qint64(read.length));
    m_reads.pop_front();
    m_readTimer->stop();
    if (m_delegate) {
      m_delegate->onSocketDidReadData(this, data, read.tag);
      if (!*alive) return;
    }
  }
  armTimers();
}

void AsyncSocket::writeData(const QByteArray& data, double timeout, long tag) {
  if (data.isEmpty() || m_state == State::Closed) return;
  m_writes.push_back(Write{data, data.size(), tag, timeout});
  ++m_unhanded;
  if (m_state == State::Connected) {
    handOverWrites();
    armTimers();
  }
}

// Writes are handed over in order, so the ones still held are the last
// m_unhanded; a peer that stops reading must not make each write cost more.
void AsyncSocket::handOverWrites() {
  for (size_t i = m_writes.size() - m_unhanded; i < m_writes.size(); ++i) {
    m_tcp->write(m_writes[i].data);
    m_writes[i].data = QByteArray();
  }
  m_unhanded = 0;
  // Qt passes its buffer to the kernel one piece per turn of the event loop;
  // a loop that runs a frame's work between turns would fall behind by
  // several pieces a frame. Everything goes at once, at the next turn, where
  // the completions it reports may do anything.
  if (m_flushScheduled) return;
  m_flushScheduled = true;
  later([this] {
    m_flushScheduled = false;
    if (m_tcp && m_state == State::Connected) m_tcp->flush();
  });
}

void AsyncSocket::didWriteBytes(qint64 count) {
  auto alive = m_alive;
  while (count > 0 && !m_writes.empty()) {
    Write& write = m_writes.front();
    qint64 taken = std::min(count, write.remaining);
    write.remaining -= taken;
    count -= taken;
    if (write.remaining > 0) break;
    long tag = write.tag;
    m_writes.pop_front();
    m_writeTimer->stop();
    if (m_delegate) {
      m_delegate->onSocketDidWriteDataWithTag(this, tag);
      if (!*alive || m_state == State::Closed) return;
    }
  }
  armTimers();
}

void AsyncSocket::armTimers() {
  if (m_state != State::Connected) return;
  auto arm = [](QTimer* timer, double timeout) {
    if (timeout >= 0 && !timer->isActive()) timer->start(int(std::ceil(timeout * 1000.0)));
  };
  if (!m_reads.empty()) arm(m_readTimer, m_reads.front().timeout);
  if (!m_writes.empty()) arm(m_writeTimer, m_writes.front().timeout);
}

// Qt reports the end of a connection through several signals in an order
// that depends on the cause; the delegate hears of it once, afterwards.
void AsyncSocket::scheduleFinish() {
  if (m_finishScheduled || m_state == State::Closed) return;
  m_finishScheduled = true;
  later([this] {
    std::unique_ptr<AsyncSocketError> error = std::move(m_error);
    finish(error.get());
  });
}

void AsyncSocket::close() {
  m_state = State::Closed;
  m_reads.clear();
  m_writes.clear();
  m_unhanded = 0;
  m_readTimer->stop();
  m_writeTimer->stop();
  if (m_tcp) m_tcp->abort();
}

void AsyncSocket::finish(const AsyncSocketError* error) {
  if (m_state == State::Closed) return;
  bool wasActive = m_state != State::Idle;
  close();
  if (!wasActive || !m_delegate) return;
  auto alive = m_alive;
  m_delegate->onSocketWillDisconnectWithError(this, error);
  if (!*alive || !m_delegate) return;
  m_delegate->onSocketDidDisconnect(this);
}

void AsyncSocket::disconnect() {
  if (m_state == State::Closed || m_state == State::Idle) {
    m_state = State::Closed;
    return;
  }
  close();
  later([this] {
    if (m_delegate) m_delegate->onSocketDidDisconnect(this);
  });
}

QString AsyncSocket::connectedHost() const {
  if (!m_tcp || m_state != State::Connected) return QString();
  QHostAddress peer = m_tcp->peerAddress();
  // A v4 peer on a dual-stack socket still shows as its v4 text.
  bool isV4 = false;
  quint32 v4 = peer.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

quint16 AsyncSocket::connectedPort() const { return m_tcp && m_state == State::Connected ? m_tcp->peerPort() : 0; }
QString AsyncSocket::localHost() const { return m_tcp ? m_tcp->localAddress().toString() : QString(); }
quint16 AsyncSocket::localPort() const { return m_tcp ? m_tcp->localPort() : 0; }

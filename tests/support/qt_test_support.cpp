// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt_test_support.h"

#include "Foundation/AsyncSocket.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QtEndian>

#include <cstdlib>

// Lets tests drive Qt code without a running event loop: WaitUntil turns the loop by hand until a
// condition holds, and the socket helpers wait through it. FrameOf and FrameReader are the two
// ends of one format, an 8-byte little-endian length followed by the body, and LoopbackPeer gives
// each accepted connection a reader of its own. The application is created once and keeps
// referring to argc and argv, so these are static; a QT_QPA_PLATFORM that is already set wins over
// offscreen.
void EnsureQtApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "skervalin-test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  new QApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    // Asked once more after the deadline, so a condition met by the last round of events still
    // counts.
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside a running loop processEvents leaves deleteLater() requests pending, so they are sent
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::usleep(200);
  }
  return true;
}

void RunEventsFor(int milliseconds) {
  WaitUntil([] { return false; }, milliseconds);
}

std::unique_ptr<AsyncSocket> ConnectedAsyncSocket(QTcpServer& server, AsyncSocketDelegate* delegate,
                                                  std::unique_ptr<QTcpSocket>* peer) {
  auto socket = std::make_unique<AsyncSocket>(delegate);
  EXPECT_TRUE(socket->connectToHost(server.serverAddress().toString(), server.serverPort()));
  bool connected = WaitUntil([&] { return socket->isConnected() && server.hasPendingConnections(); });
  EXPECT_TRUE(connected) << "no loopback connection";
  if (!connected) return nullptr;
  // The server is the parent of its sockets; clearing that makes *peer the only owner, whichever
  // of the two goes first.
  peer->reset(server.nextPendingConnection());
  (*peer)->setParent(nullptr);
  return socket;
}

QByteArray FrameOf(const QByteArray& body) {
  QByteArray frame(8, '\0');
  qToLittleEndian<quint64>(quint64(body.size()), frame.data());
  return frame + body;
}

void FrameReader::append(const QByteArray& bytes) {
  m_pending += bytes;
  while (m_pending.size() >= 8) {
    quint64 length = qFromLittleEndian<quint64>(m_pending.constData());
    // The body "abc" makes an 11-byte frame: with 10 bytes pending, 2 < 3 leaves them for the next
    // call. Subtracting 8 from the size, not adding it to the length, keeps a huge length from
    // overflowing.
    if (quint64(m_pending.size() - 8) < length) break;
    bodies.push_back(m_pending.mid(8, qsizetype(length)));
    m_pending.remove(0, 8 + qsizetype(length));
  }
}

LoopbackPeer::LoopbackPeer(const QHostAddress& address, quint16 port) {
  QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      socket->setParent(nullptr);
      auto connection = std::make_unique<Connection>();
      // The handlers hold this raw pointer. It stays valid when m_connections grows, because the
      // vector moves only the unique_ptrs.
      Connection* c = connection.get();
      c->socket.reset(socket);
      QObject::connect(socket, &QTcpSocket::readyRead, [c] {
        if (c->socket->readBufferSize() == 0) c->frames.append(c->socket->readAll());
      });
      QObject::connect(socket, &QTcpSocket::disconnected, [c] { c->closedByOtherSide = true; });
      m_connections.push_back(std::move(connection));
    }
  });
  m_server.listen(address, port);
}

void LoopbackPeer::Connection::setReading(bool reading) {
  // Qt stops taking bytes from the kernel once its own buffer is full.
  socket->setReadBufferSize(reading ? 0 : 1);
  // The readyRead handler skipped what was buffered during the pause, so it is fetched here.
  if (reading) frames.append(socket->readAll());
}

bool LoopbackPeer::waitForConnections(size_t count, int milliseconds) {
  return WaitUntil([&] { return m_connections.size() >= count; }, milliseconds);
}

bool LoopbackPeer::waitForFrames(size_t connection, size_t count, int milliseconds) {
  // The size is tested first, so a connection not accepted yet means waiting on, not an index past
  // the end.
  return WaitUntil(
      [&] { return m_connections.size() > connection && m_connections[connection]->frames.bodies.size() >= count; },
      milliseconds);
}

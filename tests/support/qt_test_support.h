// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

// Test helpers for code on the Qt event loop, shared by the module tests.

// Creates the application object once: a QApplication (widgets work too),
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
void EnsureQtApplication();

// Runs the event loop until `done` holds or `milliseconds` pass; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int milliseconds = 5000);
// Runs the event loop for a while, to see that nothing (more) happens.
void RunEventsFor(int milliseconds);

class AsyncSocket;
class AsyncSocketDelegate;
// An AsyncSocket connected to `server` (listening on loopback); the
// accepted end goes to `peer`. Null (with a test failure) if that fails.
std::unique_ptr<AsyncSocket> ConnectedAsyncSocket(QTcpServer& server, AsyncSocketDelegate* delegate,
                                                  std::unique_ptr<QTcpSocket>* peer);

// One frame of the viewer protocol: 8-byte little-endian length, then body.
QByteArray FrameOf(const QByteArray& body);

// Splits a byte stream into frame bodies; keeps an incomplete tail.
class FrameReader {
 public:
  void append(const QByteArray& bytes);
  std::vector<QByteArray> bodies;

 private:
  QByteArray m_pending;
};

// A raw TCP peer that listens on a loopback address and records the bytes
// and frames of every connection it accepts: a viewer stand-in.
class LoopbackPeer {
 public:
  struct Connection {
    std::unique_ptr<QTcpSocket> socket;
    FrameReader frames;
    bool closedByOtherSide = false;
    // A viewer that stops reading: the bytes stay with the kernel, whose
    // buffers fill, and the sender's writes back up.
    void setReading(bool reading);
  };

  explicit LoopbackPeer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
  bool isListening() const { return m_server.isListening(); }
  quint16 port() const { return m_server.serverPort(); }
  QHostAddress address() const { return m_server.serverAddress(); }

  std::vector<std::unique_ptr<Connection>>& connections() { return m_connections; }
  Connection& connection(size_t i) { return *m_connections.at(i); }
  bool waitForConnections(size_t count, int milliseconds = 5000);
  bool waitForFrames(size_t connection, size_t count, int milliseconds = 5000);

 private:
  QTcpServer m_server;
  std::vector<std::unique_ptr<Connection>> m_connections;
};

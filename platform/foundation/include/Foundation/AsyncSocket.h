// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QObject;
class QTcpSocket;
class QTimer;
class AsyncSocket;

// A socket address as a service resolution delivers it.
struct SocketAddress {
  QHostAddress address;
  quint16 port = 0;
  // "127.0.0.1:56182", "[fe80::1%2]:56182"
  QString description() const;
  bool operator==(const SocketAddress&) const = default;
};

struct AsyncSocketError {
  int code = 0;  // QAbstractSocket::SocketError, or kTimeoutError
  QString text;
  static constexpr int kTimeoutError = 1000;
};

// Every callback runs on the thread that created the socket, from its event
// loop, one at a time. A callback may destroy the socket.
class AsyncSocketDelegate {
 public:
  virtual ~AsyncSocketDelegate() = default;
  // Asked before a connection attempt starts; false refuses it.
  virtual bool onSocketWillConnect(AsyncSocket*) { return true; }
  virtual void onSocketDidConnectToHost(AsyncSocket*, const QString& /*host*/, quint16 /*port*/) {}
  virtual void onSocketDidReadData(AsyncSocket*, const QByteArray& /*data*/, long /*tag*/) {}
  virtual void onSocketDidWriteDataWithTag(AsyncSocket*, long /*tag*/) {}
  // The connection (or the attempt) ends for a reason other than a local
  // disconnect: the peer's end of stream, an error, a time-out. `error` may be null.
  virtual void onSocketWillDisconnectWithError(AsyncSocket*, const AsyncSocketError* /*error*/) {}
  // After every end of a connection or attempt, a local disconnect included.
  virtual void onSocketDidDisconnect(AsyncSocket*) {}
};

// A TCP socket driven by the Qt event loop: reads of exactly N bytes and
// writes, each with a caller's tag, done strictly in the order queued.
class AsyncSocket {
 public:
  explicit AsyncSocket(AsyncSocketDelegate* delegate = nullptr);
  // Takes over a connected socket, e.g. one from QTcpServer.
  AsyncSocket(QTcpSocket* connected, AsyncSocketDelegate* delegate);
  ~AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;

  AsyncSocketDelegate* delegate() const { return m_delegate; }
  void setDelegate(AsyncSocketDelegate* delegate) { m_delegate = delegate; }
  // True while no read or write is queued: nothing is under way whose
  // completion the current delegate is waiting for.
  bool canSafelySetDelegate() const;

  // Starts connecting to a host name or numeric address. False when the
  // socket is in use, the host is empty or the delegate refuses.
  bool connectToHost(const QString& host, quint16 port, QString* error = nullptr);
  bool connectToAddress(const SocketAddress& address, QString* error = nullptr);

  // A negative timeout means none. A read of 0 bytes is not queued.
  void readDataToLength(quint64 length, double timeout, long tag);
  // Writes may be queued while connecting; an empty one is not queued.
  void writeData(const QByteArray& data, double timeout, long tag);

  // Closes at once, dropping what is queued; only onSocketDidDisconnect follows.
  void disconnect();

  bool isConnected() const { return m_state == State::Connected; }
  QString connectedHost() const;
  quint16 connectedPort() const;
  QString localHost() const;
  quint16 localPort() const;

  const QString& userData() const { return m_userData; }
  void setUserData(const QString& userData) { m_userData = userData; }

 private:
  enum class State { Idle, Connecting, Connected, Closed };
  struct Read {
    quint64 length;
    long tag;
    double timeout;
  };
  struct Write {
    QByteArray data;  // cleared once handed to Qt's write buffer
    qint64 remaining;
    long tag;
    double timeout;
  };

  void attach(QTcpSocket* tcp);
  void sendWithoutDelay();
  bool beginConnect(QString* error);
  void didConnect();
  void pumpReads();
  void handOverWrites();
  void didWriteBytes(qint64 count);
  void armTimers();
  void later(std::function<void()> call);
  void scheduleFinish();
  void close();
  void finish(const AsyncSocketError* error);

  AsyncSocketDelegate* m_delegate;
  QString m_userData;
  State m_state = State::Idle;
  QTcpSocket* m_tcp = nullptr;           // deleted late: we may be inside its signal
  std::unique_ptr<QObject> m_context;    // receiver of the socket's signals and timers
  QTimer* m_readTimer = nullptr;         // children of m_context
  QTimer* m_writeTimer = nullptr;
  std::deque<Read> m_reads;
  std::deque<Write> m_writes;
  size_t m_unhanded = 0;  // writes at the end of m_writes not yet given to Qt
  bool m_finishScheduled = false;
  bool m_flushScheduled = false;
  std::unique_ptr<AsyncSocketError> m_error;
  std::shared_ptr<bool> m_alive;
};

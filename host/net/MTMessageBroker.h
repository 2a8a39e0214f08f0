// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MTMessage.h"

#include "Foundation/AsyncSocket.h"

#include <deque>
#include <memory>

class MTMessageBroker;

// A broker's delegate implements any of the optional operations below by
// deriving from their interfaces; the broker asks before each call.
class MTMessageBrokerDelegate {
 public:
  virtual ~MTMessageBrokerDelegate() = default;
};

// Called on the socket's thread; the broker may be destroyed only after the call.
class MTMessageBrokerReceiving : public virtual MTMessageBrokerDelegate {
 public:
  virtual void messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& message) = 0;
};

class MTMessageBrokerSending : public virtual MTMessageBrokerDelegate {
 public:
  virtual void messageBrokerDidSendMessage(MTMessageBroker* broker, const std::shared_ptr<const MTMessage>& message) = 0;
};

class MTMessageBrokerDisconnecting : public virtual MTMessageBrokerDelegate {
 public:
  virtual void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker* broker) = 0;
};

// Frames MTMessage records on one connected socket: an 8-byte little-endian
// body length, then the keyed archive. Everything runs on the socket's thread.
class MTMessageBroker final : private AsyncSocketDelegate {
 public:
  // A header announcing more is not read; the connection is closed instead.
  static constexpr quint64 kMaxBodyLength = kNSKeyedArchiveMaxLength;
  static constexpr qsizetype kHeaderLength = 8;
  // A body still incomplete this long after its header is not coming: the
  // connection is closed rather than holding up to kMaxBodyLength for a peer
  // that trickles or stops. Viewers' messages are a few bytes each, so this
  // is generous even for a slow network.
  static constexpr double kBodyTimeout = 30.0;

  // Takes the socket only on success. Fails, leaving the socket as it was,
  // when its delegate cannot be changed safely.
  static std::unique_ptr<MTMessageBroker> initWithSocket(std::unique_ptr<AsyncSocket>& socket);
  // Detaches first, so closing the connection reports nothing to anyone.
  ~MTMessageBroker() override;

  MTMessageBrokerDelegate* delegate() const { return m_delegate; }
  void setDelegate(MTMessageBrokerDelegate* delegate) { m_delegate = delegate; }
  AsyncSocket* socket() const { return m_socket.get(); }

  void sendMessage(const std::shared_ptr<const MTMessage>& message);
  // Messages handed to sendMessage whose body is not completely written.
  const std::deque<std::shared_ptr<const MTMessage>>& messageQueue() const { return m_messageQueue; }
  // The framed bytes of messageQueue: what a peer that stops reading makes us hold.
  uint64_t unsentBytes() const { return m_unsentBytes; }
  // What one message adds to unsentBytes: the length prefix and the archive.
  static uint64_t framedLength(const MTMessage& message) {
    return uint64_t(kHeaderLength) + uint64_t(message.archivedData().size());
  }

  bool isPaused() const { return m_isPaused; }
  void setIsPaused(bool isPaused);
  bool connectionLostUnexpectedly() const { return m_connectionLostUnexpectedly; }

 private:
  enum class Reading { Nothing, Header, Body };
  static constexpr long kHeaderTag = 0;
  static constexpr long kBodyTag = 1;

  explicit MTMessageBroker(std::unique_ptr<AsyncSocket> socket);
  void armHeaderRead();
  void headerArrived(const QByteArray& header);
  void bodyArrived(const QByteArray& body);
  void closeForGood();

  // Socket callbacks.
  void onSocketDidReadData(AsyncSocket*, const QByteArray& data, long tag) override;
  void onSocketDidWriteDataWithTag(AsyncSocket*, long tag) override;
  void onSocketWillDisconnectWithError(AsyncSocket*, const AsyncSocketError* error) override;
  void onSocketDidDisconnect(AsyncSocket*) override;

  std::unique_ptr<AsyncSocket> m_socket;
  bool m_connectionLostUnexpectedly = false;
  MTMessageBrokerDelegate* m_delegate = nullptr;
  std::deque<std::shared_ptr<const MTMessage>> m_messageQueue;
  bool m_isPaused = false;
  uint64_t m_unsentBytes = 0;

  Reading m_reading = Reading::Nothing;  // at most one read is armed
  quint64 m_bodyLength = 0;              // of the body being read
  bool m_lossReported = false;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

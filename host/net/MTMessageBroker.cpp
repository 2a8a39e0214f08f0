// SPDX-License-Identifier: GPL-3.0-or-later
#include "MTMessageBroker.h"

#include "Foundation/NSLog.h"

#include <QtEndian>

std::unique_ptr<MTMessageBroker> MTMessageBroker::initWithSocket(std::unique_ptr<AsyncSocket>& socket) {
  if (!socket || !socket->canSafelySetDelegate()) {
    NSLog("Could not change delegate of socket");
    return nullptr;
  }
  return std::unique_ptr<MTMessageBroker>(new MTMessageBroker(std::move(socket)));
}

MTMessageBroker::MTMessageBroker(std::unique_ptr<AsyncSocket> socket) : m_socket(std::move(socket)) {
  m_socket->setDelegate(this);
  armHeaderRead();
}

MTMessageBroker::~MTMessageBroker() {
  *m_alive = false;
  m_socket->setDelegate(nullptr);
  if (m_socket->isConnected()) m_socket->disconnect();
}

void MTMessageBroker::armHeaderRead() {
  if (m_reading != Reading::Nothing) return;
  m_reading = Reading::Header;
  m_socket->readDataToLength(kHeaderLength, -1.0, kHeaderTag);
}

void MTMessageBroker::setIsPaused(bool isPaused) {
  if (isPaused == m_isPaused) return;
  m_isPaused = isPaused;
  // A read still outstanding re-arms reading itself once delivered.
  if (!isPaused) armHeaderRead();
}

void MTMessageBroker::onSocketDidReadData(AsyncSocket*, const QByteArray& data, long tag) {
  switch (tag) {
    case kHeaderTag:
      headerArrived(data);
      return;
    case kBodyTag:
      bodyArrived(data);
      return;
    default:
      NSLog("Unknown tag in read of socket data %d", int(tag));
      m_reading = Reading::Nothing;
      return;
  }
}

void MTMessageBroker::headerArrived(const QByteArray& header) {
  quint64 length = qFromLittleEndian<quint64>(header.constData());
  m_reading = Reading::Nothing;
  if (length > kMaxBodyLength) {
    NSLog("Message body of %llu bytes exceeds %llu; closing the connection", (unsigned long long)length,
          (unsigned long long)kMaxBodyLength);
    closeForGood();
    return;
  }
  if (length == 0) {
    // No sender produces an empty archive; skip the frame, keep reading.
    if (!m_isPaused) armHeaderRead();
    return;
  }
  m_reading = Reading::Body;
  m_bodyLength = length;
  m_socket->readDataToLength(length, kBodyTimeout, kBodyTag);
}

void MTMessageBroker::bodyArrived(const QByteArray& body) {
  m_reading = Reading::Nothing;
  if (auto* receiver = dynamic_cast<MTMessageBrokerReceiving*>(m_delegate)) {
    QString error;
    std::shared_ptr<MTMessage> message = MTMessage::unarchive(body, &error);
    if (message) {
      auto alive = m_alive;
      receiver->messageBrokerDidReceiveMessage(this, message);
      if (!*alive) return;
    } else {
      NSLog("Dropped a message that does not decode: %s", qPrintable(error));
    }
  }
  if (!m_isPaused) armHeaderRead();
}

// Closing on our own initiative is still a loss the owner must hear about.
void MTMessageBroker::closeForGood() {
  m_connectionLostUnexpectedly = true;
  m_socket->disconnect();
}

void MTMessageBroker::sendMessage(const std::shared_ptr<const MTMessage>& message) {
  m_messageQueue.push_back(message);
  const QByteArray& body = message->archivedData();
  m_unsentBytes += framedLength(*message);
  // The prefix is its own buffer: the body is never copied to sit behind it.
  QByteArray header(kHeaderLength, '\0');
  qToLittleEndian<quint64>(quint64(body.size()), header.data());
  m_socket->writeData(header, -1.0, kHeaderTag);
  m_socket->writeData(body, -1.0, kBodyTag);
}

void MTMessageBroker::onSocketDidWriteDataWithTag(AsyncSocket*, long tag) {
  if (tag != kBodyTag || m_messageQueue.empty()) return;
  std::shared_ptr<const MTMessage> sent = std::move(m_messageQueue.front());
  m_messageQueue.pop_front();
  m_unsentBytes -= framedLength(*sent);
  if (auto* sending = dynamic_cast<MTMessageBrokerSending*>(m_delegate)) sending->messageBrokerDidSendMessage(this, sent);
}

void MTMessageBroker::onSocketWillDisconnectWithError(AsyncSocket*, const AsyncSocketError* error) {
  m_connectionLostUnexpectedly = true;
  if (error && error->code == AsyncSocketError::kTimeoutError && m_reading == Reading::Body)
    NSLog("Message body of %llu bytes from %s not complete after %.0f s; closing the connection",
          (unsigned long long)m_bodyLength, qPrintable(m_socket->userData()), kBodyTimeout);
}

void MTMessageBroker::onSocketDidDisconnect(AsyncSocket*) {
  m_reading = Reading::Nothing;
  if (!m_connectionLostUnexpectedly || m_lossReported) return;
  m_lossReported = true;
  if (auto* disconnecting = dynamic_cast<MTMessageBrokerDisconnecting*>(m_delegate))
    disconnecting->messageBrokerDidDisconnectUnexpectedly(this);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The message broker's reader on any byte stream a peer may send: length
// prefixes and bodies through a real socket, until the peer's end of stream.
// The broker must deliver exactly what a plain reading of the frames gives
// (so it never stops reading while the connection is open), report the
// connection lost once, and every message it delivers must survive the way
// back out unchanged.
#include "MTMessageBroker.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QtEndian>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Delivered {
  int32_t tag;
  std::optional<QByteArray> data;
  bool operator==(const Delivered&) const = default;
};

// Every whole frame up to the first length over the bound, in order; empty
// frames and bodies that do not decode are skipped.
std::vector<Delivered> Expected(const uint8_t* data, size_t size) {
  std::vector<Delivered> expected;
  size_t at = 0;
  while (size - at >= 8) {
    quint64 length = qFromLittleEndian<quint64>(data + at);
    at += 8;
    if (length > MTMessageBroker::kMaxBodyLength || length > size - at) break;
    QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data + at), qsizetype(length));
    at += length;
    if (length == 0) continue;
    if (std::shared_ptr<MTMessage> message = MTMessage::unarchive(body, nullptr))
      expected.push_back({message->tag(), message->dataContent()});
  }
  return expected;
}

struct Delegate final : MTMessageBrokerReceiving, MTMessageBrokerDisconnecting {
  bool disconnected = false;
  std::vector<Delivered> delivered;
  void messageBrokerDidReceiveMessage(MTMessageBroker*, const std::shared_ptr<MTMessage>& message) override {
    if (disconnected) abort();
    delivered.push_back({message->tag(), message->dataContent()});
    MTMessage copy(message->tag(), message->dataContent());
    std::shared_ptr<MTMessage> again = MTMessage::unarchive(copy.archivedData(), nullptr);
    if (!again || again->tag() != message->tag() || again->dataContent() != message->dataContent()) abort();
  }
  void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker*) override {
    if (disconnected) abort();  // reported once only
    disconnected = true;
  }
};

void RunEventsOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static int argc = 1;
  static char name[] = "fuzz_broker_reader";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A socket pair stands in for the TCP connection: the same stream
  // socket calls without the cost of a loopback handshake per input.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) abort();
  auto* tcp = new QTcpSocket;
  if (!tcp->setSocketDescriptor(fds[0])) abort();
  Delegate delegate;
  {
    auto socket = std::make_unique<AsyncSocket>(tcp, nullptr);
    std::unique_ptr<MTMessageBroker> broker = MTMessageBroker::initWithSocket(socket);
    if (!broker) abort();
    broker->setDelegate(&delegate);
    size_t written = 0;
    bool ended = false;
    while (!delegate.disconnected) {
      if (written < size) {
        ssize_t n = send(fds[1], data + written, size - written, MSG_NOSIGNAL);
        if (n > 0) written += size_t(n);
        else if (errno != EAGAIN) written = size;  // the broker has closed its end
      } else if (!ended) {
        shutdown(fds[1], SHUT_WR);
        ended = true;
      }
      RunEventsOnce();
    }
  }
  close(fds[1]);
  RunEventsOnce();
  if (delegate.delivered != Expected(data, size)) abort();
  return 0;
}

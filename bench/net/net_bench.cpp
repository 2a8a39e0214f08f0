// SPDX-License-Identifier: GPL-3.0-or-later
// One 500 kB frame message to 1, 4 and 16 loopback viewers: archive, frame
// and send through the brokers (as NetController::sendData does), against a
// plain write(2) of the same frame bytes to each viewer.
//
// Reported per frame: real time, and "copied/sent" = bytes copied in user
// space (memcpy/memmove, counted) plus the kernel's copy into the socket,
// per byte that goes onto the wire.
#include "MTMessageBroker.h"
#include "MTMessageTags.h"

#include "copy_counter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QtEndian>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrameBytes = 500 * 1000;

// The encoded frame as the frame loop holds it: bytes in its own buffer.
const std::vector<char>& EncodedFrame() {
  static std::vector<char> frame = [] {
    std::vector<char> bytes(kFrameBytes);
    std::mt19937 random(7);
    for (char& b : bytes) b = char(random());
    return bytes;
  }();
  return frame;
}

// N viewers on loopback: each accepted connection is drained by a thread.
class Viewers {
 public:
  explicit Viewers(int count) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_listener, count);
    m_count = count;
  }
  ~Viewers() {
    for (std::thread& t : m_readers) t.join();
    close(m_listener);
  }
  quint16 port() const { return m_port; }

  // Accepts the connections made so far and starts draining them.
  void acceptAll() {
    for (int i = 0; i < m_count; ++i) {
      int fd = accept(m_listener, nullptr, nullptr);
      m_readers.emplace_back([this, fd] {
        std::vector<char> buffer(1 << 20);
        for (;;) {
          ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
          if (n <= 0) break;
          m_received += size_t(n);
        }
        close(fd);
      });
    }
  }
  size_t received() const { return m_received.load(); }

 private:
  int m_listener = -1;
  quint16 m_port = 0;
  int m_count = 0;
  std::vector<std::thread> m_readers;
  std::atomic<size_t> m_received{0};
};

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "net_bench";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

void BM_BrokerSendFrame(benchmark::State& state) {
  EnsureApplication();
  const int viewerCount = int(state.range(0));
  auto viewers = std::make_unique<Viewers>(viewerCount);
  std::vector<std::unique_ptr<MTMessageBroker>> brokers;
  for (int i = 0; i < viewerCount; ++i) {
    auto socket = std::make_unique<AsyncSocket>();
    socket->connectToHost("127.0.0.1", viewers->port());
    while (!socket->isConnected()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    brokers.push_back(MTMessageBroker::initWithSocket(socket));
  }
  viewers->acceptAll();

  const std::vector<char>& frame = EncodedFrame();
  size_t copied = 0, sent = 0;
  for (auto _ : state) {
    StartCountingCopies();
    auto message = std::make_shared<const MTMessage>(TagSample, QByteArray(frame.data(), qsizetype(frame.size())));
    for (auto& broker : brokers) broker->sendMessage(message);
    // Done when every body has gone to the kernel, as a blocking write is.
    auto pending = [&] {
      for (auto& broker : brokers)
        if (!broker->messageQueue().empty()) return true;
      return false;
    };
    while (pending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    copied += StopCountingCopies();
    sent += size_t(viewerCount) * size_t(8 + message->archivedData().size());
  }
  state.counters["copied/sent"] = double(copied + sent) / double(sent);
  state.SetBytesProcessed(int64_t(sent));
  brokers.clear();
  QCoreApplication::processEvents();
  viewers.reset();
}

void BM_PlainWriteFrame(benchmark::State& state) {
  EnsureApplication();
  const int viewerCount = int(state.range(0));
  Viewers viewers(viewerCount);
  std::vector<int> fds;
  for (int i = 0; i < viewerCount; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(viewers.port());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fds.push_back(fd);
  }
  viewers.acceptAll();

  // The same bytes the brokers put on the wire, ready made.
  QByteArray body = MTMessage(TagSample, QByteArray(EncodedFrame().data(), kFrameBytes)).archivedData();
  QByteArray wire(8, '\0');
  qToLittleEndian<quint64>(quint64(body.size()), wire.data());
  wire += body;
  size_t copied = 0, sent = 0;
  for (auto _ : state) {
    StartCountingCopies();
    for (int fd : fds) {
      for (qsizetype at = 0; at < wire.size();) {
        ssize_t n = write(fd, wire.constData() + at, size_t(wire.size() - at));
        if (n <= 0) break;
        at += n;
      }
    }
    copied += StopCountingCopies();
    sent += size_t(viewerCount) * size_t(wire.size());
  }
  state.counters["copied/sent"] = double(copied + sent) / double(sent);
  state.SetBytesProcessed(int64_t(sent));
  for (int fd : fds) close(fd);
}

// The archiving pass alone (one per frame, however many viewers).
void BM_ArchiveFrame(benchmark::State& state) {
  const std::vector<char>& frame = EncodedFrame();
  for (auto _ : state) {
    MTMessage message(TagSample, QByteArray(frame.data(), qsizetype(frame.size())));
    benchmark::DoNotOptimize(message.archivedData().size());
  }
}

}  // namespace

BENCHMARK(BM_ArchiveFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BrokerSendFrame)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWriteFrame)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
  // Frame-sized buffers are freed and made again every frame. With glibc's
  // defaults they may go back to the kernel each time, and first-touch page
  // faults then cost more than everything measured here, depending on the
  // order the benchmarks run in. Keeping freed memory makes the runs
  // comparable; pass --allocator-defaults to see the other case.
  bool defaults = false;
  for (int i = 1; i < argc; ++i) defaults |= std::string(argv[i]) == "--allocator-defaults";
  if (!defaults) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]) != "--allocator-defaults") rest.push_back(argv[i]);
  int restCount = int(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

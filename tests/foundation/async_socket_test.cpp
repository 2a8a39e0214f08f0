// SPDX-License-Identifier: GPL-3.0-or-later
// The asynchronous socket against a real peer on loopback.
#include "Foundation/AsyncSocket.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>
#include <vector>

namespace {

// Records every callback as a line of text, in order.
struct Recorder : AsyncSocketDelegate {
  std::vector<std::string> events;
  std::vector<std::pair<QByteArray, long>> reads;
  // Returned from onSocketWillConnect(); false is the delegate's veto, which the refused-connect
  // test expects to stop the attempt before the server sees anything.
  bool allowConnect = true;
  std::function<void(AsyncSocket*)> onRead;

  bool onSocketWillConnect(AsyncSocket*) override {
    events.push_back("willConnect");
    return allowConnect;
  }
  void onSocketDidConnectToHost(AsyncSocket*, const QString& host, quint16) override {
    events.push_back("didConnect " + host.toStdString());
  }
  void onSocketDidReadData(AsyncSocket* socket, const QByteArray& data, long tag) override {
    events.push_back("didRead " + std::to_string(tag));
    reads.emplace_back(data, tag);
    // Runs last, after the read is recorded and with no later use of the socket, because the hook
    // may destroy the socket it was called for.
    if (onRead) onRead(socket);
  }
  void onSocketDidWriteDataWithTag(AsyncSocket*, long tag) override { events.push_back("didWrite " + std::to_string(tag)); }
  void onSocketWillDisconnectWithError(AsyncSocket*, const AsyncSocketError* error) override {
    events.push_back(std::string("willDisconnect ") + (error ? "error" : "none"));
    // Keeps three outcomes apart: 0 means this callback has not run, -1 means it ran without an
    // error, and other values are the reported code.
    lastErrorCode = error ? error->code : -1;
  }
  void onSocketDidDisconnect(AsyncSocket*) override { events.push_back("didDisconnect"); }
  // Matches the whole string, tag included, so counting "didWrite 1" does not pick up "didWrite
  // 12".
  int count(const std::string& event) const { return int(std::count(events.begin(), events.end(), event)); }
  int lastErrorCode = 0;
};

class AsyncSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    // Port 0 lets the system choose a free port, so tests read it back with serverPort(). A fatal
    // failure here makes the framework skip the test body.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  }

  // A socket connected to `peer`.
  std::unique_ptr<AsyncSocket> connected() { return ConnectedAsyncSocket(server, &recorder, &peer); }

  // Returns once the peer's own buffer is empty. The bytes are then with the kernel, not
  // necessarily read by the socket under test, so callers still wait for the delegate's events.
  void peerWrite(const QByteArray& bytes) {
    peer->write(bytes);
    peer->flush();
    WaitUntil([&] { return peer->bytesToWrite() == 0; });
  }

  // Declared before peer so that it is destroyed after it. A QTcpServer is the parent of the
  // connections it hands out and would otherwise delete a socket that peer still owns.
  QTcpServer server;
  std::unique_ptr<QTcpSocket> peer;
  Recorder recorder;
};

}  // namespace

TEST_F(AsyncSocketTest, ReadsExactLengthsInOrderHoweverTheBytesArrive) {
  const QByteArray stream = "abcdefghij";
  // Chunks of 1 split every read longer than one byte. Chunks of 3 arrive as abc, def, ghi, j, so
  // the 5-byte read needs "def" plus "gh" and must leave "i" for the last read. A chunk of 10 can
  // satisfy all three reads at once.
  for (int chunk : {1, 3, 10}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
    // Clears the log for this chunk size. The previous iteration's socket has already gone out of
    // scope, so it cannot add events to the new log.
    recorder = Recorder();
    auto socket = connected();
    socket->readDataToLength(3, -1, 1);
    socket->readDataToLength(5, -1, 2);
    socket->readDataToLength(2, -1, 3);
    for (int at = 0; at < stream.size(); at += chunk) {
      peerWrite(stream.mid(at, chunk));
      // Turns the event loop between chunks, giving the socket a chance to see each one as a
      // separate arrival rather than one merged block.
      RunEventsFor(5);
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.reads.size() == 3; }));
    EXPECT_EQ(recorder.reads[0], std::make_pair(QByteArray("abc"), 1L));
    EXPECT_EQ(recorder.reads[1], std::make_pair(QByteArray("defgh"), 2L));
    EXPECT_EQ(recorder.reads[2], std::make_pair(QByteArray("ij"), 3L));
  }
}

TEST_F(AsyncSocketTest, WritesQueuedWhileConnectingGoOutInOrderWithTheirTags) {
  auto socket = std::make_unique<AsyncSocket>(&recorder);
  ASSERT_TRUE(socket->connectToHost("localhost", server.serverPort()));
  // At 2 MiB the middle write is far longer than its neighbours, so a "tail" that overtook it
  // would land visibly inside the run of x.
  QByteArray big(2 * 1024 * 1024, 'x');
  // All three writes are queued before the event loop has turned, while the connection is still
  // being made; none may be dropped or sent out of order.
  socket->writeData("head", -1, 10);
  socket->writeData(big, -1, 11);
  socket->writeData("tail", -1, 12);
  ASSERT_TRUE(WaitUntil([&] { return server.hasPendingConnections(); }));
  peer.reset(server.nextPendingConnection());
  QByteArray received;
  ASSERT_TRUE(WaitUntil([&] {
    received += peer->readAll();
    // The 8 is "head" plus "tail", four bytes each. The test is for equality, so surplus bytes
    // also fail, by running into the ten second limit.
    return received.size() == big.size() + 8;
  }, 10000));
  EXPECT_EQ(received, "head" + big + "tail");
  ASSERT_TRUE(WaitUntil([&] { return recorder.count("didWrite 12") == 1; }));
  std::vector<std::string> writes;
  for (const auto& e : recorder.events)
    if (e.rfind("didWrite", 0) == 0) writes.push_back(e);
  EXPECT_EQ(writes, (std::vector<std::string>{"didWrite 10", "didWrite 11", "didWrite 12"}));
  EXPECT_EQ(recorder.events.front(), "willConnect");
  // The connection was asked for by the name "localhost", yet the callback is expected to carry
  // the numeric address.
  EXPECT_EQ(recorder.events[1], "didConnect 127.0.0.1");
}

TEST_F(AsyncSocketTest, ReportsConnectedPeerAsNumericAddress) {
  auto socket = connected();
  EXPECT_EQ(socket->connectedHost(), "127.0.0.1");
  EXPECT_EQ(socket->connectedPort(), server.serverPort());
}

TEST_F(AsyncSocketTest, DeliversWhatArrivedBeforeThePeerClosedThenReportsOnce) {
  auto socket = connected();
  socket->readDataToLength(4, -1, 1);
  // Seven bytes are sent: "1234" completes the first read, and "567" leaves this one seven short
  // when the peer closes.
  socket->readDataToLength(10, -1, 2);  // never complete
  peer->write("1234567");
  peer->flush();
  peer->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return recorder.count("didDisconnect") == 1; }));
  // Keeps the loop running after the disconnect so that a repeated report would show up in the log
  // before the checks.
  RunEventsFor(50);
  EXPECT_EQ(recorder.reads.size(), 1u);
  std::vector<std::string> tail(recorder.events.end() - 3, recorder.events.end());
  // A close by the peer counts as an error here, unlike a local disconnect. The order matters too:
  // data first, then the error, then the final notice.
  EXPECT_EQ(tail, (std::vector<std::string>{"didRead 1", "willDisconnect error", "didDisconnect"}));
  EXPECT_FALSE(socket->isConnected());
}

TEST_F(AsyncSocketTest, LocalDisconnectReportsOnlyDidDisconnect) {
  auto socket = connected();
  socket->readDataToLength(4, -1, 1);
  bool peerClosed = false;
  QObject::connect(peer.get(), &QTcpSocket::disconnected, [&] { peerClosed = true; });
  socket->disconnect();
  // Waits for both ends, since the peer learns of the close separately from the local delegate.
  ASSERT_TRUE(WaitUntil([&] { return peerClosed && recorder.count("didDisconnect") == 1; }));
  RunEventsFor(50);
  EXPECT_EQ(recorder.count("willDisconnect error"), 0);
  EXPECT_EQ(recorder.count("willDisconnect none"), 0);
  EXPECT_EQ(recorder.count("didDisconnect"), 1);
}

TEST_F(AsyncSocketTest, FailedConnectionReportsErrorAndDisconnectButNeverConnects) {
  // Read before close(), because a server that is not listening reports port 0. A port that was
  // just released is very likely to refuse the connection.
  quint16 closedPort = server.serverPort();
  server.close();
  AsyncSocket socket(&recorder);
  // Starting the attempt succeeds even though nobody is listening; the refusal arrives later
  // through the delegate.
  ASSERT_TRUE(socket.connectToHost("127.0.0.1", closedPort));
  ASSERT_TRUE(WaitUntil([&] { return recorder.count("didDisconnect") == 1; }));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"willConnect", "willDisconnect error", "didDisconnect"}));
  EXPECT_EQ(recorder.lastErrorCode, int(QAbstractSocket::ConnectionRefusedError));
}

TEST_F(AsyncSocketTest, RefusedOrImpossibleConnectAttemptsAreNotStarted) {
  recorder.allowConnect = false;
  AsyncSocket refused(&recorder);
  QString error;
  EXPECT_FALSE(refused.connectToHost("127.0.0.1", server.serverPort(), &error));
  EXPECT_FALSE(error.isEmpty());
  AsyncSocket empty(&recorder);
  EXPECT_FALSE(empty.connectToHost("  ", server.serverPort()));
  EXPECT_FALSE(empty.connectToAddress(SocketAddress{}));
  // Gives a connection that was started by mistake time to reach the server, so the next check
  // means something.
  RunEventsFor(100);
  EXPECT_FALSE(server.hasPendingConnections());
  // An attempt that never began must not be reported as ended.
  EXPECT_EQ(recorder.count("didDisconnect"), 0);

  recorder.allowConnect = true;
  auto socket = connected();
  EXPECT_FALSE(socket->connectToHost("127.0.0.1", server.serverPort())) << "a socket connects once";
}

TEST_F(AsyncSocketTest, DelegateCanChangeSafelyOnlyWhileNothingIsQueued) {
  auto socket = connected();
  EXPECT_TRUE(socket->canSafelySetDelegate());
  // A zero-length read leaves nothing pending, so the delegate may still be changed right after
  // it.
  socket->readDataToLength(0, -1, 1);  // not queued
  EXPECT_TRUE(socket->canSafelySetDelegate());
  socket->readDataToLength(1, -1, 1);
  EXPECT_FALSE(socket->canSafelySetDelegate());
  peerWrite("x");
  ASSERT_TRUE(WaitUntil([&] { return recorder.reads.size() == 1; }));
  EXPECT_TRUE(socket->canSafelySetDelegate());
  socket->writeData("y", -1, 1);
  EXPECT_FALSE(socket->canSafelySetDelegate());
  // The write leaves the queue as the event loop turns, and the answer must then return to true
  // without further calls.
  ASSERT_TRUE(WaitUntil([&] { return socket->canSafelySetDelegate(); }));
}

TEST_F(AsyncSocketTest, ReadTimeoutClosesTheConnection) {
  auto socket = connected();
  // The peer stays silent, so the timeout is what ends this connection; the other tests pass -1 in
  // this place.
  socket->readDataToLength(4, 0.1, 1);
  ASSERT_TRUE(WaitUntil([&] { return recorder.count("didDisconnect") == 1; }, 3000));
  EXPECT_EQ(recorder.lastErrorCode, AsyncSocketError::kTimeoutError);
}

TEST_F(AsyncSocketTest, DelegateMayDestroyTheSocketInsideACallback) {
  auto socket = connected();
  socket->readDataToLength(1, -1, 1);
  socket->readDataToLength(1, -1, 2);
  // Destroys the socket while its own callback is still on the stack. The second read is queued
  // and its byte "b" was sent along with "a", so any continued delivery would be recorded.
  recorder.onRead = [&](AsyncSocket*) { socket.reset(); };
  peerWrite("ab");
  ASSERT_TRUE(WaitUntil([&] { return !socket; }));
  RunEventsFor(50);
  EXPECT_EQ(recorder.reads.size(), 1u);
  // Destruction is silent: the delegate hears nothing about a socket it has deleted itself.
  EXPECT_EQ(recorder.count("didDisconnect"), 0);
}

TEST_F(AsyncSocketTest, AdoptsAnAcceptedConnection) {
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(WaitUntil([&] { return server.hasPendingConnections(); }));
  AsyncSocket adopted(server.nextPendingConnection(), &recorder);
  // An accepted connection is usable at once, with no connect call and no waiting for a callback.
  EXPECT_TRUE(adopted.isConnected());
  client.write("hello");
  adopted.readDataToLength(5, -1, 9);
  ASSERT_TRUE(WaitUntil([&] { return recorder.reads.size() == 1; }));
  EXPECT_EQ(recorder.reads[0].first, "hello");
}

// A program whose event loop turns once per frame of work (the host's frame
// loop) must still get a frame's several writes out in that one turn.
TEST_F(AsyncSocketTest, EverythingWrittenLeavesAtTheNextTurnOfTheEventLoop) {
  auto socket = connected();
  RunEventsFor(20);
  QByteArray expected;
  for (char piece : {'a', 'b', 'c', 'd'}) {
    const QByteArray bytes(20000, piece);  // each beyond what Qt keeps in one buffer block
    // The character doubles as the tag, so the four writes carry 97 to 100.
    socket->writeData(bytes, -1, piece);
    expected += bytes;
  }
  // A single pass for all 80000 bytes. Turning the loop again would hide a writer that sends one
  // queued piece per turn.
  QCoreApplication::processEvents();
  // Read without turning the writer's event loop again.
  QByteArray received;
  while (received.size() < expected.size() && peer->waitForReadyRead(2000)) received += peer->readAll();
  // Comparing the sizes first shows how much went missing without having to read two 80000-byte
  // strings.
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_EQ(received, expected);
}

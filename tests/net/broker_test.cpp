// SPDX-License-Identifier: GPL-3.0-or-later
// MTMessageBroker over real TCP on loopback, against a raw peer.
#include "MTMessageBroker.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// Drives a message broker over loopback TCP with a raw socket at the other end, so a test decides
// which bytes the broker sees and in what pieces. brokerTo connects a pair through the fixture's
// server and gives the broker one end, FrameFor builds the bytes the peer writes, and FullDelegate
// logs what the broker reports. Everything arrives through the Qt event loop, so the tests wait
// with WaitUntil or RunEventsFor before they compare. Messages are compared as a tag and an
// optional payload, which keeps an absent payload apart from an empty one.
struct Received {
  int32_t tag;
  std::optional<QByteArray> data;
  bool operator==(const Received&) const = default;
};

// Takes all three delegate roles. Both vectors grow in callback order, so comparing a whole vector
// checks the order of messages as well as their content.
struct FullDelegate : MTMessageBrokerReceiving, MTMessageBrokerSending, MTMessageBrokerDisconnecting {
  std::vector<Received> received;
  std::vector<int32_t> sent;
  int disconnects = 0;
  // Runs after the message is recorded, and nothing of the broker is used after it, so a hook may
  // destroy the broker and still find the message in received.
  std::function<void(MTMessageBroker*)> onReceive;
  void messageBrokerDidReceiveMessage(MTMessageBroker* broker, const std::shared_ptr<MTMessage>& m) override {
    received.push_back({m->tag(), m->dataContent()});
    if (onReceive) onReceive(broker);
  }
  void messageBrokerDidSendMessage(MTMessageBroker*, const std::shared_ptr<const MTMessage>& m) override {
    sent.push_back(m->tag());
  }
  void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker*) override { ++disconnects; }
};

// Lacks the receiving role, so the broker has nobody to hand a body to, but disconnects are still
// counted.
struct DisconnectOnlyDelegate : MTMessageBrokerDisconnecting {
  int disconnects = 0;
  void messageBrokerDidDisconnectUnexpectedly(MTMessageBroker*) override { ++disconnects; }
};

QByteArray FrameFor(int32_t tag, std::optional<QByteArray> data) {
  return FrameOf(MTMessage(tag, std::move(data)).archivedData());
}

class BrokerTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    // Port 0 lets the system choose a free port, so test processes running side by side do not
    // collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  }

  // A broker on a connected socket; its peer is a raw socket.
  std::unique_ptr<MTMessageBroker> brokerTo(std::unique_ptr<QTcpSocket>* peer, MTMessageBrokerDelegate* delegate) {
    auto socket = ConnectedAsyncSocket(server, nullptr, peer);
    if (!socket) return nullptr;
    // The socket pointer is passed by reference: a broker that accepts it takes it over, while a
    // refused socket stays in this local and goes with it.
    auto broker = MTMessageBroker::initWithSocket(socket);
    EXPECT_NE(broker, nullptr);
    if (broker) broker->setDelegate(delegate);
    return broker;
  }

  static void write(QTcpSocket* peer, const QByteArray& bytes) {
    peer->write(bytes);
    // Zero means that the bytes have left Qt's buffer for the kernel, not that the broker has read
    // them, so callers still wait for the effect they expect.
    WaitUntil([&] { return peer->bytesToWrite() == 0; });
  }

  QTcpServer server;
  std::unique_ptr<QTcpSocket> peer;
  // Brokers are locals of the tests and are gone before the fixture's members, so the raw delegate
  // pointer given to them stays valid for their whole life.
  FullDelegate delegate;
};

}  // namespace

TEST_F(BrokerTest, FramesArriveWholeAndInOrderHoweverTheyAreSegmented) {
  const std::vector<Received> messages = {{1, QByteArray("one")}, {2, std::nullopt}, {3, QByteArray(5000, 'z')}};
  QByteArray stream;
  for (const Received& m : messages) stream += FrameFor(m.tag, m.data);
  // Pieces of 1 and 7 bytes split even the 8-byte length prefix, 4096 cannot hold the 5000-byte
  // payload, and the last size puts all three frames into a single write.
  for (int chunk : {1, 7, 64, 4096, int(stream.size())}) {
    SCOPED_TRACE(testing::Message() << "segments of " << chunk << " bytes");
    // Each round uses a new connection, and the log has to start empty or the size check below
    // would count messages of the round before.
    delegate = FullDelegate();
    auto broker = brokerTo(&peer, &delegate);
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      peer->write(stream.mid(at, chunk));
      // Without the flush Qt could gather several pieces into one write, and without running
      // events the broker would get no chance to act on a partial frame.
      peer->flush();
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == messages.size(); }));
    EXPECT_EQ(delegate.received, messages);
  }
}

TEST_F(BrokerTest, SendsLengthPrefixedArchivesAndReportsEachSentBody) {
  auto broker = brokerTo(&peer, &delegate);
  FrameReader frames;
  QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] { frames.append(peer->readAll()); });
  auto absent = std::make_shared<const MTMessage>(5, std::nullopt);
  auto empty = std::make_shared<const MTMessage>(6, QByteArray(""));
  auto big = std::make_shared<const MTMessage>(7, QByteArray(600000, 'q'));
  broker->sendMessage(absent);
  broker->sendMessage(empty);
  broker->sendMessage(big);
  // No events have run since the first send, so all three messages are still queued.
  EXPECT_EQ(broker->messageQueue().size(), 3u);
  // Both conditions are needed: the peer can hold all three frames before the broker has reported
  // the last one as sent, and the other way round.
  ASSERT_TRUE(WaitUntil([&] { return frames.bodies.size() == 3 && delegate.sent.size() == 3; }));
  EXPECT_EQ(delegate.sent, (std::vector<int32_t>{5, 6, 7}));
  EXPECT_TRUE(broker->messageQueue().empty());
  std::vector<Received> decoded;
  for (const QByteArray& body : frames.bodies) {
    auto message = MTMessage::unarchive(body, nullptr);
    ASSERT_NE(message, nullptr);
    decoded.push_back({message->tag(), message->dataContent()});
  }
  EXPECT_EQ(decoded, (std::vector<Received>{{5, std::nullopt}, {6, QByteArray("")}, {7, QByteArray(600000, 'q')}}));
}

TEST_F(BrokerTest, AbsentAndEmptyPayloadsStayDistinctBetweenTwoBrokers) {
  auto ours = brokerTo(&peer, &delegate);
  // Declared before the broker that points to it, so it is destroyed after that broker.
  FullDelegate theirsLog;
  // release() empties the fixture's pointer, so the raw socket now under the second broker is not
  // deleted again with the fixture.
  auto theirSocket = std::make_unique<AsyncSocket>(peer.release(), nullptr);
  auto theirs = MTMessageBroker::initWithSocket(theirSocket);
  ASSERT_NE(theirs, nullptr);
  theirs->setDelegate(&theirsLog);
  theirs->sendMessage(std::make_shared<const MTMessage>(1, std::nullopt));
  // A null QByteArray inside the optional is still a payload: it has to arrive as present and
  // empty, while the nullopt sent before it arrives as absent.
  theirs->sendMessage(std::make_shared<const MTMessage>(2, QByteArray()));
  ours->sendMessage(std::make_shared<const MTMessage>(3, QByteArray("back")));
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 2 && theirsLog.received.size() == 1; }));
  EXPECT_EQ(delegate.received[0], (Received{1, std::nullopt}));
  ASSERT_TRUE(delegate.received[1].data.has_value());
  EXPECT_TRUE(delegate.received[1].data->isEmpty());
  EXPECT_EQ(theirsLog.received[0], (Received{3, QByteArray("back")}));
}

TEST_F(BrokerTest, WithoutAReceiverBodiesAreSkippedUndecodedAndReadingGoesOn) {
  DisconnectOnlyDelegate skipper;
  auto broker = brokerTo(&peer, &skipper);
  testing::internal::CaptureStderr();
  // The first body cannot be decoded, so a broker that tried would leave a line in the log. The
  // other two are well formed and have to be skipped just the same.
  write(peer.get(), FrameOf("not an archive") + FrameFor(1, QByteArray("a")) + FrameFor(2, std::nullopt));
  // There is no callback to wait for when bodies are skipped, so the broker simply gets time to
  // work through them.
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("does not decode"), std::string::npos) << "a skipped body is never decoded";
  // Reading went on: the next frame reaches a delegate that receives.
  broker->setDelegate(&delegate);
  write(peer.get(), FrameFor(3, QByteArray("c")));
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 1; }));
  // Tag 3 comes first: messages 1 and 2 were not kept for a later delegate, and skipping them left
  // the reader at the start of a frame.
  EXPECT_EQ(delegate.received[0], (Received{3, QByteArray("c")}));
  EXPECT_EQ(skipper.disconnects, 0);
}

TEST_F(BrokerTest, DestroyingAConnectedBrokerClosesWithoutReporting) {
  auto broker = brokerTo(&peer, &delegate);
  bool peerSawClose = false;
  QObject::connect(peer.get(), &QTcpSocket::disconnected, [&] { peerSawClose = true; });
  broker.reset();
  ASSERT_TRUE(WaitUntil([&] { return peerSawClose; }));
  // Leaves time for a late report, since a check right after the close could pass too early.
  RunEventsFor(50);
  EXPECT_EQ(delegate.disconnects, 0);
}

TEST_F(BrokerTest, PeerClosingIsReportedExactlyOnceAfterWhatItSent) {
  auto broker = brokerTo(&peer, &delegate);
  peer->write(FrameFor(1, QByteArray("last words")));
  // Qt sends what is still buffered before it closes, so the frame goes out ahead of the end of
  // the stream.
  peer->disconnectFromHost();
  ASSERT_TRUE(WaitUntil([&] { return delegate.disconnects == 1; }));
  // The wait above ends at the first report; a second one would show up during this time.
  RunEventsFor(100);
  EXPECT_EQ(delegate.disconnects, 1);
  EXPECT_EQ(delegate.received, (std::vector<Received>{{1, QByteArray("last words")}}));
  EXPECT_TRUE(broker->connectionLostUnexpectedly());
}

TEST_F(BrokerTest, PauseStopsAfterTheMessageInFlightAndResumeArmsOneRead) {
  auto broker = brokerTo(&peer, &delegate);
  // Paused and resumed with the header read outstanding: one read stays
  // armed. Two would each take 8 bytes and split the frames wrongly.
  broker->setIsPaused(true);
  broker->setIsPaused(false);
  write(peer.get(), FrameFor(1, QByteArray("a")) + FrameFor(2, QByteArray("b")));
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 2; }));
  EXPECT_EQ(delegate.received, (std::vector<Received>{{1, QByteArray("a")}, {2, QByteArray("b")}}));

  // Paused with a read armed: that message still arrives, the next waits.
  broker->setIsPaused(true);
  // Both frames go out together, so message 4 is there to be read and only the pause holds it
  // back.
  write(peer.get(), FrameFor(3, QByteArray("c")) + FrameFor(4, QByteArray("d")));
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 3; }));
  RunEventsFor(100);
  EXPECT_EQ(delegate.received.size(), 3u);
  broker->setIsPaused(true);  // no change
  // The peer sends nothing new here, so resuming has to be enough to fetch message 4. Message 5
  // below then shows that reading continues beyond the held message.
  broker->setIsPaused(false);
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 4; }));
  EXPECT_EQ(delegate.received.back(), (Received{4, QByteArray("d")}));
  write(peer.get(), FrameFor(5, QByteArray("e")));
  ASSERT_TRUE(WaitUntil([&] { return delegate.received.size() == 5; }));
}

TEST_F(BrokerTest, EmptyFramesAndUndecodableBodiesAreSkippedAndReadingGoesOn) {
  auto broker = brokerTo(&peer, &delegate);
  testing::internal::CaptureStderr();
  // Eight zero bytes are a length prefix of 0, a frame with no body. One stands before and one
  // after the garbage, so the good frame arrives only if the broker finds the next prefix after
  // each kind of skipped frame.
  write(peer.get(), QByteArray(8, '\0') + FrameOf("garbage") + QByteArray(8, '\0') + FrameFor(9, QByteArray("ok")));
  // The result is kept until the capture has ended, because a failing ASSERT returns at once and
  // would leave stderr captured for the tests that follow.
  bool arrived = WaitUntil([&] { return delegate.received.size() == 1; });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(delegate.received[0], (Received{9, QByteArray("ok")}));
  EXPECT_NE(log.find("Dropped a message that does not decode"), std::string::npos) << log;
  EXPECT_EQ(delegate.disconnects, 0);
  EXPECT_TRUE(broker->socket()->isConnected());
}

TEST_F(BrokerTest, OversizedLengthClosesThatConnectionOnly) {
  std::unique_ptr<QTcpSocket> otherPeer;
  FullDelegate otherLog;
  auto broker = brokerTo(&peer, &delegate);
  auto other = brokerTo(&otherPeer, &otherLog);
  QByteArray header(8, '\0');
  // One more than kMaxBodyLength, written as the little-endian 64-bit prefix. Only 1000 bytes
  // follow, so the close cannot depend on a complete body.
  qToLittleEndian<quint64>(MTMessageBroker::kMaxBodyLength + 1, header.data());
  testing::internal::CaptureStderr();
  write(peer.get(), header + QByteArray(1000, 'x'));
  bool closed = WaitUntil([&] { return delegate.disconnects == 1; });
  // Ends the capture and discards the text, which keeps the expected complaint out of the test
  // output.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_FALSE(broker->socket()->isConnected());
  write(otherPeer.get(), FrameFor(1, QByteArray("still here")));
  ASSERT_TRUE(WaitUntil([&] { return otherLog.received.size() == 1; }));
  EXPECT_EQ(otherLog.disconnects, 0);
}

// A peer that announces a body and sends only part of it holds memory for
// as long as it likes: past the time-out the connection goes, with one line
// naming it, and only that one. Waits out the real time-out.
TEST_F(BrokerTest, ABodyThatNeverCompletesClosesThatConnectionAfterTheTimeOut) {
  std::unique_ptr<QTcpSocket> otherPeer;
  FullDelegate otherLog;
  auto broker = brokerTo(&peer, &delegate);
  auto other = brokerTo(&otherPeer, &otherLog);
  // This text names the connection in the log line expected below.
  broker->socket()->setUserData("Trickling");
  QByteArray header(8, '\0');
  qToLittleEndian<quint64>(1000, header.data());
  testing::internal::CaptureStderr();
  write(peer.get(), header + QByteArray(10, 'x'));
  // kBodyTimeout is in seconds: at the 30 s named in the expected log line this runs events for 30
  // * 1000 - 2000 = 28000 ms, so the next check falls about two seconds before the time-out.
  RunEventsFor(int(MTMessageBroker::kBodyTimeout * 1000) - 2000);
  const bool stillOpen = broker->socket()->isConnected();
  write(otherPeer.get(), FrameFor(1, QByteArray("still here")));
  // About two seconds of the time-out remain, so 5000 ms leaves some three seconds of margin.
  const bool closed = WaitUntil([&] { return delegate.disconnects == 1; }, 5000);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stillOpen) << "closed before its time";
  ASSERT_TRUE(closed);
  EXPECT_TRUE(delegate.received.empty());
  EXPECT_NE(log.find("Message body of 1000 bytes from Trickling not complete after 30 s; closing the connection"),
            std::string::npos) << log;
  ASSERT_EQ(otherLog.received.size(), 1u);
  EXPECT_EQ(otherLog.disconnects, 0);
  EXPECT_TRUE(other->socket()->isConnected());
}

TEST_F(BrokerTest, MalformedArchivesAreDroppedWithoutDisturbingAnyConnection) {
  std::unique_ptr<QTcpSocket> otherPeer;
  FullDelegate otherLog;
  auto broker = brokerTo(&peer, &delegate);
  auto other = brokerTo(&otherPeer, &otherLog);
  QDir folder(QStringLiteral(SKERVALIN_SOURCE_DIR "/tests/net/malformed"));
  // Sorted by name, so that the index used as a tag below leads back to the same file on every
  // run.
  QStringList files = folder.entryList({"*.bplist"}, QDir::Files, QDir::Name);
  ASSERT_FALSE(files.isEmpty());
  testing::internal::CaptureStderr();
  // Each malformed body is followed by a good frame tagged with the file's index. A dropped
  // archive adds no entry, so received[i] must carry tag i, and the first mismatch points at the
  // file that upset the stream.
  for (int i = 0; i < files.size(); ++i) {
    QFile file(folder.filePath(files[i]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray body = file.readAll();
    // An empty file is a zero length prefix, skipped the same way.
    write(peer.get(), FrameOf(body) + FrameFor(i, QByteArray("after")));
    write(otherPeer.get(), FrameFor(i, std::nullopt));
  }
  bool all = WaitUntil([&] {
    return delegate.received.size() == size_t(files.size()) && otherLog.received.size() == size_t(files.size());
  }, 10000);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all) << delegate.received.size() << " of " << files.size();
  for (int i = 0; i < files.size(); ++i) EXPECT_EQ(delegate.received[i], (Received{i, QByteArray("after")})) << files[i].toStdString();
  EXPECT_EQ(delegate.disconnects + otherLog.disconnects, 0);
}

TEST_F(BrokerTest, RefusesASocketWhoseDelegateCannotChangeAndLeavesItAsItWas) {
  struct Reader : AsyncSocketDelegate {
    QByteArray data;
    void onSocketDidReadData(AsyncSocket*, const QByteArray& d, long) override { data = d; }
  } reader;
  auto socket = ConnectedAsyncSocket(server, &reader, &peer);
  ASSERT_NE(socket, nullptr);
  // Queues a read of 3 bytes without a time-out for the reader. It has to survive the refused
  // takeover, and the "abc" written at the end completes it.
  socket->readDataToLength(3, -1, 0);
  testing::internal::CaptureStderr();
  auto broker = MTMessageBroker::initWithSocket(socket);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(broker, nullptr);
  EXPECT_NE(log.find("Could not change delegate of socket"), std::string::npos);
  ASSERT_NE(socket, nullptr) << "the socket stays with its owner";
  EXPECT_EQ(socket->delegate(), &reader);
  write(peer.get(), "abc");
  ASSERT_TRUE(WaitUntil([&] { return reader.data == "abc"; }));
}

TEST_F(BrokerTest, DelegateMayReleaseTheBrokerInsideItsReceiveCallback) {
  auto broker = brokerTo(&peer, &delegate);
  // Destroys the broker while its own code is still on the call stack, so the broker must not
  // touch its members once the delegate has returned.
  delegate.onReceive = [&](MTMessageBroker*) { broker.reset(); };
  write(peer.get(), FrameFor(1, QByteArray("a")) + FrameFor(2, QByteArray("b")));
  ASSERT_TRUE(WaitUntil([&] { return !broker; }));
  RunEventsFor(50);
  // Message 2 came in the same write and could have been read, but no broker is left to deliver
  // it. Releasing the broker is not an unexpected disconnect either.
  EXPECT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(delegate.disconnects, 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// NetController against raw viewer stand-ins listening on loopback addresses.
#include "NetController.h"

#include "MTMessageTags.h"
#include "RemotesTableModel.h"
#include "ViewerApprovals.h"
#include "recording_main_dialog.h"
#include "scratch_user_defaults.h"

#include "Foundation/CSCopyMachineName.h"

#include "qt_test_support.h"
#include "resolved_service.h"

#include <gtest/gtest.h>

#include <cctype>

#include <QCoreApplication>
#include <QTableView>
#include <QTcpServer>
#include <QtEndian>

namespace {

struct Message {
  int32_t tag;
  std::optional<QByteArray> data;
  bool operator==(const Message&) const = default;
};

std::vector<Message> MessagesOf(LoopbackPeer::Connection& connection) {
  std::vector<Message> messages;
  for (const QByteArray& body : connection.frames.bodies) {
    auto m = MTMessage::unarchive(body, nullptr);
    messages.push_back(m ? Message{m->tag(), m->dataContent()} : Message{INT32_MIN, QByteArray("undecodable")});
  }
  return messages;
}

SocketAddress AddressOf(const LoopbackPeer& peer) { return {peer.address(), peer.port()}; }

class NetControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    table = std::make_unique<QTableView>();
    RecordedMainDialog() = MainDialogRecord();
    controller = std::make_unique<NetController>();
    controller->setServicesTable(table.get());
  }

  // Connects the controller to `peer` as a discovered viewer the user
  // allowed would be.
  void connectTo(LoopbackPeer& peer, const QString& name, size_t connectionsBefore = 0) {
    ResolvedService service(name, {AddressOf(peer)});
    controller->allowViewer(name);
    controller->connectToService(&service);
    ASSERT_TRUE(peer.waitForConnections(connectionsBefore + 1));
    ASSERT_TRUE(peer.waitForFrames(connectionsBefore, 2));
  }

  std::vector<QString> tableRows() {
    std::vector<QString> rows;
    QAbstractItemModel* model = controller->tableModel();
    for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->index(row, 0).data().toString());
    return rows;
  }

  ScratchUserDefaults userDefaults;
  std::unique_ptr<QTableView> table;
  std::unique_ptr<NetController> controller;
  const QByteArray machineName = CSCopyMachineName().toUtf8();
};

}  // namespace

// start() browses, which needs the private daemon: see discovery_test.cpp.
TEST_F(NetControllerTest, RegistersItselfAndStartsEmpty) {
  EXPECT_EQ(GetNetController(), controller.get());
  EXPECT_EQ(g_NetController, controller.get());
  EXPECT_EQ(controller->numRemotes(), 0);
  controller->sendData(QByteArray("nobody"), 7);  // nothing to send to, nothing happens
  controller->sendString("nobody", 102);
  EXPECT_TRUE(tableRows().empty());
}

TEST_F(NetControllerTest, NewViewerGetsHelloThenBufferSizeAndOthersOnlyBufferSize) {
  LoopbackPeer first(QHostAddress("127.0.0.1"));
  LoopbackPeer second(QHostAddress("127.0.0.2"));
  testing::internal::CaptureStderr();
  connectTo(first, "First");
  connectTo(second, "Second");
  ASSERT_TRUE(first.waitForFrames(0, 3));
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(MessagesOf(first.connection(0)),
            (std::vector<Message>{{100, machineName}, {1000, machineName}, {1000, machineName}}));
  EXPECT_EQ(MessagesOf(second.connection(0)), (std::vector<Message>{{100, machineName}, {1000, machineName}}));
  EXPECT_EQ(controller->numRemotes(), 2);
  EXPECT_EQ(tableRows(), (std::vector<QString>{"First", "Second"}));
  EXPECT_EQ(RecordedMainDialog().connectionChanges, (std::vector<int>{1, 2}));
  EXPECT_NE(log.find("socket didConnectToHost: 127.0.0.2, " + std::to_string(second.port())), std::string::npos) << log;
  EXPECT_NE(log.find("num remotes: 2"), std::string::npos);
}

// The reply goes to the greeter alone: sent to all, one viewer's greetings
// would pile messages up at every other viewer.
TEST_F(NetControllerTest, ViewerHelloIsHandedOnAndOnlyTheGreeterGetsAnAbsentSample) {
  LoopbackPeer first(QHostAddress("127.0.0.1"));
  LoopbackPeer second(QHostAddress("127.0.0.2"));
  connectTo(first, "First");
  connectTo(second, "Second");
  ASSERT_TRUE(first.waitForFrames(0, 3));
  testing::internal::CaptureStderr();
  second.connection(0).socket->write(FrameOf(MTMessage(100, QByteArray("hi from viewer")).archivedData()));
  bool replied = second.waitForFrames(0, 3);
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replied);
  EXPECT_EQ(MessagesOf(second.connection(0)).back(), (Message{101, std::nullopt}));
  EXPECT_EQ(MessagesOf(first.connection(0)).size(), 3u) << "the other viewer got a reply to a greeting it did not send";
  ASSERT_EQ(RecordedMainDialog().tags.size(), 1u);
  EXPECT_EQ(RecordedMainDialog().tags[0].tag, 100);
  EXPECT_EQ(RecordedMainDialog().tags[0].data, "hi from viewer");
  EXPECT_NE(log.find("didReceiveMessage: hi from viewer"), std::string::npos) << log;
}

// A viewer's text reaches the log cut, with its length, and escaped.
TEST_F(NetControllerTest, AHugeGreetingMakesOneShortLogLine) {
  LoopbackPeer viewer;
  connectTo(viewer, "Viewer");
  const qsizetype huge = 60 * 1000 * 1000;
  QByteArray greeting(huge, 'g');
  greeting[1] = '\n';
  testing::internal::CaptureStderr();
  viewer.connection(0).socket->write(FrameOf(MTMessage(100, greeting).archivedData()));
  bool replied = viewer.waitForFrames(0, 3, 30000);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replied);
  EXPECT_LT(log.size(), 1024u) << log.substr(0, 2048);
  EXPECT_NE(log.find("didReceiveMessage: g\\x0ag"), std::string::npos) << log;
  EXPECT_NE(log.find("... (60000000 bytes)"), std::string::npos) << log;
  ASSERT_EQ(RecordedMainDialog().tags.size(), 1u);
  EXPECT_EQ(RecordedMainDialog().tags[0].data.size(), huge) << "the controller gets the whole payload";
}

// Messages other than frame pairs are never skipped, so a viewer that lets
// them pile up is not reading: it goes, with one line, before it costs more
// than its bound; the one that reads gets every message.
TEST_F(NetControllerTest, AViewerThatDoesNotReadOtherMessagesIsDisconnectedAtItsBound) {
  LoopbackPeer stalled(QHostAddress("127.0.0.1"));
  LoopbackPeer keeping(QHostAddress("127.0.0.2"));
  connectTo(stalled, "Stalled");
  connectTo(keeping, "Keeping");
  ASSERT_TRUE(stalled.waitForFrames(0, 3));
  stalled.connection(0).setReading(false);
  const MTMessageBroker* stalledBroker = controller->connectedRemotes().at("127.0.0.1").get();
  const MTMessageBroker& keepingBroker = *controller->connectedRemotes().at("127.0.0.2");

  testing::internal::CaptureStderr();
  const QByteArray piece(64 * 1024, 'x');
  uint64_t mostUnsent = 0;
  int sent = 0;
  // The kernel's socket buffers take some megabytes first.
  for (; sent < 2000 && controller->connectedRemotes().count("127.0.0.1"); ++sent) {
    controller->sendData(piece, 7);
    mostUnsent = std::max(mostUnsent, stalledBroker->unsentBytes());
    ASSERT_TRUE(WaitUntil([&] { return keepingBroker.unsentBytes() == 0; })) << "at message " << sent;
  }
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(controller->connectedRemotes().count("127.0.0.1"), 0u) << "never disconnected after " << sent;
  EXPECT_LE(mostUnsent, controller->viewerBacklogBound());
  stalled.connection(0).setReading(true);  // to see the end of the stream
  EXPECT_TRUE(WaitUntil([&] { return stalled.connection(0).closedByOtherSide; }));
  EXPECT_EQ(controller->numRemotes(), 1);
  EXPECT_EQ(tableRows(), (std::vector<QString>{"Keeping"}));
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("Viewer 127.0.0.1 is not reading: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(log.find("Viewer 127.0.0.2"), std::string::npos) << log;
  ASSERT_TRUE(keeping.waitForFrames(0, 2 + size_t(sent)));
  EXPECT_EQ(MessagesOf(keeping.connection(0)).back(), (Message{7, piece}));
}

TEST_F(NetControllerTest, MessagesReachTheControllerWithTheirPayloadOrEmptyText) {
  LoopbackPeer viewer;
  connectTo(viewer, "Viewer");
  auto& socket = *viewer.connection(0).socket;
  socket.write(FrameOf(MTMessage(2, QByteArray("3.5,-2")).archivedData()));
  socket.write(FrameOf(MTMessage(4, std::nullopt).archivedData()));
  socket.write(FrameOf(MTMessage(-3, QByteArray("")).archivedData()));
  ASSERT_TRUE(WaitUntil([] { return RecordedMainDialog().tags.size() == 3; }));
  const auto& tags = RecordedMainDialog().tags;
  EXPECT_EQ(tags[0].tag, 2);
  EXPECT_EQ(tags[0].data, "3.5,-2");
  for (int i : {1, 2}) {
    EXPECT_FALSE(tags[i].dataWasNull) << "an absent payload is handed on as empty text";
    EXPECT_TRUE(tags[i].data.isEmpty());
  }
  EXPECT_EQ(tags[2].tag, -3);
}

TEST_F(NetControllerTest, SecondConnectionFromTheSameAddressReplacesTheFirst) {
  LoopbackPeer first(QHostAddress("127.0.0.1"));
  LoopbackPeer again(QHostAddress("127.0.0.1"));
  testing::internal::CaptureStderr();
  connectTo(first, "Old");
  connectTo(again, "New");
  bool closed = WaitUntil([&] { return first.connection(0).closedByOtherSide; });
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed) << "the replaced connection is closed";
  EXPECT_EQ(controller->numRemotes(), 1);
  EXPECT_EQ(tableRows(), (std::vector<QString>{"New"}));
  EXPECT_EQ(log.find("MessageBroker disconnect"), std::string::npos) << "replacing reports no disconnect";
  controller->sendString("1920,1080,1,60,5", 102);
  ASSERT_TRUE(again.waitForFrames(0, 3));
  EXPECT_EQ(MessagesOf(again.connection(0)).back(), (Message{102, QByteArray("1920,1080,1,60,5")}));
}

TEST_F(NetControllerTest, ViewerThatDisconnectsIsRemovedAndTheCountReported) {
  LoopbackPeer stays(QHostAddress("127.0.0.1"));
  LoopbackPeer leaves(QHostAddress("127.0.0.2"));
  connectTo(stays, "Stays");
  connectTo(leaves, "Leaves");
  testing::internal::CaptureStderr();
  leaves.connection(0).socket->disconnectFromHost();
  bool removed = WaitUntil([&] { return controller->numRemotes() == 1; });
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(removed);
  EXPECT_EQ(tableRows(), (std::vector<QString>{"Stays"}));
  EXPECT_EQ(RecordedMainDialog().connectionChanges.back(), 1);
  EXPECT_NE(log.find("MessageBroker disconnect"), std::string::npos);
  EXPECT_NE(log.find("num remotes: 1"), std::string::npos);
  controller->sendSample(QByteArray("frame"));
  ASSERT_TRUE(stays.waitForFrames(0, 4));
  EXPECT_EQ(MessagesOf(stays.connection(0)).back(), (Message{101, QByteArray("frame")}));
}

TEST_F(NetControllerTest, FailedConnectionAttemptLeavesNothingBehind) {
  quint16 closedPort;
  {
    LoopbackPeer gone;
    closedPort = gone.port();
  }
  ResolvedService service("Gone", {{QHostAddress::LocalHost, closedPort}});
  controller->allowViewer("Gone");
  controller->connectToService(&service);
  EXPECT_EQ(controller->pendingConnections(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return controller->pendingConnections() == 0; }));
  EXPECT_EQ(controller->numRemotes(), 0);
  EXPECT_TRUE(tableRows().empty());
  EXPECT_TRUE(RecordedMainDialog().connectionChanges.empty());
  EXPECT_FALSE(controller->connectToIP(""));
  EXPECT_EQ(controller->pendingConnections(), 0u);
}

TEST_F(NetControllerTest, ResolvedServiceIsConnectedAtItsLastAddressOncePerReport) {
  LoopbackPeer notThisOne(QHostAddress("127.0.0.1"));
  LoopbackPeer lastListed(QHostAddress("127.0.0.3"));
  ResolvedService service("Viewer", {AddressOf(notThisOne), AddressOf(lastListed)});
  controller->allowViewer("Viewer");
  testing::internal::CaptureStderr();
  controller->netServiceDidResolveAddress(&service);
  controller->netServiceDidResolveAddress(&service);
  bool two = lastListed.waitForConnections(2);
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(two);
  EXPECT_TRUE(notThisOne.connections().empty());
  EXPECT_EQ(service.monitoring, 2);
  std::string line = "netServiceDidResolveAddress, 2: (127.0.0.1:" + std::to_string(notThisOne.port()) +
                     ", 127.0.0.3:" + std::to_string(lastListed.port()) + ")";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // Both attempts reached the same address: one row remains.
  ASSERT_TRUE(WaitUntil([&] { return controller->pendingConnections() == 0; }));
  EXPECT_EQ(controller->numRemotes(), 1);
}

TEST_F(NetControllerTest, DiscoveryCallbacksLogAsGiven) {
  ResolvedService service("Viewer", {});
  testing::internal::CaptureStderr();
  controller->netServiceDidNotResolve(&service, NSNetServiceError{});
  controller->netServiceDidUpdateTXTRecordData(&service, NSNetService::dataFromTXTRecordDictionary({{"v", "1"}}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("***netServiceDidResolveAddress\n"), std::string::npos);
  EXPECT_NE(log.find("didUpdateTXTRecordData: {\n    v = <31>;\n}"), std::string::npos) << log;
  EXPECT_NE(log.find("] http://viewer.local./\n"), std::string::npos) << log;
}

// Typing the address is the user's leave: nothing is asked or remembered.
TEST_F(NetControllerTest, TypedAddressConnectsOnTheViewerPortWithoutAsking) {
  // Port 56182 on an address of its own, so other users of the port on
  // 127.0.0.1 do not matter.
  std::unique_ptr<LoopbackPeer> viewer;
  QString address;
  for (int last = 2; last < 250 && !(viewer && viewer->isListening()); ++last) {
    address = QStringLiteral("127.0.86.%1").arg((QCoreApplication::applicationPid() + last) % 250 + 2);
    viewer = std::make_unique<LoopbackPeer>(QHostAddress(address), NetController::kViewerPort);
  }
  ASSERT_TRUE(viewer->isListening());
  EXPECT_TRUE(controller->connectToIP(address));
  ASSERT_TRUE(viewer->waitForFrames(0, 2));
  EXPECT_EQ(tableRows(), (std::vector<QString>{address}));
  EXPECT_EQ(controller->connectedRemotes().count(address), 1u);
  EXPECT_EQ(controller->approvals()->rowCount(), 0);
}

TEST_F(NetControllerTest, TableAnswersItsTwoColumnsAndRowsInRange) {
  LoopbackPeer viewer;
  connectTo(viewer, "Viewer");
  EXPECT_EQ(controller->numberOfRowsInTableView(), 1);
  EXPECT_EQ(controller->tableViewObjectValueForTableColumnRow("0", 0).toString(), "Viewer");
  EXPECT_EQ(controller->tableViewObjectValueForTableColumnRow("1", 0).toULongLong(), 0u);
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("2", 0).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("name", 0).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("0", 1).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("0", -1).isValid());
}

namespace {

// One frame pair as the frame loop sends it. The data carries the pair's
// number and the header's last field repeats it, so a header is known to
// be followed by its own data.
struct Pair {
  int number;
  bool key;
};

constexpr int kGroupOfPictures = 10;
constexpr int kFrameBytes = 128 * 1024;

void SendPair(NetController& controller, int number) {
  bool key = number % kGroupOfPictures == 0;
  controller.sendString(QStringLiteral("1920,1080,%1,60,%2").arg(int(key)).arg(number), TagStream);
  QByteArray data(kFrameBytes + number % 100, 'f');
  qToLittleEndian<int32_t>(number, data.data());
  controller.sendData(data, TagSample);
}

// The pairs in a viewer's stream after the greeting; fails the test on a
// header without its data or data without its header.
std::vector<Pair> PairsIn(const std::vector<Message>& messages, std::vector<Message>* others) {
  std::vector<Pair> pairs;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    if (m.tag != TagStream) {
      EXPECT_FALSE(m.tag == TagSample && m.data) << "frame data without its header at " << i;
      others->push_back(m);
      continue;
    }
    EXPECT_TRUE(i + 1 < messages.size() && messages[i + 1].tag == TagSample && messages[i + 1].data)
        << "header without its data at " << i;
    if (i + 1 >= messages.size()) break;
    QList<QByteArray> fields = m.data->split(',');
    int number = qFromLittleEndian<int32_t>(messages[i + 1].data->constData());
    EXPECT_EQ(fields.value(4).toInt(), number) << "header and data of different frames at " << i;
    pairs.push_back({number, fields.value(2) == "1"});
    ++i;
  }
  return pairs;
}

}  // namespace

// A viewer that stops reading misses whole frame pairs once it is past the
// bound, and only frame pairs; the viewer beside it gets every pair; when
// it reads again its stream resumes at a key frame.
TEST_F(NetControllerTest, StalledViewerMissesWholePairsAndResumesAtAKeyFrame) {
  LoopbackPeer stalled(QHostAddress("127.0.0.1"));
  LoopbackPeer keeping(QHostAddress("127.0.0.2"));
  connectTo(stalled, "Stalled");
  connectTo(keeping, "Keeping");
  const MTMessageBroker& stalledBroker = *controller->connectedRemotes().at("127.0.0.1");
  const MTMessageBroker& keepingBroker = *controller->connectedRemotes().at("127.0.0.2");
  ASSERT_TRUE(stalled.waitForFrames(0, 3));
  const size_t greeting = 3;  // 100, 1000, and 1000 again when the second joined
  stalled.connection(0).setReading(false);

  int changedRows = 0;
  QObject::connect(controller->tableModel(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex&) { changedRows += from.row() == 0 && from.column() == 1; });
  testing::internal::CaptureStderr();
  int sent = 0;
  int others = 0;
  uint64_t mostUnsent = 0;
  auto feed = [&](int pairs) {
    for (int end = sent + pairs; sent < end; ++sent) {
      SendPair(*controller, sent);
      if (sent % 7 == 3) {
        // Messages that are not frame pairs: never dropped.
        controller->sendData(QByteArray("joined"), TagBufferSize);
        controller->sendSample(std::nullopt);
        others += 2;
      }
      mostUnsent = std::max(mostUnsent, stalledBroker.unsentBytes());
      // The frame loop's pace: the next tick comes once the keeping viewer
      // has taken this one, however far the stalled one is behind.
      ASSERT_TRUE(WaitUntil([&] { return keepingBroker.unsentBytes() == 0; })) << "at pair " << sent;
    }
  };
  // The kernel's socket buffers take some megabytes first.
  while (controller->skippedFramePairs("127.0.0.1") < 3 * kGroupOfPictures && sent < 2000) feed(1);
  ASSERT_GE(controller->skippedFramePairs("127.0.0.1"), uint64_t(3 * kGroupOfPictures)) << "never fell behind";
  const uint64_t pairBytes = kFrameBytes + 100 + 200;
  EXPECT_LE(mostUnsent, controller->viewerBacklogBound() + pairBytes + 1024);
  EXPECT_EQ(controller->skippedFramePairs("127.0.0.2"), 0u);
  // It picks up at the regular key frames: none is brought forward for it.
  EXPECT_FALSE(controller->viewerWaitsToJoin());

  stalled.connection(0).setReading(true);
  // It is back under the bound once what was queued for it has gone out,
  // which on a slow machine may take longer than a group of pictures.
  ASSERT_TRUE(WaitUntil([&] { return stalledBroker.unsentBytes() == 0; }));
  const int resumedFrom = sent;
  feed(3 * kGroupOfPictures);
  ASSERT_TRUE(WaitUntil([&] { return stalledBroker.unsentBytes() == 0; }));
  ASSERT_TRUE(stalled.waitForFrames(0, greeting + 1));
  RunEventsFor(50);
  std::string log = testing::internal::GetCapturedStderr();

  std::vector<Message> keepingOthers;
  std::vector<Pair> keepingPairs = PairsIn(MessagesOf(keeping.connection(0)), &keepingOthers);
  ASSERT_EQ(keepingPairs.size(), size_t(sent));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(keepingPairs[i].number, i);
  EXPECT_EQ(keepingOthers.size(), size_t(others) + 2);

  std::vector<Message> stalledOthers;
  std::vector<Message> stalledMessages = MessagesOf(stalled.connection(0));
  std::vector<Pair> stalledPairs = PairsIn(stalledMessages, &stalledOthers);
  EXPECT_EQ(stalledOthers.size(), size_t(others) + greeting) << "a message that is not a frame was dropped";
  ASSERT_FALSE(stalledPairs.empty());
  EXPECT_EQ(stalledPairs.front().number, 0);
  EXPECT_EQ(stalledPairs.back().number, sent - 1);
  size_t gaps = 0;
  for (size_t i = 1; i < stalledPairs.size(); ++i) {
    ASSERT_GT(stalledPairs[i].number, stalledPairs[i - 1].number);
    if (stalledPairs[i].number == stalledPairs[i - 1].number + 1) continue;
    ++gaps;
    EXPECT_TRUE(stalledPairs[i].key) << "resumed at pair " << stalledPairs[i].number << ", not a key frame";
    EXPECT_LE(stalledPairs[i].number, resumedFrom + kGroupOfPictures) << "did not resume at the first key frame";
  }
  EXPECT_GE(gaps, 1u);
  uint64_t skipped = uint64_t(sent) - stalledPairs.size();
  EXPECT_EQ(controller->skippedFramePairs("127.0.0.1"), skipped);

  // The table shows the count, and said each time it changed.
  QAbstractItemModel* model = controller->tableModel();
  EXPECT_EQ(model->index(0, 1).data(Qt::UserRole).toULongLong(), skipped);
  EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("%1 skipped").arg(skipped));
  EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("0 skipped"));
  EXPECT_EQ(uint64_t(changedRows), skipped);
  EXPECT_NE(log.find("Viewer 127.0.0.1 fell behind"), std::string::npos) << log;
  EXPECT_NE(log.find("Viewer 127.0.0.1 caught up"), std::string::npos) << log;
}

// A viewer that joins a running stream gets nothing of it before a key
// frame, and asks the frame loop for one until it has it; its wait is not
// counted as missed pairs.
TEST_F(NetControllerTest, JoiningViewerStartsAtTheNextKeyFrame) {
  LoopbackPeer streaming(QHostAddress("127.0.0.1"));
  LoopbackPeer joining(QHostAddress("127.0.0.2"));
  connectTo(streaming, "Streaming");
  EXPECT_TRUE(controller->viewerWaitsToJoin());
  testing::internal::CaptureStderr();
  int sent = 0;
  // At the frame loop's pace: every viewer has taken a pair before the next.
  auto send = [&] {
    SendPair(*controller, sent++);
    return WaitUntil([&] {
      for (const auto& [host, broker] : controller->connectedRemotes())
        if (broker->unsentBytes() != 0) return false;
      return true;
    });
  };
  while (sent < 3) ASSERT_TRUE(send());
  EXPECT_FALSE(controller->viewerWaitsToJoin());
  connectTo(joining, "Joining");
  while (sent < kGroupOfPictures) {
    EXPECT_TRUE(controller->viewerWaitsToJoin()) << "at pair " << sent;
    ASSERT_TRUE(send());
  }
  while (sent < kGroupOfPictures + 3) ASSERT_TRUE(send());
  EXPECT_FALSE(controller->viewerWaitsToJoin());
  // The greeting, two buffer-size messages, every pair.
  ASSERT_TRUE(streaming.waitForFrames(0, 3 + 2 * size_t(sent)));
  ASSERT_TRUE(joining.waitForFrames(0, 2 + 2 * 3));
  RunEventsFor(50);
  std::string log = testing::internal::GetCapturedStderr();

  std::vector<Message> others;
  std::vector<Pair> pairs = PairsIn(MessagesOf(joining.connection(0)), &others);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs.front().number, kGroupOfPictures);
  EXPECT_TRUE(pairs.front().key);
  EXPECT_EQ(PairsIn(MessagesOf(streaming.connection(0)), &others).size(), size_t(sent));
  EXPECT_EQ(controller->skippedFramePairs("127.0.0.2"), 0u);
  EXPECT_EQ(controller->tableModel()->index(1, 1).data().toString(), QStringLiteral("0 skipped"));
  EXPECT_EQ(log.find("fell behind"), std::string::npos) << log;
  EXPECT_EQ(log.find("caught up"), std::string::npos) << log;
}

namespace {

// A viewer is connected only once the user has allowed it. The services are
// fed to the browser and resolver callbacks as Avahi would report them.
class ViewerApprovalTest : public NetControllerTest {
 protected:
  // Found and resolved at `peer`'s address.
  std::shared_ptr<ResolvedService> discover(const QString& name, LoopbackPeer& peer) {
    auto service = std::make_shared<ResolvedService>(name, std::vector<SocketAddress>{AddressOf(peer)});
    controller->netServiceBrowserDidFindService(nullptr, service, false);
    controller->netServiceDidResolveAddress(service.get());
    return service;
  }

  // The approvals list as the window shows it: "name: state" per row.
  std::vector<QString> approvalRows() {
    std::vector<QString> rows;
    QAbstractItemModel* model = controller->approvals();
    for (int row = 0; row < model->rowCount(); ++row)
      rows.push_back(model->index(row, 0).data().toString() + ": " + model->index(row, 1).data().toString());
    return rows;
  }

  QStringList remembered() { return ScratchUserDefaults::defaults().value(ViewerApprovals::kAllowedViewersKey).toStringList(); }
};

}  // namespace

// Until it is allowed, a viewer has no connection at all: nothing it sends
// can reach the controller, and it receives nothing.
TEST_F(ViewerApprovalTest, DiscoveredViewerWaitsWithoutAnyConnection) {
  LoopbackPeer viewer;
  testing::internal::CaptureStderr();
  auto service = discover("Tablet", viewer);
  controller->netServiceDidResolveAddress(service.get());  // a second address report
  EXPECT_EQ(controller->pendingConnections(), 0u);
  controller->sendString("1920,1080,1,60,5", TagStream);
  RunEventsFor(300);
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(viewer.connections().empty());
  EXPECT_EQ(controller->numRemotes(), 0);
  EXPECT_TRUE(RecordedMainDialog().tags.empty());
  EXPECT_TRUE(RecordedMainDialog().connectionChanges.empty());
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Tablet: waiting"}));
  EXPECT_EQ(service->monitoring, 2) << "its TXT record is still followed";
  const std::string waits = "Viewer Tablet waits to be allowed";
  size_t first = log.find(waits);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(waits, first + waits.size()), std::string::npos) << "said once per viewer";
}

TEST_F(ViewerApprovalTest, AllowingConnectsAndIsRememberedForTheNextStart) {
  LoopbackPeer viewer;
  discover("Tablet", viewer);
  LoopbackPeer other(QHostAddress("127.0.0.2"));
  discover("Phone", other);
  controller->allowViewer("Tablet");
  ASSERT_TRUE(viewer.waitForFrames(0, 2));
  EXPECT_EQ(MessagesOf(viewer.connection(0)), (std::vector<Message>{{100, machineName}, {1000, machineName}}));
  EXPECT_EQ(tableRows(), (std::vector<QString>{"Tablet"}));
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Phone: waiting", "Tablet: allowed"}));
  EXPECT_EQ(remembered(), QStringList{"Tablet"});
  RunEventsFor(100);
  EXPECT_TRUE(other.connections().empty()) << "allowing one viewer allowed no other";

  // The next start finds it allowed and connects at once.
  controller.reset();
  controller = std::make_unique<NetController>();
  LoopbackPeer again;
  discover("Tablet", again);
  ASSERT_TRUE(again.waitForFrames(0, 2));
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Tablet: allowed"}));
}

TEST_F(ViewerApprovalTest, RevokingClosesForgetsAndTheViewerWaitsAgain) {
  LoopbackPeer tablet(QHostAddress("127.0.0.1"));
  LoopbackPeer phone(QHostAddress("127.0.0.2"));
  discover("Tablet", tablet);
  discover("Phone", phone);
  controller->allowViewer("Tablet");
  controller->allowViewer("Phone");
  ASSERT_TRUE(tablet.waitForFrames(0, 2) && phone.waitForFrames(0, 2));
  QTcpSocket& tabletSocket = *tablet.connection(0).socket;
  tabletSocket.write(FrameOf(MTMessage(2, QByteArray("1,1")).archivedData()));
  ASSERT_TRUE(WaitUntil([] { return RecordedMainDialog().tags.size() == 1; }));

  // Already on its way when the user withdraws the viewer: it must not arrive.
  tabletSocket.write(FrameOf(MTMessage(2, QByteArray("2,2")).archivedData()));
  tabletSocket.flush();
  testing::internal::CaptureStderr();
  controller->revokeViewer("Tablet");
  EXPECT_EQ(controller->numRemotes(), 1);
  bool closed = WaitUntil([&] { return tablet.connection(0).closedByOtherSide; });
  RunEventsFor(100);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(closed);
  EXPECT_EQ(RecordedMainDialog().tags.size(), 1u);
  EXPECT_EQ(tableRows(), (std::vector<QString>{"Phone"}));
  EXPECT_EQ(RecordedMainDialog().connectionChanges.back(), 1);
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Tablet: waiting", "Phone: allowed"}));
  EXPECT_EQ(remembered(), QStringList{"Phone"});
  EXPECT_NE(log.find("Viewer Tablet no longer allowed"), std::string::npos) << log;
  EXPECT_FALSE(phone.connection(0).closedByOtherSide);

  // Nor does the next start connect it.
  controller.reset();
  controller = std::make_unique<NetController>();
  discover("Tablet", tablet);
  RunEventsFor(200);
  EXPECT_EQ(tablet.connections().size(), 1u);
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Tablet: waiting", "Phone: allowed"}));
}

// The input handler hears only brokers among the connected viewers, whoever
// else names the controller as its delegate.
TEST_F(ViewerApprovalTest, OnlyConnectedViewersReachTheController) {
  LoopbackPeer viewer;
  discover("Tablet", viewer);
  controller->allowViewer("Tablet");
  ASSERT_TRUE(viewer.waitForFrames(0, 2));
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  std::unique_ptr<QTcpSocket> strangerPeer;
  auto socket = ConnectedAsyncSocket(server, nullptr, &strangerPeer);
  ASSERT_TRUE(socket);
  auto stranger = MTMessageBroker::initWithSocket(socket);
  ASSERT_TRUE(stranger);
  stranger->setDelegate(controller.get());

  strangerPeer->write(FrameOf(MTMessage(2, QByteArray("9,9")).archivedData()));
  viewer.connection(0).socket->write(FrameOf(MTMessage(2, QByteArray("1,1")).archivedData()));
  ASSERT_TRUE(WaitUntil([] { return !RecordedMainDialog().tags.empty(); }));
  RunEventsFor(100);
  ASSERT_EQ(RecordedMainDialog().tags.size(), 1u);
  EXPECT_EQ(RecordedMainDialog().tags[0].data, "1,1");
}

// Withdrawn while its connection was still being made: it never becomes a viewer.
TEST_F(ViewerApprovalTest, RevokingDuringTheConnectionAttemptDropsIt) {
  LoopbackPeer viewer;
  discover("Tablet", viewer);
  controller->allowViewer("Tablet");
  EXPECT_EQ(controller->pendingConnections(), 1u);
  controller->revokeViewer("Tablet");
  EXPECT_EQ(controller->pendingConnections(), 0u);
  RunEventsFor(300);
  EXPECT_EQ(controller->numRemotes(), 0);
  for (auto& connection : viewer.connections()) EXPECT_TRUE(connection->frames.bodies.empty());
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Tablet: waiting"}));
}

// A viewer that leaves stops waiting; an allowed one that leaves keeps its
// connection and its approval.
TEST_F(ViewerApprovalTest, ServiceRemovedFromTheNetwork) {
  LoopbackPeer waiting(QHostAddress("127.0.0.1"));
  LoopbackPeer allowed(QHostAddress("127.0.0.2"));
  auto waitingService = discover("Waiting", waiting);
  auto allowedService = discover("Allowed", allowed);
  controller->allowViewer("Allowed");
  ASSERT_TRUE(allowed.waitForFrames(0, 2));
  controller->netServiceBrowserDidRemoveService(nullptr, waitingService, false);
  controller->netServiceBrowserDidRemoveService(nullptr, allowedService, false);
  RunEventsFor(100);
  EXPECT_EQ(approvalRows(), (std::vector<QString>{"Allowed: allowed"}));
  EXPECT_EQ(controller->numRemotes(), 1);
  EXPECT_FALSE(allowed.connection(0).closedByOtherSide);
  // Allowing a name that is not on the network only remembers it.
  controller->allowViewer("Waiting");
  EXPECT_EQ(controller->pendingConnections(), 0u);
  EXPECT_EQ(remembered(), (QStringList{"Allowed", "Waiting"}));
}

// With the switch on, every viewer is connected at once and none is
// remembered; only a plain yes turns it on.
struct SwitchCase {
  const char* value;
  bool allowsAll;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class AllowAllViewersSwitch : public ViewerApprovalTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(AllowAllViewersSwitch, ConnectsEveryViewerOnlyWhenOn) {
  ScratchUserDefaults::set(ViewerApprovals::kAllowAllViewersKey, GetParam().value);
  EXPECT_EQ(ViewerApprovals::allowsEveryViewer(), GetParam().allowsAll);
  LoopbackPeer viewer;
  discover("Anyone", viewer);
  if (GetParam().allowsAll) {
    ASSERT_TRUE(viewer.waitForFrames(0, 2));
    EXPECT_EQ(approvalRows(), std::vector<QString>{});
  } else {
    RunEventsFor(200);
    EXPECT_TRUE(viewer.connections().empty());
    EXPECT_EQ(approvalRows(), std::vector<QString>{"Anyone: waiting"});
  }
  EXPECT_TRUE(remembered().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, AllowAllViewersSwitch,
                         testing::Values(SwitchCase{"true", true}, SwitchCase{" Yes", true}, SwitchCase{"1", true},
                                         SwitchCase{"TRUE", true}, SwitchCase{"false", false},
                                         SwitchCase{"no", false}, SwitchCase{"off", false}, SwitchCase{"0", false},
                                         SwitchCase{"", false}, SwitchCase{"2", false}),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           std::string name;
                           for (const char* c = info.param.value; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           // " Yes" and "Yes" would be one name.
                           return (name.empty() ? "Empty" : name) + "_" + std::to_string(info.index);
                         });

// Service names are the viewer's own choice: any text is remembered as it is.
TEST_F(ViewerApprovalTest, RememberedNamesComeBackUnchanged) {
  const QStringList names{"Tablet, second", "a/b\\c", "\"quoted\" = 1", "Grüße 📱", "[General]", "   padded  "};
  for (const QString& name : names) controller->allowViewer(name);
  ViewerApprovals reread;
  QStringList expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reread.allowedNames(), expected);
  reread.revoke("a/b\\c");
  expected.removeAll("a/b\\c");
  EXPECT_EQ(ViewerApprovals().allowedNames(), expected);
}

// NetController against raw viewer stand-ins listening on loopback addresses.
#include "NetController.h"

#include "RemotesTableModel.h"
#include "recording_main_dialog.h"

#include "Foundation/CSCopyMachineName.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableView>

namespace {

// A resolved service as the browser would hand it over.
struct ResolvedService final : NSNetService {
  QString serviceName;
  std::vector<SocketAddress> resolved;
  int monitoring = 0;
  ResolvedService(QString name, std::vector<SocketAddress> addresses)
      : serviceName(std::move(name)), resolved(std::move(addresses)) {}
  QString name() const override { return serviceName; }
  QString type() const override { return NetController::kServiceType; }
  QString domain() const override { return "local."; }
  QString hostName() const override { return "viewer.local."; }
  int port() const override { return resolved.empty() ? -1 : resolved.back().port; }
  std::vector<SocketAddress> addresses() const override { return resolved; }
  void setDelegate(NSNetServiceDelegate*) override {}
  NSNetServiceDelegate* delegate() const override { return nullptr; }
  void resolveWithTimeout(double) override {}
  void startMonitoring() override { ++monitoring; }
  void stopMonitoring() override {}
  void stop() override {}
  void publish() override {}
  QByteArray TXTRecordData() const override { return {}; }
  bool setTXTRecordData(const QByteArray&) override { return false; }
};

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

  // Connects the controller to `peer` as a discovered viewer would be.
  void connectTo(LoopbackPeer& peer, const QString& name, size_t connectionsBefore = 0) {
    ResolvedService service(name, {AddressOf(peer)});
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

TEST_F(NetControllerTest, ViewerHelloIsHandedOnAndEveryViewerGetsAnAbsentSample) {
  LoopbackPeer first(QHostAddress("127.0.0.1"));
  LoopbackPeer second(QHostAddress("127.0.0.2"));
  connectTo(first, "First");
  connectTo(second, "Second");
  ASSERT_TRUE(first.waitForFrames(0, 3));
  testing::internal::CaptureStderr();
  second.connection(0).socket->write(FrameOf(MTMessage(100, QByteArray("hi from viewer")).archivedData()));
  bool replied = first.waitForFrames(0, 4) && second.waitForFrames(0, 3);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(replied);
  EXPECT_EQ(MessagesOf(first.connection(0)).back(), (Message{101, std::nullopt}));
  EXPECT_EQ(MessagesOf(second.connection(0)).back(), (Message{101, std::nullopt}));
  ASSERT_EQ(RecordedMainDialog().tags.size(), 1u);
  EXPECT_EQ(RecordedMainDialog().tags[0].tag, 100);
  EXPECT_EQ(RecordedMainDialog().tags[0].data, "hi from viewer");
  EXPECT_NE(log.find("didReceiveMessage: hi from viewer"), std::string::npos) << log;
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
  controller->sendString("frame header", 102);
  ASSERT_TRUE(again.waitForFrames(0, 3));
  EXPECT_EQ(MessagesOf(again.connection(0)).back(), (Message{102, QByteArray("frame header")}));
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

TEST_F(NetControllerTest, TypedAddressConnectsOnTheViewerPort) {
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
}

TEST_F(NetControllerTest, TableAnswersOnlyColumnZeroAndRowsInRange) {
  LoopbackPeer viewer;
  connectTo(viewer, "Viewer");
  EXPECT_EQ(controller->numberOfRowsInTableView(), 1);
  EXPECT_EQ(controller->tableViewObjectValueForTableColumnRow("0", 0).toString(), "Viewer");
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("1", 0).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("name", 0).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("0", 1).isValid());
  EXPECT_FALSE(controller->tableViewObjectValueForTableColumnRow("0", -1).isValid());
}

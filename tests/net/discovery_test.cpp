// SPDX-License-Identifier: GPL-3.0-or-later
// NetController and the sample client finding their peers through a private
// avahi-daemon on lo (see tests/support/avahi-netns).
#include "ClientController.h"
#include "NetController.h"
#include "RemotesTableModel.h"
#include "ViewerApprovals.h"

#include "recording_main_dialog.h"
#include "scratch_user_defaults.h"

#include "Foundation/CSCopyMachineName.h"

#include "avahi_namespace.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>

namespace {

// Runs discovery from end to end: a service is announced through Avahi, and the controller or the
// sample client has to find it, resolve it and connect to a LoopbackPeer listening on the
// announced port. Publication keeps the announcement up for as long as it lives, and Decoded turns
// the frames the peer collected back into messages. Each test waits until its service is published
// before it starts browsing.
struct Publication : NSNetServiceDelegate {
  int published = 0;
  std::shared_ptr<NSNetService> service;
  Publication(const QString& type, const QString& name, quint16 port, const QByteArray& txt = {}) {
    service = NSNetService::Create("", type, name, port);
    // Set before publish(), so that the callback counted in published cannot be missed.
    service->setDelegate(this);
    if (!txt.isEmpty()) service->setTXTRecordData(txt);
    service->publish();
  }
  ~Publication() override {
    // Cleared before stop(), so that nothing the service reports from here on reaches an object
    // being destroyed.
    service->setDelegate(nullptr);
    service->stop();
  }
  void netServiceDidPublish(NSNetService*) override { ++published; }
};

// Copies the message out of the shared pointer. A body that does not decode gives nullopt, so
// callers assert on the result before they read it.
std::optional<MTMessage> Decoded(const QByteArray& body) {
  auto message = MTMessage::unarchive(body, nullptr);
  if (!message) return std::nullopt;
  return *message;
}

// The process id keeps test processes that share a daemon from finding each other's services:
// process 4321 announces "Tablet 4321".
QString UniqueName(const char* base) { return QStringLiteral("%1 %2").arg(base).arg(QCoreApplication::applicationPid()); }

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    // The record is shared by the whole process, so changes logged by an earlier test would
    // otherwise count in this one.
    RecordedMainDialog() = MainDialogRecord();
  }
  ScratchUserDefaults userDefaults;  // nothing allowed
};

}  // namespace

TEST_F(DiscoveryTest, PublishedViewerWaitsAndOnceAllowedIsConnectedAndGreeted) {
  SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
  LoopbackPeer viewer;
  QString name = UniqueName("Tablet");
  Publication publication(NetController::kServiceType, name, viewer.port(),
                          NSNetService::dataFromTXTRecordDictionary({{"version", "10"}}));
  ASSERT_TRUE(WaitUntil([&] { return publication.published == 1; }, 15000));

  NetController controller;
  QTableView table;
  controller.setServicesTable(&table);
  testing::internal::CaptureStderr();
  controller.start();
  EXPECT_EQ(table.model(), controller.tableModel());
  EXPECT_TRUE(table.horizontalHeader()->isHidden());
  bool waiting = WaitUntil([&] { return controller.approvals()->isWaiting(name); }, 15000);
  // Time in which a connection made too early would show. The state is read before allowViewer,
  // since afterwards a connection is expected.
  RunEventsFor(500);
  bool unconnected = viewer.connections().empty();
  controller.allowViewer(name);
  // The greeting is two frames, the hello with tag 100 and then the buffer size with tag 1000.
  bool greeted = viewer.waitForFrames(0, 2, 15000);
  RunEventsFor(1000);  // the TXT record is followed once connected
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(waiting) << log;
  EXPECT_TRUE(unconnected) << "connected before the user allowed it";
  ASSERT_TRUE(greeted) << log;

  QByteArray machineName = CSCopyMachineName().toUtf8();
  auto hello = Decoded(viewer.connection(0).frames.bodies[0]);
  auto bufferSize = Decoded(viewer.connection(0).frames.bodies[1]);
  ASSERT_TRUE(hello && bufferSize);
  EXPECT_EQ(hello->tag(), 100);
  EXPECT_EQ(hello->dataContent(), machineName);
  EXPECT_EQ(bufferSize->tag(), 1000);
  EXPECT_EQ(controller.numRemotes(), 1);
  EXPECT_EQ(table.model()->index(0, 0).data().toString(), name);
  EXPECT_NE(log.find("netServiceDidResolveAddress, 1: (127.0.0.1:" + std::to_string(viewer.port()) + ")"),
            std::string::npos) << log;
  // Values are logged as the hex of their bytes: "10" is the characters 0x31 and 0x30, hence
  // <3130>.
  EXPECT_NE(log.find("didUpdateTXTRecordData: {\n    version = <3130>;\n}"), std::string::npos) << log;
  EXPECT_NE(log.find(".local./\n"), std::string::npos) << log;
  // Exactly one change, to a count of one: neither waiting for approval nor the TXT update may be
  // reported as a connection.
  EXPECT_EQ(RecordedMainDialog().connectionChanges, (std::vector<int>{1}));
}

TEST_F(DiscoveryTest, SampleClientFindsItsServiceConnectsAndSendsItsText) {
  SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
  LoopbackPeer server;
  QString name = UniqueName("Quorrel");
  Publication publication(ClientController::kServiceType, name, server.port());
  ASSERT_TRUE(WaitUntil([&] { return publication.published == 1; }, 15000));

  ClientController client;
  client.connect();  // nothing selected: nothing happens
  client.send();     // no connection: nothing is sent
  client.search();
  QListWidget* list = client.servicesController();
  ASSERT_TRUE(WaitUntil([&] { return !list->findItems(name, Qt::MatchExactly).isEmpty(); }, 15000));
  // Finding a service does not connect to it; that takes a selection and a call to connect().
  EXPECT_TRUE(server.connections().empty());
  list->findItems(name, Qt::MatchExactly)[0]->setSelected(true);
  client.connect();
  ASSERT_TRUE(WaitUntil([&] { return client.isConnected(); }, 15000));
  // The client can consider itself connected before the peer has accepted, so the server's side is
  // awaited separately.
  ASSERT_TRUE(server.waitForConnections(1));

  client.textView()->setPlainText(QStringLiteral("Grüße from the sample client"));
  client.send();
  ASSERT_TRUE(server.waitForFrames(0, 1));
  auto sent = Decoded(server.connection(0).frames.bodies[0]);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->tag(), 100);
  // The text travels as UTF-8, where the two non-ASCII letters take two bytes each, so a Latin-1
  // conversion would fail here.
  EXPECT_EQ(sent->dataContent(), QStringLiteral("Grüße from the sample client").toUtf8());

  // A second connect resolves again, but the new socket is refused.
  client.connect();
  // No event marks a connection that is not added, so two seconds are allowed for one to turn up.
  RunEventsFor(2000);
  EXPECT_EQ(server.connections().size(), 1u);
  // What the server sends is skipped; the connection stays up.
  server.connection(0).socket->write(FrameOf(MTMessage(7, QByteArray("ignored")).archivedData()));
  RunEventsFor(100);
  EXPECT_TRUE(client.isConnected());
}

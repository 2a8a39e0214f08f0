// SPDX-License-Identifier: GPL-3.0-or-later
// Service discovery against a private avahi-daemon on lo (see tests/support/avahi-netns).
#include "Foundation/NSNetServices.h"

#include "avahi_namespace.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace {

const QString kType = QStringLiteral("_cn_Zerim_Display._tcp.");

struct BrowserLog : NSNetServiceBrowserDelegate {
  // Holding shared pointers keeps reported services alive and lets a removal be matched to the
  // very object that was found.
  std::vector<std::shared_ptr<NSNetService>> found, removed;
  void netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& s, bool) override {
    found.push_back(s);
  }
  void netServiceBrowserDidRemoveService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& s, bool) override {
    removed.push_back(s);
  }
  // Returns the first match or null, so it can serve both as a wait condition and as a lookup.
  std::shared_ptr<NSNetService> named(const QString& name) const {
    for (const auto& s : found)
      if (s->name() == name) return s;
    return nullptr;
  }
};

struct ServiceLog : NSNetServiceDelegate {
  int resolved = 0, published = 0;
  // Failures are kept as a list rather than a flag so that a test can tell one report from
  // several.
  std::vector<NSNetServiceError> notResolved, notPublished;
  std::vector<QByteArray> txt;
  void netServiceDidResolveAddress(NSNetService*) override { ++resolved; }
  void netServiceDidNotResolve(NSNetService*, const NSNetServiceError& e) override { notResolved.push_back(e); }
  void netServiceDidUpdateTXTRecordData(NSNetService*, const QByteArray& data) override { txt.push_back(data); }
  void netServiceDidPublish(NSNetService*) override { ++published; }
  void netServiceDidNotPublish(NSNetService*, const NSNetServiceError& e) override { notPublished.push_back(e); }
};

// A unique name per run, so a service left by an earlier run cannot answer.
QString UniqueName(const char* base) {
  return QStringLiteral("%1 %2").arg(base).arg(QCoreApplication::applicationPid());
}

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override { EnsureQtApplication(); }
};

}  // namespace

TEST_F(DiscoveryTest, PublishedServiceIsFoundResolvedFollowedAndRemoved) {
  SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
  ServiceLog publisherLog;
  auto published = NSNetService::Create("", kType, UniqueName("Viewer"), 45678);
  published->setDelegate(&publisherLog);
  // Set before publishing, so the first announcement can already carry the record that the
  // resolver later expects.
  published->setTXTRecordData(NSNetService::dataFromTXTRecordDictionary({{"model", "tablet"}}));
  published->publish();
  ASSERT_TRUE(WaitUntil([&] { return publisherLog.published == 1; }, 15000)) << "not published";

  BrowserLog browserLog;
  auto browser = NSNetServiceBrowser::Create();
  browser->setDelegate(&browserLog);
  browser->searchForServicesOfType(kType, "");
  // Searches by the name the service has after publishing, not the one requested, because a name
  // clash can change it.
  ASSERT_TRUE(WaitUntil([&] { return browserLog.named(published->name()) != nullptr; }, 10000));
  auto found = browserLog.named(published->name());
  EXPECT_EQ(found->type(), kType);
  EXPECT_EQ(found->domain(), "local.");
  // Leaves time for a duplicate report, which the count below would reveal.
  RunEventsFor(300);
  // Services of earlier tests may still be seen; ours is reported once.
  EXPECT_EQ(std::count_if(browserLog.found.begin(), browserLog.found.end(),
                          [&](const auto& s) { return s->name() == published->name(); }),
            1)
      << "one report per service";

  ServiceLog resolverLog;
  // The object found by the browser is separate from the published one, so it gets its own log and
  // resolver events do not mix with publisher events.
  found->setDelegate(&resolverLog);
  found->resolveWithTimeout(5.0);
  ASSERT_TRUE(WaitUntil([&] { return resolverLog.resolved >= 1; }, 10000));
  ASSERT_EQ(found->addresses().size(), 1u);
  // Both parts come from the network side: the loopback address of the private daemon and the port
  // given when the service was created.
  EXPECT_EQ(found->addresses()[0].description(), "127.0.0.1:45678");
  EXPECT_EQ(found->port(), 45678);
  EXPECT_TRUE(found->hostName().endsWith(".local.")) << found->hostName().toStdString();
  EXPECT_EQ(NSNetService::dictionaryFromTXTRecordData(found->TXTRecordData())["model"], "tablet");

  found->startMonitoring();
  // Also guarantees that txt has an entry, which the back() calls below rely on.
  ASSERT_TRUE(WaitUntil([&] { return !resolverLog.txt.empty(); }, 10000));
  EXPECT_EQ(NSNetService::dictionaryFromTXTRecordData(resolverLog.txt.back())["model"], "tablet");
  // Changes the record while the service is already published; the monitoring side has to receive
  // the new value without resolving again.
  ASSERT_TRUE(published->setTXTRecordData(NSNetService::dataFromTXTRecordDictionary({{"model", "phone"}})));
  // Waits for the content rather than for one more entry, since the old record may be reported
  // again before the new one.
  ASSERT_TRUE(WaitUntil(
      [&] { return NSNetService::dictionaryFromTXTRecordData(resolverLog.txt.back())["model"] == "phone"; }, 10000));
  EXPECT_TRUE(resolverLog.notResolved.empty());

  published->stop();
  ASSERT_TRUE(WaitUntil([&] {
    // Compares pointers, so a new object with the same name would not count as a match.
    return std::find(browserLog.removed.begin(), browserLog.removed.end(), found) != browserLog.removed.end();
  }, 10000)) << "the same service object is reported removed";
}

TEST_F(DiscoveryTest, ResolvingAServiceThatIsNotThereFailsOnce) {
  SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
  ServiceLog log;
  // Created but never published, and named after this process, so nothing on the network should
  // answer for it.
  auto ghost = NSNetService::Create("", kType, UniqueName("Nobody"));
  ghost->setDelegate(&log);
  ghost->resolveWithTimeout(1.0);
  ASSERT_TRUE(WaitUntil([&] { return !log.notResolved.empty(); }, 10000));
  // Keeps listening after the first failure; a second report or a late success would break the
  // checks that follow.
  RunEventsFor(300);
  EXPECT_EQ(log.notResolved.size(), 1u);
  EXPECT_EQ(log.resolved, 0);
}

TEST_F(DiscoveryTest, SecondServiceOfTheSameNameIsRenamed) {
  SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
  ServiceLog firstLog, secondLog;
  QString name = UniqueName("Twin");
  auto first = NSNetService::Create("", kType, name, 40001);
  first->setDelegate(&firstLog);
  first->publish();
  // The first service must hold the name before the second one asks for it, otherwise either of
  // them could be the one renamed.
  ASSERT_TRUE(WaitUntil([&] { return firstLog.published == 1; }, 15000));
  auto second = NSNetService::Create("", kType, name, 40002);
  second->setDelegate(&secondLog);
  second->publish();
  ASSERT_TRUE(WaitUntil([&] { return secondLog.published == 1; }, 15000));
  // The earlier holder keeps its name; the newcomer has to give way.
  EXPECT_EQ(first->name(), name);
  EXPECT_NE(second->name(), name);
  // The new name still begins with the requested one. Callers must therefore read name() after
  // publishing instead of relying on what they passed in.
  EXPECT_TRUE(second->name().startsWith(name));
}

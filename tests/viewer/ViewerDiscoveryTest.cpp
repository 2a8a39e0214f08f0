// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer publishing itself: a host browsing for viewers finds it, resolves
// it to its port and is greeted there (private avahi-daemon on lo).
#include "Viewer.h"

#include "HostPeer.h"

#include "avahi_namespace.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

struct Browser : NSNetServiceBrowserDelegate, NSNetServiceDelegate {
    std::unique_ptr<NSNetServiceBrowser> browser = NSNetServiceBrowser::Create();
    std::vector<std::shared_ptr<NSNetService>> found;
    std::vector<SocketAddress> addresses;

    Browser()
    {
        browser->setDelegate(this);
        browser->searchForServicesOfType(QString::fromLatin1(kViewerServiceType), QString());
    }
    ~Browser() override
    {
        for (auto& service : found) {
            service->setDelegate(nullptr);
            service->stop();
        }
        browser->stop();
    }
    void netServiceBrowserDidFindService(NSNetServiceBrowser*, const std::shared_ptr<NSNetService>& service,
                                         bool) override
    {
        found.push_back(service);
        service->setDelegate(this);
        service->resolveWithTimeout(5.0);
    }
    void netServiceDidResolveAddress(NSNetService* service) override
    {
        for (const SocketAddress& address : service->addresses())
            if (service->name().startsWith(QLatin1String("Discovery Test")))
                addresses.push_back(address);
    }
};

TEST(ViewerDiscovery, PublishedViewerIsFoundResolvedToItsPortAndGreetsTheHost)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    EnsureQtApplication();
    ViewerOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.headless = true;
    options.name = QStringLiteral("Discovery Test %1").arg(QCoreApplication::applicationPid());
    Viewer viewer(options);
    std::vector<std::string> events;
    viewer.events = [&](const std::string& line) { events.push_back(line); };
    QString error;
    ASSERT_TRUE(viewer.start(error)) << error.toStdString();
    const std::string published = "published name=\"" + options.name.toStdString() +
                                  "\" type=_cn_Zerim_Display._tcp. port=" + std::to_string(viewer.port());
    ASSERT_TRUE(WaitUntil([&] { return std::find(events.begin(), events.end(), published) != events.end(); }, 15000));

    Browser browser;
    ASSERT_TRUE(WaitUntil([&] { return !browser.addresses.empty(); }, 15000));
    const SocketAddress address = browser.addresses.back();
    EXPECT_EQ(address.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(address.port, viewer.port());

    HostPeer host;
    ASSERT_TRUE(host.connect(address.port));
    ASSERT_TRUE(host.waitForMessages(2));
    EXPECT_EQ(host.describe(0), "100 " + options.name.toStdString());
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Viewers that attack the host while it streams to a well-behaved one: for
// each, the host stays up, the other viewer keeps decoding, and the host's
// memory, descriptors and log stay bounded. Each row prints the host's
// memory before, at its peak and after the attack. Then the same for peers
// of the page for browser viewers, while a paired headless Chromium and a
// native viewer watch.
#include "HeadlessChromium.h"
#include "HostProgramTest.h"
#include "HostileBrowser.h"
#include "HostileViewer.h"
#include "LogBudget.h"
#include "ProcessFigures.h"
#include "WebCertificate.h"
#include "qt_test_support.h"

#include <skervalin/PostedEventLog.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Attack = HostileViewer::Attack;

constexpr int kFirstFramesMs = 15000;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr uint64_t kMiBytes = 1 << 20;
// A small display whose clock and windows keep changing a little, so the
// well-behaved viewer gets frames all along at little cost.
constexpr const char* kScene = "synthetic:region";
constexpr int kResolutionRow = 12;  // 1024 x 768
// After an attack the host is back within this of where it was.
constexpr uint64_t kAfterSlack = 24 * kMiBytes;
// Descriptors the host may hold more afterwards: the connection when it
// stays, and what a window the attack opened uses.
constexpr size_t kDescriptorSlack = 4;
// The host's log may grow this much for one attack, however big it is.
constexpr size_t kLogGrowth = 64 * 1024;

struct AttackCase {
    const char* label;
    Attack attack;
    // The connection is closed by the host.
    bool closed;
    // A line of the host's log that shows it handled the attack.
    const char* handled;
    // How far above where it was the host may go meanwhile: what the attack
    // sends, held once or twice while it is read and decoded.
    uint64_t peakAllowance;
    int handledWithinMs;
};
void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.label; }

class HostileViewerAttack : public HostProgramTest, public testing::WithParamInterface<AttackCase> {};

TEST_P(HostileViewerAttack, LeavesTheHostUpAndTheOtherViewerStreaming)
{
    const AttackCase& c = GetParam();
    EnsureQtApplication();  // the hostile viewer's sockets run on its event loop
    system.startPlatformd(kScene);
    ViewerProgram& good = system.addViewerElsewhere(UniqueName("good"), "127.0.0.2");
    const std::string hostileName = UniqueName("hostile");
    HostileViewer hostile("127.0.0.3", c.attack);
    // Published only once the host has taken its steady state: it dials it then.
    system.startHost(kResolutionRow, {hostileName});
    ChildProgram& host = system.host->program();
    ASSERT_TRUE(good.waitForDecodedFrames(30, kFirstFramesMs)) << good.events() << hostLog();

    const uint64_t before = ResidentBytes(host.pid());
    const size_t descriptorsBefore = OpenDescriptors(host.pid());
    const size_t logBefore = hostLog().size();
    system.records.push_back(std::make_unique<ServiceRecord>(system.directory, hostileName, "127.0.0.3", hostile.port()));
    ASSERT_TRUE(system.records.back()->ready());

    uint64_t peak = before;
    auto sample = [&] { peak = std::max(peak, ResidentBytes(host.pid())); };
    ASSERT_TRUE(WaitUntil([&] { sample(); return hostile.dialled() || !host.running(); }, 15000)) << hostLog();
    ASSERT_TRUE(WaitUntil([&] {
        sample();
        return !MatchingLines(hostLog(), c.handled).empty() || !host.running();
    }, c.handledWithinMs)) << "not handled: " << c.handled;
    ASSERT_TRUE(host.running()) << "the host ended";
    if (c.closed) {
        hostile.startReading();
        EXPECT_TRUE(WaitUntil([&] { sample(); return hostile.closedByHost(); }, 10000)) << "not closed";
    } else {
        EXPECT_TRUE(WaitUntil([&] { sample(); return hostile.sentAll(); }, 30000)) << "the host stopped reading";
        EXPECT_FALSE(hostile.closedByHost());
    }

    // The other viewer kept its stream, and keeps it.
    const size_t decoded = good.decodedFrames();
    EXPECT_TRUE(good.waitForDecodedFrames(decoded + 30, kFirstFramesMs)) << good.events();
    EXPECT_TRUE(MatchingLines(good.events(), "^disconnected ").empty()) << good.events();
    EXPECT_TRUE(MatchingLines(hostLog(), "Viewer 127\\.0\\.0\\.2 ").empty());

    // What the attack cost is given back (the allocator's trim comes a
    // moment after the last free).
    uint64_t after = 0;
    WaitUntil([&] {
        sample();
        after = ResidentBytes(host.pid());
        return after <= before + kAfterSlack;
    }, 3000);
    std::printf("%s: host memory %.1f MiB before, %.1f MiB at its peak, %.1f MiB after\n", c.label,
                before / kMiB, peak / kMiB, after / kMiB);
    if (kResidentMemoryTells) {
        EXPECT_LE(peak, before + c.peakAllowance) << "peak " << peak / kMiB << " MiB from " << before / kMiB;
        EXPECT_LE(after, before + kAfterSlack) << "after " << after / kMiB << " MiB from " << before / kMiB;
    }
    // The hostile connection's socket (and an alert's) at most.
    EXPECT_LE(OpenDescriptors(host.pid()), descriptorsBefore + kDescriptorSlack);
    EXPECT_LE(hostLog().size() - logBefore, kLogGrowth) << "the log grew by " << hostLog().size() - logBefore;
}

// Bounds: a flood costs the host its per-viewer bound (1 MiB) and what the
// sockets buffer; a big message is held while read and again while decoded.
INSTANTIATE_TEST_SUITE_P(Table, HostileViewerAttack, testing::Values(
    AttackCase{"VersionFlood", Attack::VersionFlood, false,
               "Version alert closed|while the alert is shown; not shown again", 32 * kMiBytes, 15000},
    AttackCase{"GreetingFloodUnread", Attack::GreetingFloodUnread, true,
               "Viewer 127\\.0\\.0\\.3 is not reading: ", 32 * kMiBytes, 25000},
    AttackCase{"HugeGreeting", Attack::HugeGreeting, false,
               "didReceiveMessage: g{200,}\\.\\.\\. \\(60000000 bytes\\)$", 256 * kMiBytes, 20000},
    AttackCase{"HugeKeyNames", Attack::HugeKeyNames, false,
               "keyString Not Found\\. Aborting\\.\\.\\. \\(ASCII text, 16000000 bytes\\)$", 128 * kMiBytes, 20000},
    AttackCase{"PartialBody", Attack::PartialBody, true,
               "Message body of 67108864 bytes from .* not complete after 30 s; closing the connection",
               48 * kMiBytes, 45000},
    AttackCase{"OversizedHeader", Attack::OversizedHeader, true,
               "Message body of 67108865 bytes exceeds 67108864; closing the connection", 32 * kMiBytes, 15000},
    AttackCase{"RandomBytes", Attack::RandomBytes, true, "exceeds 67108864; closing the connection",
               32 * kMiBytes, 15000}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- The page's port ----

// The host runs with this common soft limit of descriptors; the page's
// connections then stop at half of it, and at 64 in their TLS handshake.
constexpr rlim_t kHostDescriptors = 1024;
constexpr size_t kPageHandshakes = 64;
// What the paired page and the host's other parts may hold more meanwhile:
// a reload's connections, a frame's shared memory.
constexpr size_t kPageSlack = 24;
constexpr int kPageMs = 30000;  // a headless browser's load and first decode
constexpr int kFrames = 30;     // that both viewers get while attacked, and after
const QHostAddress kAttacker("127.0.0.3");

// The soft descriptor limit of this process, and so of the programs it
// starts meanwhile.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(soft, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_ {};
};

enum class PortAttack {
    HalfOpen30Closed,  // 30 connections left in their handshake, then closed at once
    HalfOpen1000,      // 1,000 of them from 100 addresses, held
    PlainHttp,         // 30 plain HTTP requests on the TLS port
    PointerFlood,      // a paired page sends 60,000 pointer moves as fast as it can
    KeyFrameFlood,     // a paired page asks for a key frame every millisecond or so
    TokenGuessing,     // made-up pairing tokens, one connection each
};

struct PortAttackCase {
    const char* label;
    PortAttack attack;
    // A line of the host's log that shows it handled the attack.
    const char* handled;
};
void PrintTo(const PortAttackCase& c, std::ostream* os) { *os << c.label; }

class BrowserPortAttack : public HostProgramTest, public testing::WithParamInterface<PortAttackCase> {
protected:
    // platformd, a native viewer on its own address, the host at the
    // common descriptor limit, and a Chromium paired through the URL the
    // host logs.
    void startSystem()
    {
        ASSERT_TRUE(HeadlessChromium::installed() || !qEnvironmentVariableIsSet("CI"))
            << HeadlessChromium::kBinary << " is missing";
        EnsureQtApplication();
        system.startPlatformd(kScene);
        qputenv("SKERVALIN_PLATFORM_SOCKET", QByteArray::fromStdString(system.platformd->socketPath()));
        good = &system.addViewerElsewhere(UniqueName("good"), "127.0.0.2");
        {
            DescriptorLimit limit(kHostDescriptors);
            system.startHost(kResolutionRow);
        }
        ASSERT_TRUE(good->waitForDecodedFrames(kFrames, kFirstFramesMs)) << good->events() << hostLog();
        ASSERT_TRUE(WaitUntil([&] { return !pairingUrl().isEmpty(); }, 10000)) << hostLog();
        port = quint16(QUrl(pairingUrl()).port());
        const QString defaults = QFileInfo(QString::fromStdString(
            HostUserDefaultsFile(system.directory.file("host-config")))).absolutePath();
        WebCertificate certificate {QSslCertificate::fromPath(defaults + '/' + kWebCertificateFile).value(0), {}};
        ASSERT_FALSE(certificate.certificate.isNull());
        browser = std::make_unique<HeadlessChromium>(
            system.directory.path(), "tablet",
            QStringList {"--ignore-certificate-errors-spki-list=" + QString::fromLatin1(certificate.publicKeyPin())});
        ASSERT_TRUE(browser->ready()) << browser->error();
        ASSERT_NO_FATAL_FAILURE(openPage(pairingUrl()));
    }

    void TearDown() override
    {
        if (HasFailure() && browser) std::fprintf(stderr, "browser log:\n%s\n", browser->log().c_str());
        browser.reset();
        qunsetenv("SKERVALIN_PLATFORM_SOCKET");
        HostProgramTest::TearDown();
    }

    // The URL of the host's current pairing token.
    QString pairingUrl() const
    {
        const std::vector<LineMatch> urls = MatchingLines(hostLog(), "Browser viewer pairing: (https://\\S+)$");
        return urls.empty() ? QString() : QString::fromStdString(urls.back()[1]);
    }
    QString token() const { return QUrl(pairingUrl()).fragment(); }

    int painted()
    {
        return browser->evaluate("window.skervalinViewer ? skervalinViewer.painted : 0").value_or(QJsonValue()).toInt();
    }

    void openPage(const QString& url)
    {
        ASSERT_TRUE(browser->navigate("about:blank"));
        ASSERT_TRUE(browser->navigate(url)) << browser->error();
        ASSERT_TRUE(browser->waitFor("window.skervalinViewer && skervalinViewer.painted >= 3", kPageMs))
            << "page state: "
            << browser->evaluate("JSON.stringify(window.skervalinViewer)").value_or(QJsonValue()).toString().toStdString()
            << "\n" << hostLog();
    }
    // The paired page loaded afresh: its key lets it in again.
    void reloadPage() { openPage(QStringLiteral("https://127.0.0.1:%1/").arg(port)); }

    // Both viewers get kFrames more pictures, `sample` looked at meanwhile.
    void expectBothStreaming(const std::function<void()>& sample)
    {
        const size_t decoded = good->decodedFrames();
        const int shown = painted();
        EXPECT_TRUE(WaitUntil([&] {
            sample();
            return good->decodedFrames() >= decoded + kFrames && painted() >= shown + kFrames;
        }, kFirstFramesMs)) << "native " << good->decodedFrames() - decoded << ", page " << painted() - shown;
    }

    // A page socket from the attacker's address, paired with the current token.
    std::unique_ptr<PageClient> pairedAttacker()
    {
        auto client = std::make_unique<PageClient>(kAttacker, port);
        EXPECT_TRUE(client->open());
        client->send({{"type", "hello"}, {"token", token()}});
        EXPECT_TRUE(client->waitFor("welcome")) << hostLog();
        return client;
    }

    ViewerProgram* good = nullptr;
    std::unique_ptr<HeadlessChromium> browser;
    quint16 port = 0;
};

std::vector<QHostAddress> Addresses(const QString& prefix, int count)
{
    std::vector<QHostAddress> addresses;
    for (int i = 1; i <= count; ++i) addresses.emplace_back(prefix + QString::number(i));
    return addresses;
}

// The moves the host posted from `after` on, and the last sequence seen.
std::vector<LoggedEvent> PostedSince(uint64_t after)
{
    std::vector<LoggedEvent> events;
    EXPECT_EQ(SkervalinCopyPostedEvents(after, events), kCGErrorSuccess);
    return events;
}

TEST_P(BrowserPortAttack, LeavesThePairedPageAndANativeViewerStreaming)
{
    const PortAttackCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSystem());
    ChildProgram& host = system.host->program();
    const size_t descriptorsBefore = OpenDescriptors(host.pid());
    const size_t logBefore = hostLog().size();
    size_t descriptorsPeak = descriptorsBefore;
    auto sample = [&] { descriptorsPeak = std::max(descriptorsPeak, OpenDescriptors(host.pid())); };

    switch (c.attack) {
    case PortAttack::HalfOpen30Closed:
    case PortAttack::PlainHttp: {
        const bool plain = c.attack == PortAttack::PlainHttp;
        HeldConnections held({kAttacker}, port, 30, plain ? PlainHttpRequest(port) : PartialClientHello());
        ASSERT_TRUE(WaitUntil([&] { sample(); return held.allStarted(); }, 10000)) << held.connected();
        if (plain) {
            EXPECT_TRUE(WaitUntil([&] { sample(); return held.closedByHost() == held.size(); }, 10000))
                << "left open: " << held.size() - held.closedByHost();
        }
        held.closeAll();
        ASSERT_NO_FATAL_FAILURE(reloadPage());
        break;
    }
    case PortAttack::HalfOpen1000: {
        // Each of 100 addresses more than its share at once: what it may
        // not hold is refused, and what all of them hold is kept to the
        // handshakes the page takes at once, the oldest going first.
        const DescriptorLimit enough(4096);
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        ASSERT_GE(limit.rlim_cur, rlim_t(1200)) << "this test opens 1,000 connections; raise the hard limit";
        HeldConnections held(Addresses("127.0.4.", 100), port, 1000, PartialClientHello());
        ASSERT_TRUE(WaitUntil([&] { sample(); return held.allStarted(); }, 20000)) << held.connected();
        // While they are held, the paired page loads afresh and both stream;
        // then the host lets go of every one of them by itself.
        ASSERT_NO_FATAL_FAILURE(reloadPage());
        expectBothStreaming(sample);
        EXPECT_TRUE(WaitUntil([&] { sample(); return held.closedByHost() == held.size(); }, 20000))
            << "still held: " << held.size() - held.closedByHost();
        held.closeAll();
        break;
    }
    case PortAttack::PointerFlood: {
        std::unique_ptr<PageClient> attacker = pairedAttacker();
        ASSERT_TRUE(attacker);
        const QByteArray last = R"({"type":"input","tag":2,"data":"700.0,500.0,0,1"})";
        attacker->sendText(last);
        std::vector<LoggedEvent> events;
        ASSERT_TRUE(WaitUntil([&] { return !(events = PostedSince(0)).empty(); }, 10000)) << "no move posted";
        const LoggedEvent reference = events.back();
        constexpr int kMoves = 60000;
        for (int i = 0; i < kMoves; ++i)
            attacker->sendText(QStringLiteral(R"({"type":"input","tag":2,"data":"%1.0,%2.0,0,1"})")
                                   .arg(10 + i % 600).arg(10 + i % 400).toLatin1());
        attacker->sendText(last);
        expectBothStreaming(sample);
        ASSERT_TRUE(WaitUntil([&] { sample(); return attacker->flushed(); }, 60000)) << "the host stopped reading";
        // The host ends where the flood ended, having posted a small part of it.
        EXPECT_TRUE(WaitUntil([&] {
            events = PostedSince(reference.sequence);
            return !events.empty() && events.back().event.location.x == reference.event.location.x
                && events.back().event.location.y == reference.event.location.y;
        }, 30000));
        RunEventsFor(500);
        events = PostedSince(reference.sequence);
        ASSERT_FALSE(events.empty());
        const uint64_t posted = events.back().sequence - reference.sequence;
        std::printf("%s: %d moves sent, %llu posted\n", c.label, kMoves + 1, (unsigned long long)posted);
        EXPECT_LE(posted, uint64_t(kMoves / 10)) << "the moves were not merged";
        EXPECT_EQ(events.back().event.location.x, reference.event.location.x);
        EXPECT_EQ(events.back().event.location.y, reference.event.location.y);
        EXPECT_FALSE(attacker->closed());
        break;
    }
    case PortAttack::KeyFrameFlood: {
        std::unique_ptr<PageClient> attacker = pairedAttacker();
        ASSERT_TRUE(attacker);
        ASSERT_TRUE(WaitUntil([&] { return attacker->keyFrames() >= 1; }, 10000));
        const int keyFramesBefore = attacker->keyFrames();
        QElapsedTimer flooding;
        flooding.start();
        int requests = 0;
        QTimer flood;
        QObject::connect(&flood, &QTimer::timeout, [&] {
            for (int i = 0; i < 10; ++i, ++requests) attacker->sendText(R"({"type":"keyframe"})");
        });
        flood.start(5);
        expectBothStreaming(sample);
        WaitUntil([&] { sample(); return flooding.elapsed() >= 3000; }, 10000);
        flood.stop();
        RunEventsFor(1000);  // what was held back comes
        const double seconds = std::ceil(flooding.elapsed() / 1000.0);
        const int keyFrames = attacker->keyFrames() - keyFramesBefore;
        std::printf("%s: %d requests in %.0f s, %d key frames\n", c.label, requests, seconds, keyFrames);
        // One every 500 ms at most for the asking, one every 120 frames
        // anyway, and a catch-up or two for a viewer that fell behind.
        EXPECT_LE(keyFrames, int(3 * seconds) + 4);
        EXPECT_FALSE(attacker->closed());
        break;
    }
    case PortAttack::TokenGuessing: {
        // Guesses six at a time, each on a connection of its own; those the
        // host will not even take count as refused too.
        constexpr int kGuesses = 60;
        int refused = 0;
        for (int round = 0; round < kGuesses / 6; ++round) {
            std::vector<std::unique_ptr<PageClient>> guesses;
            for (int i = 0; i < 6; ++i) guesses.push_back(std::make_unique<PageClient>(kAttacker, port));
            for (auto& guess : guesses) {
                if (guess->open()) guess->send({{"type", "hello"}, {"token", QString(32, QChar('a' + round))}});
            }
            for (auto& guess : guesses) {
                WaitUntil([&] { sample(); return guess->closed(); }, 10000);
                refused += guess->closed() && guess->received("welcome").empty();
            }
        }
        EXPECT_EQ(refused, kGuesses);
        // From there the right token gets nowhere now; from elsewhere it pairs.
        std::unique_ptr<PageClient> late;
        ASSERT_TRUE(WaitUntil([&] {
            late = std::make_unique<PageClient>(kAttacker, port);
            return late->open(2000);
        }, 20000)) << "the attacker's address is not let in again";
        late->send({{"type", "hello"}, {"token", token()}});
        ASSERT_TRUE(late->waitFor("refused"));
        EXPECT_EQ(late->received("refused").front().value("reason").toString(), "throttled");
        PageClient elsewhere(QHostAddress("127.0.0.4"), port);
        ASSERT_TRUE(elsewhere.open());
        elsewhere.send({{"type", "hello"}, {"token", token()}});
        EXPECT_TRUE(elsewhere.waitFor("welcome")) << hostLog();
        // One line for each kind of refusal a few times, then their sum.
        EXPECT_TRUE(WaitUntil([&] {
            sample();
            return !MatchingLines(hostLog(), "refused: pairing token unknown, used or expired \\(\\d+ more times").empty();
        }, 2 * LogBudget::kWindowMs)) << hostLog();
        EXPECT_LE(MatchingLines(hostLog(), "refused: pairing token unknown, used or expired$").size(),
                  size_t(2 * LogBudget::kTimesPerWindow));
        break;
    }
    }

    ASSERT_TRUE(host.running()) << "the host ended";
    if (*c.handled) {
        EXPECT_FALSE(MatchingLines(hostLog(), c.handled).empty()) << "not handled: " << c.handled;
    }
    // The page and the native viewer stream on, the page loads afresh.
    expectBothStreaming(sample);
    ASSERT_NO_FATAL_FAILURE(reloadPage());
    EXPECT_TRUE(MatchingLines(good->events(), "^disconnected ").empty()) << good->events();

    size_t descriptorsAfter = 0;
    WaitUntil([&] {
        descriptorsAfter = OpenDescriptors(host.pid());
        return descriptorsAfter <= descriptorsBefore + kDescriptorSlack;
    }, 10000);
    std::printf("%s: host descriptors %zu before, %zu at their peak, %zu after\n", c.label, descriptorsBefore,
                descriptorsPeak, descriptorsAfter);
    EXPECT_LE(descriptorsPeak, descriptorsBefore + kPageHandshakes + kPageSlack);
    EXPECT_LE(descriptorsAfter, descriptorsBefore + kDescriptorSlack);
    EXPECT_LE(hostLog().size() - logBefore, kLogGrowth) << "the log grew by " << hostLog().size() - logBefore;
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserPortAttack, testing::Values(
    PortAttackCase{"HalfOpen30Closed", PortAttack::HalfOpen30Closed,
                   "TLS handshake with 127\\.0\\.0\\.3 failed .*; closed"},
    PortAttackCase{"HalfOpen1000", PortAttack::HalfOpen1000,
                   "Browser viewer page: closed an unfinished connection from 127\\.0\\.4\\.\\d+ to make room"},
    PortAttackCase{"PlainHttp", PortAttack::PlainHttp, "TLS handshake with 127\\.0\\.0\\.3 failed .*; closed"},
    PortAttackCase{"PointerFlood", PortAttack::PointerFlood, ""},
    PortAttackCase{"KeyFrameFlood", PortAttack::KeyFrameFlood,
                   "asks for key frames more often than every 500 ms; held back"},
    PortAttackCase{"TokenGuessing", PortAttack::TokenGuessing,
                   "Browser viewer 127\\.0\\.0\\.3 refused: too many failed pairings from its address"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace

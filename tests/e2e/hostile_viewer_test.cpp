// Viewers that attack the host while it streams to a well-behaved one: for
// each, the host stays up, the other viewer keeps decoding, and the host's
// memory, descriptors and log stay bounded. Each row prints the host's
// memory before, at its peak and after the attack.
#include "HostProgramTest.h"
#include "HostileViewer.h"
#include "ProcessFigures.h"
#include "qt_test_support.h"

#include <QElapsedTimer>

#include <algorithm>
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

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The whole chain with the host program as a black box: platformd draws a
// synthetic scene, skervalin-host (under an X server) finds the viewers by
// service discovery and streams to them, skervalin-viewer processes decode.
#include "HostProgramTest.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <CoreGraphics/CoreGraphics.h>
#include <SkervalinFrameBuffer.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>

namespace {

constexpr int kFirstFramesMs = 15000;
// The host's group of pictures, and how far into one an unchanged picture
// may still be sent once the first 100 frames after a connection are out.
constexpr int kGroupOfPictures = 30;
constexpr double kSkipDistance = 0.75;
constexpr size_t kFramesBeforeSkipping = 101;

using Stream = HostProgramTest;

TEST_F(Stream, FramesFlowSoonAfterStartUpAndShowWhatTheDisplayDrew)
{
    system.startPlatformd(kE2eScene);
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("first")));
    // 1440 x 900: the top stripe is 448 rows, not half the picture.
    system.startHost(7);
    ASSERT_TRUE(viewer.waitForEvent("^connected peer=127\\.0\\.0\\.1:\\d+$", kFirstFramesMs)) << hostLog();
    ASSERT_TRUE(viewer.waitForDecodedFrames(30, kFirstFramesMs)) << viewer.events() << hostLog();
    EXPECT_TRUE(viewer.waitForEvent("^frame-size width=1440 height=900$", 1000)) << viewer.events();
    ExpectFramesInOrder(viewer.frames());
    ExpectPictureMatchesTheDisplay(viewer, 1440, 900);
}

TEST_F(Stream, TwoViewersBothReceiveEveryFramePairInOrder)
{
    system.startPlatformd(kE2eScene);
    ViewerProgram& first = system.addViewer(ViewerProgram::Named(UniqueName("one")));
    ViewerProgram& second = system.addViewerElsewhere(UniqueName("two"), "127.0.0.2");
    system.startHost(12);  // 1024 x 768
    ASSERT_TRUE(first.waitForDecodedFrames(120, kFirstFramesMs)) << first.events() << hostLog();
    ASSERT_TRUE(second.waitForDecodedFrames(120, kFirstFramesMs)) << second.events() << hostLog();
    // Both streams end together, each at its last whole pair.
    system.host->program().stop();
    ASSERT_TRUE(first.waitForEvent("^disconnected ", 5000));
    ASSERT_TRUE(second.waitForEvent("^disconnected ", 5000));

    const std::vector<FrameLine> a = first.frames();
    const std::vector<FrameLine> b = second.frames();
    ExpectFramesInOrder(a);
    ExpectFramesInOrder(b);
    // From the first frame both saw, the same pairs (same frame, same bytes,
    // same key flag) in the same order.
    auto sameFrame = [](const FrameLine& x, const FrameLine& y) {
        return x.stamp == y.stamp && x.bytes == y.bytes && x.key == y.key && x.width == y.width;
    };
    const auto isDecoded = [](const FrameLine& frame) { return frame.status == "ok"; };
    const auto firstA = std::find_if(a.begin(), a.end(), isDecoded);
    const auto firstB = std::find_if(b.begin(), b.end(), isDecoded);
    ASSERT_NE(firstA, a.end());
    ASSERT_NE(firstB, b.end());
    const uint32_t from = std::max(*firstA->stamp, *firstB->stamp);
    auto startAt = [from](const std::vector<FrameLine>& frames) {
        return std::find_if(frames.begin(), frames.end(),
                            [from](const FrameLine& frame) { return frame.stamp && *frame.stamp >= from; });
    };
    auto i = startAt(a);
    auto j = startAt(b);
    ASSERT_TRUE(i != a.end() && j != b.end());
    EXPECT_EQ(i->stamp, j->stamp) << "the later viewer's first frame is missing from the earlier one's stream";
    size_t common = 0;
    for (; i != a.end() && j != b.end(); ++i, ++j, ++common)
        ASSERT_TRUE(sameFrame(*i, *j)) << "frame " << i->seq << " of one, " << j->seq << " of two";
    EXPECT_GE(common, 100u);
    // One may have taken a last pair the other did not before the host quit.
    EXPECT_LE(std::distance(i, a.end()) + std::distance(j, b.end()), 2);
}

// A viewer joining a running stream starts at a key frame, brought forward
// for it: its first pair is the first one the host sent after it joined, a
// key frame, and it decodes every pair it gets. The earlier viewer's output
// shows where the join came: the host's buffer-size message, which every
// viewer gets when one joins, between two of its frames.
TEST_F(Stream, AViewerJoiningARunningStreamStartsAtTheNextPairAsAKeyFrame)
{
    system.startPlatformd(kE2eScene);
    ViewerProgram::Options watching = ViewerProgram::Named(UniqueName("watching"));
    watching.framesAmongEvents = true;
    ViewerProgram& first = system.addViewer(watching);
    const std::string joining = UniqueName("joining");
    system.startHost(12, {joining});  // 1024 x 768
    // Well into a group of pictures, past the first one.
    ASSERT_TRUE(first.waitForDecodedFrames(kGroupOfPictures + 7, kFirstFramesMs)) << first.events() << hostLog();
    ViewerProgram& second = system.addViewerElsewhere(joining, "127.0.0.2");
    ASSERT_TRUE(second.waitForDecodedFrames(kGroupOfPictures + 5, kFirstFramesMs)) << second.events() << hostLog();

    const std::vector<FrameLine> joined = second.frames();
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(joined.front().key, 1);
    for (const FrameLine& frame : joined)
        ASSERT_EQ(frame.status, "ok") << "frame " << frame.seq << " of the viewer that joined";

    // Its own join, then the other's.
    const std::string events = first.events();
    size_t at = 0;
    for (int join = 0; join < 2; ++join) {
        at = events.find("\nbuffer-size ", at);
        ASSERT_NE(at, std::string::npos) << events;
        ++at;
    }
    const std::vector<FrameLine> after = ParseFrameLog(events.substr(at));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().stamp, joined.front().stamp);
    EXPECT_EQ(after.front().bytes, joined.front().bytes);
    EXPECT_EQ(after.front().key, 1) << "the key frame was not brought forward";
    ExpectFramesInOrder(joined);
}

// The frames since the connection (the viewer's whole log), their positions
// in the group of pictures and where they stopped.
struct SkipRuleReading {
    size_t frames = 0;
    std::optional<int> lastPosition;  // of the last frame sent; unknown before a key frame
};

SkipRuleReading ReadSkipRule(const std::vector<FrameLine>& frames)
{
    SkipRuleReading reading;
    reading.frames = frames.size();
    std::optional<int> position;
    for (const FrameLine& frame : frames)
        position = frame.key ? std::optional<int>(0) : position ? std::optional<int>(*position + 1) : std::nullopt;
    reading.lastPosition = position;
    return reading;
}

// Sent while fewer than 101 frames are out or the group is at most 0.75 through.
bool Sendable(size_t sent, int position)
{
    return sent < kFramesBeforeSkipping || double(position % kGroupOfPictures) / kGroupOfPictures <= kSkipDistance;
}

void ExpectStoppedByTheSkipRule(const SkipRuleReading& reading)
{
    ASSERT_GE(reading.frames, kFramesBeforeSkipping);
    ASSERT_TRUE(reading.lastPosition);
    // The last frame was allowed and the next one was not.
    EXPECT_TRUE(Sendable(reading.frames - 1, *reading.lastPosition))
        << reading.frames << " frames, the last at " << *reading.lastPosition;
    EXPECT_FALSE(Sendable(reading.frames, *reading.lastPosition + 1))
        << reading.frames << " frames, the last at " << *reading.lastPosition;
}

TEST_F(Stream, AnUnchangingPictureIsSentOnlyWhileTheSkipRuleAllows)
{
    system.startPlatformd("synthetic:static");
    ViewerProgram& first = system.addViewer(ViewerProgram::Named(UniqueName("static")));
    const std::string joining = UniqueName("joins");
    system.startHost(13, {joining});  // 768 x 1024
    ASSERT_TRUE(WaitUntilQuiet(first, 2000, 30000)) << first.events() << hostLog();
    ExpectStoppedByTheSkipRule(ReadSkipRule(first.frames()));
    const size_t stopped = first.frames().size();
    // Stopped for good: nothing arrives while nothing changes.
    RunEventsFor(2000);
    EXPECT_EQ(first.frames().size(), stopped);

    // A viewer joining is a connection change: the count starts again, for both.
    ViewerProgram& second = system.addViewerElsewhere(joining, "127.0.0.2");
    ASSERT_TRUE(second.waitForEvent("^connected ", 15000)) << hostLog();
    ASSERT_TRUE(WaitUntilQuiet(second, 2000, 30000)) << second.events();
    ExpectStoppedByTheSkipRule(ReadSkipRule(second.frames()));
    EXPECT_EQ(first.frames().size() - stopped, second.frames().size());
    ExpectPictureMatchesTheDisplay(first, 768, 1024, "synthetic:static");
}

// platformd stopped and started again on its socket while the display
// stands still, so that no frame would tell the host: the host says so
// once each way, lights the display again and streams to the viewer that
// stayed, without a click.
class StillDisplay : public HostProgramTest, public testing::WithParamInterface<int> {};

TEST_P(StillDisplay, PlatformdGoingAndComingIsHeardAndFramesResume)
{
    system.startPlatformd("synthetic:static");
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("stays")));
    system.startHost(12);  // 1024 x 768
    // The skip rule has stopped the unchanged picture: the host waits for a frame.
    ASSERT_TRUE(WaitUntilQuiet(viewer, 2000, 30000)) << viewer.events() << hostLog();
    const size_t stillAt = viewer.frames().size();

    ChildProgram& stopped = system.platformd->program();
    stopped.signal(GetParam());
    ASSERT_TRUE(WaitUntil([&] { return !stopped.running(); }, 10000));
    ASSERT_TRUE(WaitForErrors(system.host->program(), "Lost the connection to the driver\\.$", 10000)) << hostLog();

    system.startPlatformd("synthetic:static");
    ASSERT_FALSE(HasFailure());
    // The scene again, whatever the display showed first once lit.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<FrameLine> frames = viewer.frames();
        return frames.size() > stillAt && frames.back().status == "ok" && frames.back().stamp;
    }, kFirstFramesMs)) << viewer.events() << hostLog();

    const std::vector<LineMatch> lines =
        MatchingLines(hostLog(), "(Lost the connection to the driver|The driver is back)\\.$");
    ASSERT_EQ(lines.size(), 2u) << hostLog();
    EXPECT_EQ(lines[0][1], "Lost the connection to the driver");
    EXPECT_EQ(lines[1][1], "The driver is back");
    EXPECT_TRUE(MatchingLines(viewer.events(), "^disconnected ").empty()) << viewer.events();
    ExpectPictureMatchesTheDisplay(viewer, 1024, 768, "synthetic:static");
}

INSTANTIATE_TEST_SUITE_P(Stopped, StillDisplay, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

// How many displays platformd's display system has online, asked as any
// program of the session would; -1 when it cannot be asked.
int OnlineDisplayCount()
{
    uint32_t count = 0;
    return CGGetOnlineDisplayList(0, nullptr, &count) == kCGErrorSuccess ? int(count) : -1;
}

// The state of the driver's framebuffer 0 as a new client of the driver sees it.
int32_t FramebufferZeroState()
{
    io_service_t service = FindSkervalinFramebufferDriver();
    io_connect_t connect = IO_OBJECT_NULL;
    if (service == IO_OBJECT_NULL || IOServiceOpen(service, mach_task_self(), 0, &connect) != kIOReturnSuccess) {
        IOObjectRelease(service);
        return -1;
    }
    DriverCommand select{};
    select.command = SelectFramebuffer;
    SkervalinCall(connect, reinterpret_cast<const uint64_t*>(&select), 8);
    const int32_t state = int32_t(SkervalinFramebufferDriverCheckFramebufferState(connect));
    IOServiceClose(connect);
    IOObjectRelease(service);
    return state;
}

TEST_F(Stream, AKilledHostsFramebufferIsDisconnectedAndTheNextHostIsServed)
{
    system.startPlatformd(kE2eScene);
    // This process asks platformd itself, as another program would.
    setenv("SKERVALIN_PLATFORM_SOCKET", system.platformd->socketPath().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("SKERVALIN_PLATFORM_SOCKET"); }
    } unset;
    const int withoutHost = OnlineDisplayCount();
    ASSERT_GE(withoutHost, 1);

    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("outlives")));
    system.startHost(12);  // 1024 x 768
    ASSERT_TRUE(viewer.waitForDecodedFrames(10, kFirstFramesMs)) << viewer.events() << hostLog();
    EXPECT_EQ(OnlineDisplayCount(), withoutHost + 1);

    ChildProgram& first = system.host->program();
    first.signal(SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !first.running(); }, 5000));
    ASSERT_TRUE(viewer.waitForEvent("^disconnected ", 5000)) << viewer.events();
    EXPECT_TRUE(WaitUntil([&] { return OnlineDisplayCount() == withoutHost; }, 5000))
        << "the dead host's display is still online";
    EXPECT_EQ(FramebufferZeroState(), 0);
    EXPECT_TRUE(system.platformd->program().running());

    const size_t before = viewer.decodedFrames();
    system.startHost(12);
    ASSERT_TRUE(viewer.waitForEvent("^connected ", kFirstFramesMs, 2)) << viewer.events() << hostLog();
    ASSERT_TRUE(viewer.waitForDecodedFrames(before + 30, kFirstFramesMs)) << viewer.events() << hostLog();
    EXPECT_EQ(OnlineDisplayCount(), withoutHost + 1);
    ExpectPictureMatchesTheDisplay(viewer, 1024, 768);
}

} // namespace

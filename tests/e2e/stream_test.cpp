// The whole chain with the host program as a black box: platformd draws a
// synthetic scene, skervalin-host (under an X server) finds the viewers by
// service discovery and streams to them, skervalin-viewer processes decode.
#include "HostProgramTest.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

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

bool WaitUntilQuiet(const ViewerProgram& viewer, int quietMs, int milliseconds)
{
    QElapsedTimer since;
    since.start();
    size_t count = viewer.frames().size();
    return WaitUntil([&] {
        const size_t now = viewer.frames().size();
        if (now != count) {
            count = now;
            since.restart();
        }
        return count > 0 && since.elapsed() >= quietMs;
    }, milliseconds);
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

} // namespace

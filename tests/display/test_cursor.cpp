// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware cursor as the display system drives it: the image handed to
// the framebuffer, every position and visibility change reported, nothing
// sent for a move that changes neither.
#include "DisplayHarness.h"

#include "DefaultCursor.h"

#include <cstring>

namespace {

class CursorTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        start("synthetic:static", {{1440, 900}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(enableCursorEvents(), kIOReturnSuccess);
        ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
        // The image, then the first state (the pointer is on the main display).
        ASSERT_TRUE(WaitUntil([&] { return notifications().size() >= 2; }));
    }
    CGPoint origin() { return placement(kVirtualDisplayFirstID)->bounds.origin; }
};

} // namespace

TEST_F(CursorTest, ArrowImageReachesTheCursorMemory)
{
    EXPECT_EQ(notifications(), (std::vector<uint64_t>{kSkervalinCursorImageChanged, kSkervalinCursorStateChanged}));
    const SceneCursorImage& arrow = DefaultCursorImage();
    EXPECT_EQ(cursorSize(0), (std::pair<uint64_t, uint64_t>(arrow.width, arrow.height)));
    auto memory = map(0, kSkervalinMemoryCursor);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(std::memcmp(memory->bytes(), arrow.pixels.data(), arrow.pixels.size() * 4), 0);
    EXPECT_EQ(cursorState(0)[2], 0) << "the pointer starts on the main display";
}

TEST_F(CursorTest, EveryChangeOfPositionOrVisibilityIsReportedOnce)
{
    struct Step {
        const char* what;
        CGPoint global;                // where the cursor is sent, relative to the virtual display
        std::vector<int64_t> state;    // x, y, visible afterwards
        size_t notes;                  // notifications it adds
    };
    const Step steps[] = {
        {"onto the display", {10, 20}, {10, 20, 1}, 1},
        {"one pixel on", {11, 20}, {11, 20, 1}, 1},
        {"within the same pixel", {11.6, 20.3}, {11, 20, 1}, 0},
        {"onto the main display", {-500, 300}, {11, 20, 0}, 1},
        {"about on the main display", {-400, 200}, {11, 20, 0}, 0},
        {"back, to the corner", {0, 0}, {0, 0, 1}, 1},
        {"past the right edge", {5000, 40}, {1439, 40, 1}, 1},
    };
    for (const Step& step : steps) {
        const size_t before = notifications().size();
        const CGPoint o = origin();
        ASSERT_EQ(system->warpCursor({o.x + step.global.x, o.y + step.global.y}), kCGErrorSuccess);
        EXPECT_EQ(cursorState(0), step.state) << step.what;
        EXPECT_EQ(notifications().size() - before, step.notes) << step.what;
    }
    const std::vector<uint64_t> values = notifications();
    for (size_t i = 2; i < values.size(); ++i)
        EXPECT_EQ(values[i], kSkervalinCursorStateChanged) << i;
}

TEST_F(CursorTest, PostedMouseEventsMoveTheFramebuffersCursor)
{
    PostedEvent moved;
    moved.tap = kCGSessionEventTap;
    moved.type = kCGEventMouseMoved;
    moved.location = {origin().x + 30, origin().y + 40};
    ASSERT_EQ(system->post(moved), kCGErrorSuccess);
    EXPECT_EQ(cursorState(0), (std::vector<int64_t>{30, 40, 1}));

    // Neither a key nor a scroll moves the pointer, wherever it says it is.
    PostedEvent key;
    key.type = kCGEventKeyDown;
    key.location = {5, 5};
    ASSERT_EQ(system->post(key), kCGErrorSuccess);
    EXPECT_EQ(cursorState(0), (std::vector<int64_t>{30, 40, 1}));
}

TEST_F(CursorTest, PointerOnAVanishingDisplayReturnsToTheMainDisplay)
{
    ASSERT_EQ(system->moveCursorToPoint(kVirtualDisplayFirstID, {700, 450}), kCGErrorSuccess);
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) == nullptr; }));
    const CGPoint cursor = system->cursorLocation();
    EXPECT_EQ(cursor.x, kMainDisplayWidth - 1);
    EXPECT_EQ(cursor.y, 450);

    // Back again: the arrow and a hidden pointer are sent anew.
    const size_t before = notifications().size();
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return notifications().size() == before + 2; }));
    EXPECT_EQ(cursorState(0)[2], 0);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing: what the display system writes into a connected framebuffer's
// pixel memory, at which size, and that it stops when the connector goes.
#include "DisplayHarness.h"

#include "FrameStamp.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Checks pixel memory from the host's side, through a mapping that each test takes before it
// connects a framebuffer. A connect names the framebuffer and a mode counted from 1 in the list
// given to start, and drawing then runs on its own, so the tests poll instead of expecting a frame
// at once. Two signals tell them how far it got: the frame number stamped into the pixels and the
// display's framesDrawn count. Whole pictures are compared with a scene rendered afresh or with an
// earlier copy of the memory.
constexpr ModeSize k1440x900{1440, 900};
constexpr ModeSize k1920x1080{1920, 1080};

// Copies whole rows with their padding, so a stray write past the visible pixels shows up in a
// comparison too. At 1440 x 900 that is 5792 * 900 = 5,212,800 bytes.
std::vector<uint8_t> Snapshot(const HostMapping& pixels, int width, int height)
{
    return std::vector<uint8_t>(pixels.bytes(), pixels.bytes() + static_cast<size_t>(StrideOf(width)) * height);
}

} // namespace

TEST_F(DisplayTest, ConnectedFramebufferShowsTheSceneAtTheModesStride)
{
    start("synthetic:static", {k1440x900});
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_EQ(StrideOf(1440), 5792);
    const std::optional<uint32_t> stamp = waitForFrame(*pixels, 1440, 900);
    ASSERT_TRUE(stamp) << "no frame stamp at stride 5792";

    // With the pointer on this display: still no pointer in the pixels.
    const DisplayPlacement* shown = placement(kVirtualDisplayFirstID);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(system->moveCursorToPoint(shown->id, {100, 100}), kCGErrorSuccess);
    // Element 2 of the cursor state is visibility. Waiting for it ensures the framebuffer has been
    // told of the pointer before the pixels are searched for one.
    ASSERT_TRUE(WaitUntil([&] { return cursorState(0)[2] == 1; }));

    // The frame number is part of the picture, so the expected scene is rendered with the very
    // stamp read from the memory.
    const std::vector<uint8_t> expected = RenderScene("synthetic:static", 1440, 900, *stamp);
    EXPECT_TRUE(SameVisiblePixels(pixels->bytes(), expected.data(), 1440, 900, 5792));
    // The 32 bytes past each row's pixels, and the rest of the memory, stay as the driver made them.
    for (int y = 0; y < 900; ++y)
        for (int i = 1440 * 4; i < 5792; ++i)
            ASSERT_EQ(pixels->bytes()[static_cast<size_t>(y) * 5792 + i], 0) << "row " << y;
    // One sample 4096 bytes beyond the last row stands for the rest of the memory.
    EXPECT_EQ(pixels->bytes()[5792 * 900 + 4096], 0);
}

// Neighbouring samples may fall within one frame, so each need only be no lower than the one
// before; the strict rise is asked of the whole run.
TEST_F(DisplayTest, FrameNumberReadFromThePixelsRises)
{
    start("synthetic", {k1440x900});
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    std::optional<uint32_t> last = waitForFrame(*pixels, 1440, 900);
    ASSERT_TRUE(last);
    const uint32_t first = *last;
    for (int sample = 0; sample < 10; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A read while the stamp is being rewritten fails its check: read again.
        std::optional<uint32_t> now;
        // The lambda stores the reading in now as it tests it, so the value compared below is the
        // one that passed the check.
        ASSERT_TRUE(WaitUntil([&] { return (now = FrameStampRead(pixels->bytes(), 5792, 1440, 900)).has_value(); }))
            << "sample " << sample;
        ASSERT_GE(*now, *last) << "sample " << sample;
        last = now;
    }
    EXPECT_GT(*last, first);
}

TEST_F(DisplayTest, StaticSceneLeavesTheMemoryByteIdentical)
{
    start("synthetic:static", {k1440x900});
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForFrame(*pixels, 1440, 900));
    // Connecting may have the display drawn afresh more than once, each time
    // with a newer stamp; compared from when frames go by without a change.
    std::vector<uint8_t> before;
    uint64_t drawn = 0;
    // The first pass differs from the empty copy and so always sets the baseline. Any later change
    // moves the baseline and restarts the count: a change noticed at frame 7 needs an unchanged
    // copy once the count has reached 9.
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<uint8_t> now = Snapshot(*pixels, 1440, 900);
        const uint64_t frames = system->display(0)->framesDrawn();
        if (now != before) {
            before = std::move(now);
            drawn = frames;
            return false;
        }
        return frames >= drawn + 2;
    }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Snapshot(*pixels, 1440, 900), before);
    // Identical memory would prove nothing if drawing had halted, so more than 20 further frames
    // must have been counted.
    EXPECT_GT(system->display(0)->framesDrawn(), drawn + 20) << "the display stopped drawing";
}

TEST_F(DisplayTest, DisconnectStopsEveryWriteBeforeItReturns)
{
    start("synthetic:motion", {k1440x900});
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return system->display(0)->framesDrawn() > 3; }));

    // Motion rewrites every pixel each frame: any late write would show.
    for (int round = 0; round < 5; ++round) {
        // The copy is taken straight after disconnect returns, with no grace period, so a frame
        // still being written at that moment fails the round.
        ASSERT_EQ(disconnect(0), kIOReturnSuccess);
        const std::vector<uint8_t> after = Snapshot(*pixels, 1440, 900);
        const uint64_t drawn = system->display(0)->framesDrawn();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(system->display(0)->framesDrawn(), drawn);
        ASSERT_EQ(Snapshot(*pixels, 1440, 900), after) << "written after the disconnect, round " << round;
        ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
        // Three frames beyond the stopped count show that the new connection is drawing, so the
        // next round again interrupts a running display.
        ASSERT_TRUE(WaitUntil([&] { return system->display(0)->framesDrawn() > drawn + 2; }));
    }
}

// The mapping is taken once and read at both sizes: the same memory is laid out anew with the
// stride of the second mode.
TEST_F(DisplayTest, NewConnectionIsFollowedAtItsNewSize)
{
    start("synthetic:static", {k1440x900, k1920x1080});
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForFrame(*pixels, 1440, 900));
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);

    ASSERT_EQ(connect(0, 2), kIOReturnSuccess);
    const std::optional<uint32_t> stamp = waitForFrame(*pixels, 1920, 1080);
    ASSERT_TRUE(stamp) << "no frame at 1920 x 1080";
    // Wait for the whole picture: the old one may still show below its stamp.
    const std::vector<uint8_t> expected = RenderScene("synthetic:static", 1920, 1080, *stamp);
    EXPECT_TRUE(WaitUntil([&] { return SameVisiblePixels(pixels->bytes(), expected.data(), 1920, 1080, StrideOf(1920)); }));
    const DisplayPlacement* shown = placement(kVirtualDisplayFirstID);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->bounds.size.width, 1920);
    EXPECT_EQ(shown->bounds.size.height, 1080);
}

TEST_F(DisplayTest, ModeTooLargeForTheMemoryIsNotDrawnAndSaidOnce)
{
    // Memory sized for 640 x 480 holds 1920 x 1080 but not 3840 x 2160.
    start("synthetic:motion", {{3840, 2160}}, [](OSDictionary* p) { withMaxResolution(p, 640, 480); });
    auto pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
        // The display joins the layout although its mode cannot be drawn, so its placement is the
        // sign that the connect was taken up.
        ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) != nullptr; }));
        // Leaves time for a wrong frame to be drawn before the disconnect would prevent it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    }
    EXPECT_EQ(system->display(0)->framesDrawn(), 0u);
    // One line for three connects: the message must not return with every reconnection.
    EXPECT_EQ(countLogged("no pixel memory for 3840 x 2160"), 1u);
    const uint8_t* bytes = pixels->bytes();
    // Looks at the first 2560 bytes, where the top row of any frame would begin.
    EXPECT_TRUE(std::all_of(bytes, bytes + 640 * 4, [](uint8_t b) { return b == 0; }));
}

// Connects the second framebuffer first, so that anything drawn into the wrong memory appears in
// one that has never been connected.
TEST_F(DisplayTest, EachFramebufferIsDrawnOnItsOwn)
{
    start("synthetic:static", {k1440x900, {800, 600}});
    auto first = map(0);
    auto second = map(1);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(connect(1, 2), kIOReturnSuccess);
    ASSERT_TRUE(waitForFrame(*second, 800, 600));
    EXPECT_EQ(system->display(0)->framesDrawn(), 0u);
    EXPECT_FALSE(FrameStampRead(first->bytes(), StrideOf(1440), 1440, 900));

    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    EXPECT_TRUE(waitForFrame(*first, 1440, 900));
    ASSERT_EQ(disconnect(1), kIOReturnSuccess);
    // Read after the disconnect has returned, so the frames waited for next were counted without
    // the other display.
    const uint64_t drawn = system->display(0)->framesDrawn();
    EXPECT_TRUE(WaitUntil([&] { return system->display(0)->framesDrawn() > drawn + 2; }))
        << "disconnecting one display stopped another";
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware cursor: what the display system hands over, what the host
// reads back through its queries and its mapping, and the notifications.
#include "DriverHarness.h"
#include "SkervalinFrameBufferFBuffer.h"

#include <cstring>

namespace {

using Size = std::pair<uint64_t, uint64_t>;

// Fixture for the cursor tests. It adds one helper to the displays fixture; the tests drive the
// display side through fb(n) and check the result through host, the connection they share.
class Cursor : public DriverWithDisplaysTest {
protected:
    // Asks through the host's own query, so a match proves that the size crossed the user client
    // and not just that the driver stored it. It checks with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    Size size() const
    {
        Reply reply = host->call(kSelectorGetCursorResolution, {}, 2);
        EXPECT_EQ(reply.status, kIOReturnSuccess);
        EXPECT_EQ(reply.scalars[2], 0xAAAAAAAAAAAAAAAAull); // only the two outputs asked for
        return {reply.scalars[0], reply.scalars[1]};
    }
};

} // namespace

TEST_F(Cursor, ImageLandsInTheCursorMemoryAtItsWidth)
{
    EXPECT_EQ(size(), Size(0, 0)); // before any image

    CursorImage image(32, 32);
    takeLog();
    ASSERT_EQ(fb(0)->setCursorImage(&image.record), kIOReturnSuccess);
    EXPECT_EQ(takeLog(), (std::vector<std::string>{"SkervalinFrameBuffer: convertCursorImage()=true\n",
                                                   "SkervalinFrameBuffer: cursor size: 32 x 32\n"}));
    // 32 x 32 pixels of 4 bytes make 4096 bytes, the length compared below. The 64 bytes after
    // them must still be 0, which shows that the copy stopped at the image's end.
    EXPECT_EQ(size(), Size(32, 32));

    IOMemoryDescriptor* memory = nullptr;
    ASSERT_EQ(host->memory(kSkervalinMemoryCursor, &memory), kIOReturnSuccess);
    HostMapping mapping(memory);
    ASSERT_TRUE(mapping.ok());
    EXPECT_EQ(memcmp(mapping.bytes(), image.pixels.data(), 4096), 0);
    for (int i = 4096; i < 4096 + 64; ++i)
        ASSERT_EQ(mapping.bytes()[i], 0) << i;

    // A smaller image reads back at its own row length.
    CursorImage small(3, 2);
    ASSERT_EQ(fb(0)->setCursorImage(&small.record), kIOReturnSuccess);
    EXPECT_EQ(size(), Size(3, 2));
    // Rows are packed without padding: 3 pixels take 12 bytes and the 2 rows 24. The mapping made
    // for the first image is read again, so new images must land in the same memory.
    EXPECT_EQ(memcmp(mapping.bytes(), small.pixels.data(), 3 * 2 * 4), 0);
    memory->release();
}

TEST_F(Cursor, LargestImageFits)
{
    CursorImage image(kSkervalinCursorMaxSize, kSkervalinCursorMaxSize);
    ASSERT_EQ(fb(0)->setCursorImage(&image.record), kIOReturnSuccess);
    IOMemoryDescriptor* memory = nullptr;
    ASSERT_EQ(host->memory(kSkervalinMemoryCursor, &memory), kIOReturnSuccess);
    HostMapping mapping(memory);
    ASSERT_TRUE(mapping.ok());
    EXPECT_EQ(memcmp(mapping.bytes(), image.pixels.data(), image.pixels.size() * 4), 0);
    memory->release();
}

TEST_F(Cursor, RefusedImageKeepsTheLastOneAndNotifiesNobody)
{
    ASSERT_EQ(host->enableCursorEvents(), kIOReturnSuccess);
    CursorImage good(16, 8);
    ASSERT_EQ(fb(0)->setCursorImage(&good.record), kIOReturnSuccess);
    // The accepted image has already sent its notification. Clearing the list here means that a
    // note found at the end can come only from a refusal.
    host->port.notes.clear();

    // One pixel too wide is enough for refusal, although the height is small. A null record takes
    // the same path, so the log holds two false lines and no size line.
    CursorImage tooWide(kSkervalinCursorMaxSize + 1, 4);
    takeLog();
    EXPECT_EQ(fb(0)->setCursorImage(&tooWide.record), kIOReturnUnsupported);
    EXPECT_EQ(fb(0)->setCursorImage(nullptr), kIOReturnUnsupported);
    EXPECT_EQ(takeLog(), (std::vector<std::string>(2, "SkervalinFrameBuffer: convertCursorImage()=false\n")));
    EXPECT_EQ(size(), Size(16, 8));
    EXPECT_TRUE(host->port.notes.empty());
}

TEST_F(Cursor, StateIsReadBackAsThreeWords)
{
    struct Case {
        SInt32 x, y;
        bool visible;
        // Coordinates are signed but travel as unsigned 32-bit values without sign extension: -5
        // arrives as 0xFFFFFFFB, not 0xFFFFFFFFFFFFFFFB. A reader has to convert the low 32 bits
        // back to a signed number.
        uint64_t word0, word1, word2;
    } cases[] = {
        {100, 200, true, 100, 200, 1},
        {-5, -1, false, 0xFFFFFFFB, 0xFFFFFFFF, 0},
        {0, 0, true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fb(0)->setCursorState(c.x, c.y, c.visible), kIOReturnSuccess);
        Reply reply = host->call(kSelectorGetCursorState, {}, 3);
        EXPECT_EQ(reply.status, kIOReturnSuccess);
        EXPECT_EQ(reply.scalars[0], c.word0);
        EXPECT_EQ(reply.scalars[1], c.word1);
        EXPECT_EQ(reply.scalars[2], c.word2);
    }
    // The queries read the selected framebuffer only.
    fb(1)->setCursorState(7, 7, true);
    // The last case left display 0 at x = 0, so 0 here means that display 1's move to 7 did not
    // leak into the answer.
    EXPECT_EQ(host->call(kSelectorGetCursorState, {}, 3).scalars[0], 0u);
    host->command(SelectFramebuffer, 1);
    EXPECT_EQ(host->call(kSelectorGetCursorState, {}, 3).scalars[0], 7u);
}

TEST_F(Cursor, OneNotificationPerChangeWhileRegistered)
{
    CursorImage image(8, 8);
    fb(0)->setCursorState(1, 1, true); // nobody registered: recorded, nothing sent
    fb(0)->setCursorImage(&image.record);
    EXPECT_TRUE(host->port.notes.empty());

    ASSERT_EQ(host->enableCursorEvents(0xCA11BAC, 0x5EF), kIOReturnSuccess);
    fb(0)->setCursorState(2, 2, true);
    fb(0)->setCursorState(3, 3, false);
    fb(0)->setCursorImage(&image.record);
    fb(2)->setCursorState(4, 4, true); // every display's cursor, whichever is selected
    // A note's value tells what changed: 0 for position or visibility, 1 for the image. The calls
    // above were state, state, image, state, hence 0, 0, 1, 0.
    EXPECT_EQ(host->port.values(), (std::vector<uint64_t>{0, 0, 1, 0}));
    for (const NotificationRecorder::Note& note : host->port.notes) {
        EXPECT_EQ(note.callback, 0xCA11BACu);
        EXPECT_EQ(note.reference, 0x5EFu);
    }

    ASSERT_EQ(host->disableCursorEvents(), kIOReturnSuccess);
    fb(0)->setCursorState(9, 8, true);
    fb(0)->setCursorImage(&image.record);
    EXPECT_EQ(host->port.notes.size(), 4u);
    Reply state = host->call(kSelectorGetCursorState, {}, 3);
    EXPECT_EQ(state.scalars[0], 9u); // still recorded
    EXPECT_EQ(state.scalars[1], 8u);
}

TEST_F(Cursor, NotificationsFollowTheRegisteredConnection)
{
    Connection& other = open();
    ASSERT_EQ(host->enableCursorEvents(), kIOReturnSuccess);
    fb(0)->setCursorState(1, 1, true);
    host->died();
    fb(0)->setCursorState(2, 2, true); // the registration went with the connection
    ASSERT_EQ(other.enableCursorEvents(), kIOReturnSuccess);
    fb(0)->setCursorState(3, 3, true);
    // Three moves were made: the first reached host, the second nobody, the third the other
    // connection. Each port therefore ends with one note.
    EXPECT_EQ(host->port.notes.size(), 1u);
    EXPECT_EQ(other.port.notes.size(), 1u);
}

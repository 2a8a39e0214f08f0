// SPDX-License-Identifier: GPL-3.0-or-later
// Global display geometry and the event log: where the displays lie, which
// model numbers they report, where the cursor may go, what was posted.
#include "DisplayHarness.h"

#include "DisplayLayout.h"
#include "EventLog.h"

#include <cmath>

namespace {

// Covers the geometry and the log twice: first DisplayLayout, EventLog and PostedEvent on their
// own, then the same rules through a running display system. Displays lie in a row from the main
// one's right edge, and a cursor position is always brought onto one of them. The log numbers
// events from 1 and stores the cursor as it was after each. Connecting takes effect later, so
// those tests wait for the display list before they compare it, while cursor moves and posts are
// checked as soon as the call returns.
struct Expected {
    CGDirectDisplayID id;
    uint32_t model;
    CGRect bounds;
};

// The size is asserted first because the loop indexes got by want's length. A failed assertion
// leaves only this helper, and the calling test runs on.
void ExpectDisplays(const std::vector<DisplayPlacement>& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].modelNumber, want[i].model) << i;
        EXPECT_EQ(got[i].bounds.origin.x, want[i].bounds.origin.x) << i;
        EXPECT_EQ(got[i].bounds.origin.y, want[i].bounds.origin.y) << i;
        EXPECT_EQ(got[i].bounds.size.width, want[i].bounds.size.width) << i;
        EXPECT_EQ(got[i].bounds.size.height, want[i].bounds.size.height) << i;
    }
}

// Heads every list compared below: the main display stays at the origin whatever is connected.
const Expected kMain{kMainDisplayID, kMainDisplayModelNumber, CGRectMake(0, 0, 1920, 1080)};

} // namespace

TEST(DisplayLayout, CursorLandsOnTheNearestPixelOfTheNearestDisplay)
{
    DisplayLayout layout;
    // Puts a 1440 x 900 display right of the main one, covering x from 1920 to 3359 and y from 0
    // to 899.
    layout.place(0, 1440, 900, 0x6638);
    struct Case {
        CGPoint to, lands;
    } cases[] = {
        {{100.5, 200.25}, {100.5, 200.25}},  // on a display: unchanged, fractions kept
        {{2000, 899.5}, {2000, 899.5}},
        {{-50, -50}, {0, 0}},
        {{5000, 10}, {1920 + 1439, 10}},
        {{2000, 1000}, {1919, 1000}},  // below the shorter display: the main one is nearer
        {{3000, 1000}, {3000, 899}},
        {{1919.9, 1079.9}, {1919.9, 1079.9}},
    };
    // For (2000, 1000) the main display's nearest pixel (1919, 1000) is 81 away and the other's
    // (2000, 899) is 101, so the main one wins. At (3000, 1000) the distances are 1081 and 101,
    // and the other wins.
    for (const Case& c : cases) {
        const CGPoint got = layout.clamp(c.to);
        EXPECT_EQ(got.x, c.lands.x) << c.to.x << ", " << c.to.y;
        EXPECT_EQ(got.y, c.lands.y) << c.to.x << ", " << c.to.y;
    }
}

TEST(EventLog, KeepsTheLastEntriesInOrder)
{
    EventLog log;
    EXPECT_TRUE(log.since(0).empty());
    for (int i = 0; i < 300; ++i) {
        PostedEvent event;
        event.type = kCGEventKeyDown;
        event.setField(kCGKeyboardEventKeycode, i);
        // Sequence numbers start at 1, so key code i travels under number i + 1; the loop over the
        // kept entries relies on that to match each event to its number.
        EXPECT_EQ(log.add(event, {0, 0}), static_cast<uint64_t>(i + 1));
    }
    const std::vector<LoggedEvent> kept = log.since(0);
    ASSERT_EQ(kept.size(), EventLog::kCapacity);
    // The oldest entries give way: of 300 events, the first one kept is the one kCapacity - 1
    // before the last.
    EXPECT_EQ(kept.front().sequence, 300 - EventLog::kCapacity + 1);
    EXPECT_EQ(kept.back().sequence, 300u);
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i].event.field(kCGKeyboardEventKeycode), static_cast<int64_t>(kept[i].sequence - 1));

    // The argument is the last number already seen and is itself left out: 297 gives 298, 299 and
    // 300.
    EXPECT_EQ(log.since(297).size(), 3u);
    // A limit keeps the oldest of the matches, 291 to 294, so a reader can carry on from the last
    // one it got.
    EXPECT_EQ(log.since(290, 4).front().sequence, 291u);
    EXPECT_EQ(log.since(290, 4).size(), 4u);
    EXPECT_TRUE(log.since(300).empty());
    // Adding one to this value would wrap to 0 and match the whole log.
    EXPECT_TRUE(log.since(UINT64_MAX).empty());
}

TEST(PostedEvent, FieldsReadZeroUntilSetAndRefuseAnOverflow)
{
    PostedEvent event;
    EXPECT_EQ(event.field(kCGMouseEventClickState), 0);
    EXPECT_TRUE(event.setField(kCGMouseEventClickState, 2));
    EXPECT_TRUE(event.setField(kCGMouseEventClickState, 1));
    EXPECT_EQ(event.field(kCGMouseEventClickState), 1);
    // Setting a field again reuses its slot, so two calls count as one field.
    EXPECT_EQ(event.fieldCount, 1u);
    // Each pass adds a number not used before, which fills the remaining slots exactly; 99 is then
    // a new field with no room left.
    for (CGEventField f = 100; event.fieldCount < kPostedEventMaxFields; ++f)
        ASSERT_TRUE(event.setField(f, f));
    EXPECT_FALSE(event.setField(99, 1));
    EXPECT_TRUE(event.setField(kCGMouseEventClickState, 3));  // an existing field still changes
}

TEST_F(DisplayTest, DisplayListFollowsTheConnectedDisplays)
{
    start("synthetic:static", {{1440, 900}, {800, 600}});
    ExpectDisplays(system->onlineDisplays(), {kMain});

    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return system->onlineDisplays().size() == 2; }));
    // Identifier and model number follow the framebuffer's index: index 0 has 2 and 0x6638, index
    // 1 has 3 and 0x6639, index 3 has 5 and 0x663B.
    ExpectDisplays(system->onlineDisplays(), {kMain, {2, 0x6638, CGRectMake(1920, 0, 1440, 900)}});

    ASSERT_EQ(connect(1, 2), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return system->onlineDisplays().size() == 3; }));
    ExpectDisplays(system->onlineDisplays(), {kMain, {2, 0x6638, CGRectMake(1920, 0, 1440, 900)},
                                              {3, 0x6639, CGRectMake(3360, 0, 800, 600)}});

    // The second moves up when the first goes; the fourth reports its own index.
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    ASSERT_EQ(connect(3, 1), kIOReturnSuccess);
    // The list already had three entries before the disconnect, so its size alone would pass too
    // early. Display 3 in second place shows that display 2 has gone; the size test comes first to
    // guard the index.
    ASSERT_TRUE(WaitUntil([&] {
        const auto displays = system->onlineDisplays();
        return displays.size() == 3 && displays[1].id == 3;
    }));
    // Positions are packed again: 800 x 600 moves from 3360 to 1920, and the newcomer starts at
    // 1920 + 800 = 2720.
    ExpectDisplays(system->onlineDisplays(), {kMain, {3, 0x6639, CGRectMake(1920, 0, 800, 600)},
                                              {5, 0x663B, CGRectMake(2720, 0, 1440, 900)}});
}

TEST_F(DisplayTest, MoveCursorToPointIsRelativeToTheDisplay)
{
    start("synthetic:static", {{1440, 900}, {800, 600}});
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_EQ(connect(1, 2), kIOReturnSuccess);
    // Both must be online first, as display 3 starts at 3360 only while display 2 lies before it.
    ASSERT_TRUE(WaitUntil([&] { return system->onlineDisplays().size() == 3; }));

    ASSERT_EQ(system->moveCursorToPoint(3, {100, 50}), kCGErrorSuccess);
    EXPECT_EQ(system->cursorLocation().x, 3360 + 100);
    EXPECT_EQ(system->cursorLocation().y, 50);
    ASSERT_EQ(system->moveCursorToPoint(kMainDisplayID, {7, 8}), kCGErrorSuccess);
    EXPECT_EQ(system->cursorLocation().x, 7);

    // Refused, and the cursor stays: a display not online, points that are no points.
    EXPECT_EQ(system->moveCursorToPoint(kCGNullDirectDisplay, {1, 1}), kCGErrorIllegalArgument);
    // Identifier 4 would belong to the third framebuffer, which is not connected here.
    EXPECT_EQ(system->moveCursorToPoint(4, {1, 1}), kCGErrorIllegalArgument);
    EXPECT_EQ(system->moveCursorToPoint(2, {NAN, 1}), kCGErrorIllegalArgument);
    EXPECT_EQ(system->warpCursor({1, INFINITY}), kCGErrorIllegalArgument);
    EXPECT_EQ(system->cursorLocation().x, 7);
    EXPECT_EQ(system->cursorLocation().y, 8);
}

TEST_F(DisplayTest, PostedEventsAreLoggedWithTheCursorAfterThem)
{
    start("synthetic:static", {{1440, 900}});
    PostedEvent moved;
    moved.tap = kCGSessionEventTap;
    moved.type = kCGEventLeftMouseDragged;
    moved.location = {-20, 30};  // off every display: the cursor stops at the edge
    PostedEvent scroll;
    scroll.tap = kCGSessionEventTap;
    scroll.type = kCGEventScrollWheel;
    scroll.setField(kCGScrollWheelEventIsContinuous, 1);
    scroll.setField(kCGScrollWheelEventDeltaAxis1, 2);
    PostedEvent up;
    up.type = kCGEventLeftMouseUp;
    up.location = {40, 50};
    up.setField(kCGMouseEventClickState, 2);
    // Differs from the valid event only in its location, so the refusal can only be due to the
    // NaN.
    PostedEvent bad = up;
    bad.location = {NAN, 0};

    ASSERT_EQ(system->post(moved), kCGErrorSuccess);
    ASSERT_EQ(system->post(scroll), kCGErrorSuccess);
    ASSERT_EQ(system->post(up), kCGErrorSuccess);
    EXPECT_EQ(system->post(bad), kCGErrorIllegalArgument);

    const std::vector<LoggedEvent> log = system->postedEvents(0);
    // Four were posted and three are logged: a refused event leaves no entry.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].sequence, 1u);
    EXPECT_EQ(log[0].event.type, kCGEventLeftMouseDragged);
    EXPECT_EQ(log[0].event.location.x, -20);  // as posted
    EXPECT_EQ(log[0].cursor.x, 0);            // where it took the cursor
    EXPECT_EQ(log[0].cursor.y, 30);
    EXPECT_EQ(log[1].event.field(kCGScrollWheelEventDeltaAxis1), 2);
    EXPECT_EQ(log[1].cursor.x, 0);
    // No tap was set on this event, so this is the default one.
    EXPECT_EQ(log[2].event.tap, kCGHIDEventTap);
    EXPECT_EQ(log[2].event.field(kCGMouseEventClickState), 2);
    EXPECT_EQ(log[2].cursor.x, 40);
    EXPECT_EQ(system->postedEvents(2).size(), 1u);
}

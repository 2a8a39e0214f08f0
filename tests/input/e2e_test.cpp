// SPDX-License-Identifier: GPL-3.0-or-later
// The message handler end to end: viewers' messages handled by the host's
// controller become events that platformd's display system takes, and with
// the x11 scene they reach an X client on the mirrored display.
#include "CgHarness.h"  // gtest before Xlib, whose macros clash with its names

#include "UIMainDialog.h"  // Qt before Xlib too

#include <skervalin/PostedEventLog.h>

#include "XClient.h"
#include "XvfbServer.h"

#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace {

double g_now = 0;
double testNow() { return g_now; }
void noSleep(uint32_t) {}

constexpr uint32_t kVirtualDisplayModel = 0x6638;

class HandlerThroughPlatformd : public CgTest {
protected:
    // platformd with the scene, framebuffer 0 connected at 1440 x 900.
    void startDisplay(const std::string& scene)
    {
        start(scene);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(mapPixels(0), nullptr);
        ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
        ASSERT_TRUE(waitForDisplays(2));
        display = displayWithModel(kVirtualDisplayModel);
        ASSERT_NE(display, 0u);
        origin = CGDisplayBounds(display).origin;
        g_now = 500.0;
        timeMouseUp = 0.0;
        dialog.clock = {testNow, noSleep};
    }

    void send(int tag, const std::string& payload = "", double at = 500.0)
    {
        g_now = at;
        dialog.handleTag(tag, payload.data(), int(payload.size()));
    }

    // What platformd took since the last look.
    std::vector<LoggedEvent> posted()
    {
        std::vector<LoggedEvent> events;
        EXPECT_EQ(SkervalinCopyPostedEvents(lastSeen, events), kCGErrorSuccess);
        if (!events.empty())
            lastSeen = events.back().sequence;
        return events;
    }

    UIMainDialog dialog;
    CGDirectDisplayID display = 0;
    CGPoint origin {};
    uint64_t lastSeen = 0;
};

TEST_F(HandlerThroughPlatformd, AbsoluteMoveAndClickLandAtTheDisplaysOriginPlusThePoint)
{
    startDisplay("synthetic:static");
    ASSERT_FALSE(HasFatalFailure());
    // Beside the main display, so an origin left out would show.
    ASSERT_GT(origin.x, 0);
    posted();

    send(2, "200,100,0,1");
    send(4);
    send(5);

    const CGPoint expected = CGPointMake(origin.x + 200, origin.y + 100);
    std::vector<LoggedEvent> events = posted();
    ASSERT_EQ(events.size(), 3u);
    const CGEventType types[] = {kCGEventMouseMoved, kCGEventLeftMouseDown, kCGEventLeftMouseUp};
    const CGEventTapLocation taps[] = {kCGSessionEventTap, kCGHIDEventTap, kCGHIDEventTap};
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].event.type, types[i]);
        EXPECT_EQ(events[i].event.tap, taps[i]);
        EXPECT_EQ(events[i].event.location.x, expected.x);
        EXPECT_EQ(events[i].event.location.y, expected.y);
        EXPECT_EQ(events[i].cursor.x, expected.x);
        EXPECT_EQ(events[i].cursor.y, expected.y);
    }
    EXPECT_EQ(events[2].event.field(kCGMouseEventClickState), 1);
}

// A slow two-finger scroll: twenty messages of one unit each, every one of
// them less than a pixel after the factor of -0.5. The fractions carry over,
// so the display system takes ten pixels in all, on either axis and either way.
TEST_F(HandlerThroughPlatformd, TwentyScrollsOfOneUnitPostTenPixels)
{
    startDisplay("synthetic:static");
    ASSERT_FALSE(HasFatalFailure());
    posted();

    const struct {
        const char* label;
        const char* payload;
        int64_t vertical;
        int64_t horizontal;
    } cases[] = {
        {"down", "0,1", -10, 0},
        {"up", "0,-1", 10, 0},
        {"right", "1,0", 0, -10},
        {"left", "-1,0", 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < 20; ++i)
            send(10, c.payload);
        int64_t vertical = 0;
        int64_t horizontal = 0;
        size_t scrolls = 0;
        for (const LoggedEvent& logged : posted()) {
            if (logged.event.type != kCGEventScrollWheel)
                continue;
            ++scrolls;
            vertical += logged.event.field(kCGScrollWheelEventDeltaAxis1);
            horizontal += logged.event.field(kCGScrollWheelEventDeltaAxis2);
        }
        EXPECT_EQ(scrolls, 20u);
        EXPECT_EQ(vertical, c.vertical);
        EXPECT_EQ(horizontal, c.horizontal);
    }
}

class HandlerThroughX11 : public HandlerThroughPlatformd {
protected:
    void SetUp() override
    {
        std::string error;
        xvfb = XvfbServer::Start(1440, 900, 24, error);
        ASSERT_NE(xvfb, nullptr) << error;
        client = std::make_unique<XClient>(xvfb->display());
        ASSERT_TRUE(client->ok());
        client->openWindow();
        startDisplay("x11:" + xvfb->display());
        ASSERT_FALSE(HasFatalFailure());
        client->drain();
    }

    void TearDown() override
    {
        CgTest::TearDown();  // platformd goes before its X server
        client.reset();
        xvfb.reset();
    }

    // The text of the next key press the client gets, "" for none.
    std::string typed()
    {
        std::optional<XEvent> key = client->next(KeyPress);
        if (!key)
            return "";
        char text[8] = {};
        XLookupString(&key->xkey, text, sizeof text - 1, nullptr, nullptr);
        EXPECT_TRUE(client->next(KeyRelease));
        return text;
    }

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<XClient> client;
};

// Inside the client's window: (100, 120) to (300, 220) of the X screen.
TEST_F(HandlerThroughX11, TheXClientSeesPointerClicksScrollAndKeys)
{
    send(2, "150,160,0,1");
    EXPECT_EQ(client->pointer(), (std::pair<int, int>(150, 160)));
    EXPECT_TRUE(client->next(MotionNotify));

    send(2, "10,-5");
    EXPECT_EQ(client->pointer(), (std::pair<int, int>(160, 155)));

    send(4);
    send(5);
    EXPECT_EQ(client->awaitClick(1, 160, 155), "");

    // 40 points of a continuous scroll down the viewer's screen: 20 up here
    // after the factor of -0.5, two wheel clicks upward.
    send(10, "0,-40");
    for (int click = 0; click < 2; ++click) {
        std::optional<XEvent> wheel = client->next(ButtonPress);
        ASSERT_TRUE(wheel);
        EXPECT_EQ(wheel->xbutton.button, 4u);
    }

    send(11, "a");
    EXPECT_EQ(typed(), "a");
    send(11, "A");
    EXPECT_EQ(typed(), "A");
    send(11, "?");
    EXPECT_EQ(typed(), "?");
}

// Ten pixels make a wheel click on X: a slow scroll of twenty one-unit
// messages down the viewer's screen, then across it, is one click each way.
TEST_F(HandlerThroughX11, ASlowScrollStillTurnsTheWheel)
{
    send(2, "150,160,0,1");
    client->drain();
    for (const auto& [payload, button] : {std::pair<const char*, unsigned>("0,1", 5u), {"1,0", 7u}}) {
        SCOPED_TRACE(payload);
        for (int i = 0; i < 20; ++i)
            send(10, payload);
        std::optional<XEvent> wheel = client->next(ButtonPress);
        ASSERT_TRUE(wheel);
        EXPECT_EQ(wheel->xbutton.button, button);
    }
}

TEST_F(HandlerThroughX11, TwoUpsThreeTenthsApartAreADoubleClick)
{
    send(2, "150,160,0,1");
    posted();
    client->drain();

    send(4, "", 500.0);
    send(5, "", 500.1);
    send(4, "", 500.3);
    send(5, "", 500.4);

    EXPECT_EQ(client->awaitClick(1, 150, 160), "");
    EXPECT_EQ(client->awaitClick(1, 150, 160), "");
    std::vector<int64_t> clickStates;
    for (const LoggedEvent& logged : posted())
        if (logged.event.type == kCGEventLeftMouseUp)
            clickStates.push_back(logged.event.field(kCGMouseEventClickState));
    EXPECT_EQ(clickStates, (std::vector<int64_t> {1, 2}));
}

} // namespace

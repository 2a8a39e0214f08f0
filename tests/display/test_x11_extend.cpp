// SPDX-License-Identifier: GPL-3.0-or-later
// The display system extending a real X desktop (x11-extend), against an
// Xorg with the dummy driver of the test's own: a connected display becomes a
// RandR monitor right of the user's, its picture and pointer come from there,
// posted events land there, and the desktop is put back when it goes.
#include "DisplayHarness.h"  // gtest before Xlib, whose macros clash with its names

#include "XClient.h"
#include "XDesktopLayout.h"
#include "XorgDummyServer.h"

#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// The user's monitor, as xorg-dummy.conf lights it.
constexpr int kUserWidth = 1920;
constexpr int kUserHeight = 1080;
constexpr unsigned long kUserWindowColour = 0x2060A0;

struct ScopedSetting {
    ScopedSetting(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
    ~ScopedSetting() { unsetenv(name); }
    const char* name;
};

class X11ExtendTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        std::string error;
        xorg_ = XorgDummyServer::Start(error);
        ASSERT_NE(xorg_, nullptr) << error;
        x_ = XOpenDisplay(xorg_->display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        DisplayTest::TearDown();  // the display system goes before its X server
        if (x_)
            XCloseDisplay(x_);
        xorg_.reset();
    }

    void startExtending(const std::vector<ModeSize>& modes)
    {
        start("x11-extend:" + xorg_->display(), modes);
    }

    XDesktopLayout layout() const { return ReadDesktopLayout(x_); }

    // Waits for the monitor to be lit exactly so.
    ::testing::AssertionResult waitForMonitor(const XRect& expected)
    {
        if (WaitUntil([&] {
                const XDesktopLayout now = layout();
                const std::optional<XRect> monitor = now.monitor(expected.name);
                return monitor && *monitor == expected;
            }))
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "no monitor " << expected << "; the monitors:";
        for (const XRect& monitor : layout().monitors)
            failure << " " << monitor;
        failure << "; the log:";
        for (const std::string& line : displayLog())
            failure << "\n  " << line;
        return failure;
    }

    // The desktop as the user had it: their monitor alone, nothing of ours.
    void expectRestored()
    {
        EXPECT_TRUE(WaitUntil([&] { return layout().monitors.size() == 1; }));
        const XDesktopLayout now = layout();
        EXPECT_EQ(now.width, kUserWidth);
        EXPECT_EQ(now.height, kUserHeight);
        EXPECT_EQ(now.litOutputs, (std::vector<XRect>{{"DUMMY0", 0, 0, kUserWidth, kUserHeight}}));
        ASSERT_EQ(now.monitors.size(), 1u);
        EXPECT_EQ(now.monitors[0].name, "DUMMY0");
        EXPECT_EQ(now.modesNamed("Skervalin"), 0u);
    }

    uint32_t pixel(const HostMapping& pixels, int width, int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, pixels.bytes() + static_cast<size_t>(y) * StrideOf(width) + x * 4, 4);
        return p & 0xFFFFFF;
    }

    PostedEvent event(CGEventType type, CGPoint local = {}) const
    {
        const DisplayPlacement* on = const_cast<X11ExtendTest*>(this)->placement(kVirtualDisplayFirstID);
        PostedEvent e;
        e.tap = kCGSessionEventTap;
        e.type = type;
        e.location = {(on ? on->bounds.origin.x : 0) + local.x, (on ? on->bounds.origin.y : 0) + local.y};
        return e;
    }

    std::unique_ptr<XorgDummyServer> xorg_;
    Display* x_ = nullptr;
};

TEST_F(X11ExtendTest, AConnectedDisplayIsAMonitorRightOfTheUsersAndGoesWithoutATrace)
{
    startExtending({{1280, 800}});
    ASSERT_FALSE(HasFatalFailure());
    const std::unique_ptr<HostMapping> pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    XClient onMonitor(xorg_->display());
    XClient onUsers(xorg_->display());
    const Window monitorWindow = onMonitor.openWindow(kUserWidth + kWindowX, kWindowY);
    XSetWindowBackground(onUsers.display(), onUsers.openWindow(kWindowX + 20, kWindowY + 20), kUserWindowColour);
    XClearWindow(onUsers.display(), DefaultRootWindow(onUsers.display()));
    XSync(onUsers.display(), False);

    const std::string primary = layout().primary;
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800})) << layout().monitors.size();
    const XDesktopLayout lit = layout();
    EXPECT_EQ(lit.width, kUserWidth + 1280);
    EXPECT_EQ(lit.height, kUserHeight);
    EXPECT_EQ(lit.litOutputs, (std::vector<XRect>{{"DUMMY0", 0, 0, kUserWidth, kUserHeight},
                                                   {"DUMMY1", kUserWidth, 0, 1280, 800}}));
    EXPECT_EQ(lit.primary, primary);  // the user's monitor stays primary
    EXPECT_EQ(lit.modesNamed("Skervalin-DUMMY1-1280x800"), 1u);

    // The monitor's window is in the picture where it is on the monitor; the
    // user's window, beside it on their own monitor, is not.
    EXPECT_TRUE(WaitUntil([&] {
        return pixel(*pixels, 1280, kWindowX, kWindowY) == kWindowColour
               && pixel(*pixels, 1280, kWindowX + kWindowWidth - 1, kWindowY + kWindowHeight - 1) == kWindowColour
               && pixel(*pixels, 1280, kWindowX - 1, kWindowY) != kWindowColour
               && pixel(*pixels, 1280, kWindowX + 20, kWindowY + kWindowHeight + 10) != kUserWindowColour;
    }));
    EXPECT_EQ(countLogged("output DUMMY1 lit as monitor Skervalin-0, 1280x800+1920+0"), 1u);

    // What is drawn there later follows, in the window and on the root window beside it.
    for (const Window drawn : {monitorWindow, DefaultRootWindow(onMonitor.display())}) {
        XSetWindowBackground(onMonitor.display(), drawn, 0x123456);
        XClearWindow(onMonitor.display(), drawn);
    }
    XSync(onMonitor.display(), False);
    EXPECT_TRUE(WaitUntil([&] {
        return pixel(*pixels, 1280, kWindowX + 5, kWindowY + 5) == 0x123456 && pixel(*pixels, 1280, 5, 5) == 0x123456;
    }));

    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    expectRestored();
}

TEST_F(X11ExtendTest, PostedEventsAndTheUsersPointerMeetOnTheMonitor)
{
    startExtending({{1280, 800}});
    ASSERT_FALSE(HasFatalFailure());
    XClient client(xorg_->display());
    client.openWindow(kUserWidth + kWindowX, kWindowY);
    ASSERT_EQ(enableCursorEvents(), kIOReturnSuccess);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800}));
    ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) != nullptr; }));
    client.drain();

    // A move to the display's pixel (150, 160) is the desktop's (1920 + 150, 160).
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {150, 160})), kCGErrorSuccess);
    EXPECT_EQ(client.pointer(), (std::pair<int, int>(kUserWidth + 150, 160)));
    postClick(event(kCGEventLeftMouseDown, {150, 160}).location);
    EXPECT_EQ(client.awaitClick(1, kUserWidth + 150, 160), "");

    PostedEvent key = event(kCGEventKeyDown);
    key.setField(kCGKeyboardEventKeycode, 0);  // the platform's "a"
    ASSERT_EQ(system->post(key), kCGErrorSuccess);
    key.type = kCGEventKeyUp;
    ASSERT_EQ(system->post(key), kCGErrorSuccess);
    std::optional<XEvent> press = client.next(KeyPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(XLookupKeysym(&press->xkey, 0), static_cast<KeySym>(XK_a));

    // The pointer is the display's hardware cursor while it is on the monitor...
    XFixesCursorImage* image = XFixesGetCursorImage(client.display());
    ASSERT_NE(image, nullptr);
    const int hotX = image->xhot, hotY = image->yhot;
    XFree(image);
    EXPECT_TRUE(WaitUntil([&] { return cursorState(0) == std::vector<int64_t>{150 - hotX, 160 - hotY, 1}; }))
        << cursorState(0)[0] << ", " << cursorState(0)[1] << ", " << cursorState(0)[2];
    // ...also when the user's own mouse brings it there, and hidden when it leaves.
    XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, kUserWidth + 300, 400);
    XSync(x_, False);
    EXPECT_TRUE(WaitUntil([&] { return cursorState(0) == std::vector<int64_t>{300 - hotX, 400 - hotY, 1}; }));
    XWarpPointer(x_, None, DefaultRootWindow(x_), 0, 0, 0, 0, 500, 500);
    XSync(x_, False);
    EXPECT_TRUE(WaitUntil([&] { return cursorState(0)[2] == 0; }));
}

TEST_F(X11ExtendTest, AResolutionChangeRelightsTheSameOutputAndASecondDisplayGoesRightOfTheFirst)
{
    startExtending({{1280, 800}, {1024, 768}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800}));

    // As the host changes the resolution: off, then on in the new mode.
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    ASSERT_EQ(connect(0, 2), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1024, 768}));
    EXPECT_TRUE(WaitUntil([&] { return layout().width == kUserWidth + 1024; })) << layout().width;

    ASSERT_EQ(connect(1, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-1", kUserWidth + 1024, 0, 1280, 800}));
    const XDesktopLayout both = layout();
    EXPECT_EQ(both.width, kUserWidth + 1024 + 1280);
    EXPECT_EQ(both.height, kUserHeight);
    EXPECT_EQ(both.litOutputs, (std::vector<XRect>{{"DUMMY0", 0, 0, kUserWidth, kUserHeight},
                                                    {"DUMMY1", kUserWidth, 0, 1024, 768},
                                                    {"DUMMY2", kUserWidth + 1024, 0, 1280, 800}}));
    EXPECT_EQ(both.modesNamed("Skervalin"), 2u);  // the old size's mode went

    ASSERT_EQ(disconnect(1), kIOReturnSuccess);
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    expectRestored();
}

TEST_F(X11ExtendTest, TheUserMovingOrSwitchingOffTheOutputIsFollowed)
{
    startExtending({{1280, 800}});
    ASSERT_FALSE(HasFatalFailure());
    const std::unique_ptr<HostMapping> pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    XClient client(xorg_->display());
    client.openWindow(kUserWidth + 200 + kWindowX, 100 + kWindowY);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800}));
    ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) != nullptr; }));

    // The user drags the monitor 200 right and 100 down in their settings:
    // picture, input and the window manager's head follow.
    ASSERT_EQ(std::system(("xrandr -d " + xorg_->display() + " --output DUMMY1 --pos 2120x100").c_str()), 0);
    EXPECT_TRUE(WaitUntil([&] { return pixel(*pixels, 1280, kWindowX, kWindowY) == kWindowColour; }));
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {10, 20})), kCGErrorSuccess);
    EXPECT_EQ(client.pointer(), (std::pair<int, int>(kUserWidth + 200 + 10, 100 + 20)));
    EXPECT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth + 200, 100, 1280, 800}));

    // Then puts it left of their own, which moves theirs right.
    ASSERT_EQ(std::system(("xrandr -d " + xorg_->display() + " --output DUMMY1 --left-of DUMMY0").c_str()), 0);
    EXPECT_TRUE(waitForMonitor({"Skervalin-0", 0, 0, 1280, 800}));
    EXPECT_EQ(layout().monitor("DUMMY0"), (XRect{"DUMMY0", 1280, 0, kUserWidth, kUserHeight}));
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {10, 20})), kCGErrorSuccess);
    EXPECT_EQ(client.pointer(), (std::pair<int, int>(10, 20)));

    // Then switches it off: said once, and the host gets one frame of the
    // notice, marked as one; the rest keeps going.
    const std::unique_ptr<HostMapping> counter = map(0, kSkervalinMemoryFrameCounter);
    ASSERT_NE(counter, nullptr);
    const auto* frames = reinterpret_cast<const SkervalinFrameCounter*>(counter->bytes());
    EXPECT_FALSE(SkervalinFrameNotice(frames));
    // What the host learns of the display before lighting it.
    EXPECT_TRUE(SkervalinFrameExtendsDesktop(frames));
    ASSERT_EQ(std::system(("xrandr -d " + xorg_->display() + " --output DUMMY1 --off").c_str()), 0);
    EXPECT_TRUE(WaitUntil([&] { return countLogged("output DUMMY1 of X display") == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return pixel(*pixels, 1280, 2, 2) == 0x282830; }));
    const uint64_t sequence = SkervalinFrameSequence(frames);
    EXPECT_TRUE(SkervalinFrameNotice(frames));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(SkervalinFrameSequence(frames), sequence);
    EXPECT_EQ(countLogged("was switched off; the display shows a notice until it is turned on again"), 1u);
    EXPECT_EQ(system->post(event(kCGEventMouseMoved, {10, 20})), kCGErrorSuccess);

    // The host turning the display off and on lights it again.
    ASSERT_EQ(disconnect(0), kIOReturnSuccess);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    EXPECT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800}));
    EXPECT_TRUE(WaitUntil([&] { return SkervalinFrameSequence(frames) > sequence && !SkervalinFrameNotice(frames); }));
}

struct NamedOutputsCase {
    const char* setting;
    std::vector<std::string> logged;  // each once
};

class NamedOutputs : public X11ExtendTest, public ::testing::WithParamInterface<NamedOutputsCase> {};

TEST_P(NamedOutputs, WithoutASpareOneTheDisplaySaysSoAndTheLogSaysWhy)
{
    const ScopedSetting outputs("SKERVALIN_X11_OUTPUTS", GetParam().setting);
    startExtending({{1280, 800}});
    ASSERT_FALSE(HasFatalFailure());
    const std::unique_ptr<HostMapping> pixels = map(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return countLogged("no spare output") == 1; }));
    const std::string line = displayLog().back();
    for (const std::string& text : GetParam().logged)
        EXPECT_EQ(countLogged(text), 1u) << text << " in " << line;
    EXPECT_EQ(countLogged("SKERVALIN_X11_OUTPUTS=NAME"), 1u) << line;
    // The notice's background, not whatever the memory held.
    EXPECT_TRUE(WaitUntil([&] { return pixel(*pixels, 1280, 2, 2) == 0x282830; }));
    EXPECT_EQ(layout().monitors.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    X11ExtendTest, NamedOutputs,
    ::testing::Values(
        // Only the user's monitor, which is lit, and an output the server lacks.
        NamedOutputsCase{"DUMMY0,NOSUCH",
                         {"SKERVALIN_X11_OUTPUTS names NOSUCH, which it does not have; its outputs are DUMMY0, "
                          "DUMMY1, DUMMY2,",
                          "tried: DUMMY0; each is lit or has no free CRTC"}},
        // No output of that name at all: nothing was tried, and the log says what there is.
        NamedOutputsCase{"HDMI-9",
                         {"(SKERVALIN_X11_OUTPUTS names HDMI-9, which it does not have; its outputs are DUMMY0, "
                          "DUMMY1, DUMMY2, DUMMY3, DUMMY4, DUMMY5, DUMMY6, DUMMY7, DUMMY8, DUMMY9, DUMMY10, DUMMY11, "
                          "DUMMY12, DUMMY13, DUMMY14, DUMMY15):"}}),
    [](const ::testing::TestParamInfo<NamedOutputsCase>& info) { return info.index == 0 ? "OneLit" : "NoneKnown"; });

TEST_F(X11ExtendTest, TheXServerGoingAwayIsSaidOnceAndTheDisplaySystemCarriesOn)
{
    startExtending({{1280, 800}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForMonitor({"Skervalin-0", kUserWidth, 0, 1280, 800}));
    ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) != nullptr; }));
    // The monitor shows before its capture is set up: the server is to go
    // away from a display that streams.
    ASSERT_TRUE(WaitUntil([&] { return countLogged("lit as monitor") >= 1; }));

    // Writing to the dead server's socket must not end us, as it does not end platformd.
    signal(SIGPIPE, SIG_IGN);
    XCloseDisplay(x_);
    x_ = nullptr;
    xorg_->stop();
    EXPECT_TRUE(WaitUntil([&] { return countLogged("lost the connection to X display") >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(countLogged("lost the connection to X display \"" + xorg_->display()
                          + "\"; the display shows a notice until it is turned on again"),
              1u);
    // Events go nowhere, said once; the host's calls are still answered.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(system->post(event(kCGEventMouseMoved, {10, 20})), kCGErrorSuccess);
    EXPECT_EQ(countLogged("events go nowhere"), 1u);
    EXPECT_EQ(disconnect(0), kIOReturnSuccess);
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 mirror inside the display system, against an Xvfb of the test's
// own: what an X client draws shows in the pixel memory, posted events
// arrive at an X client on that display, and the X pointer is the cursor.
#include "DisplayHarness.h"  // gtest before Xlib, whose macros clash with its names

#include "Utils.h"
#include "XClient.h"
#include "XvfbServer.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <cstring>

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;

class X11DisplayTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        std::string error;
        xvfb_ = XvfbServer::Start(kWidth, kHeight, 24, error);
        ASSERT_NE(xvfb_, nullptr) << error;
        client_ = std::make_unique<XClient>(xvfb_->display());
        ASSERT_TRUE(client_->ok());
        client_->openWindow();
        start("x11:" + xvfb_->display(), {{kWidth, kHeight}});
        ASSERT_FALSE(HasFatalFailure());
        pixels_ = map(0);
        ASSERT_NE(pixels_, nullptr);
        ASSERT_EQ(connect(0, 1), kIOReturnSuccess);
        ASSERT_TRUE(WaitUntil([&] { return placement(kVirtualDisplayFirstID) != nullptr; }));
        origin_ = placement(kVirtualDisplayFirstID)->bounds.origin;
    }
    void TearDown() override
    {
        DisplayTest::TearDown();  // the display system goes before its X server
        client_.reset();
        xvfb_.reset();
    }

    uint32_t pixel(int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, pixels_->bytes() + static_cast<size_t>(y) * StrideOf(kWidth) + x * 4, 4);
        return p & 0xFFFFFF;
    }

    PostedEvent event(CGEventType type, CGPoint local = {}) const
    {
        PostedEvent e;
        e.tap = kCGSessionEventTap;
        e.type = type;
        e.location = {origin_.x + local.x, origin_.y + local.y};
        return e;
    }

    PostedEvent key(CGKeyCode code, bool down, CGEventFlags flags = 0) const
    {
        PostedEvent e = event(down ? kCGEventKeyDown : kCGEventKeyUp);
        e.flags = flags;
        e.setField(kCGKeyboardEventKeycode, code);
        return e;
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XClient> client_;
    std::unique_ptr<HostMapping> pixels_;
    CGPoint origin_{};
};

} // namespace

TEST_F(X11DisplayTest, WindowDrawnByAnXClientShowsInThePixelMemory)
{
    // The window's corners inside, its neighbours outside; the first frame may be half copied when we look.
    EXPECT_TRUE(WaitUntil([&] {
        return pixel(kWindowX, kWindowY) == kWindowColour && pixel(kWindowX + 199, kWindowY + 99) == kWindowColour
               && pixel(kWindowX - 1, kWindowY) != kWindowColour
               && pixel(kWindowX + 200, kWindowY + 99) != kWindowColour
               && pixel(kWindowX + 199, kWindowY + 100) != kWindowColour;
    }));

    // A change on the X screen follows.
    XSetWindowBackground(client_->display(), DefaultRootWindow(client_->display()), 0x123456);
    XClearWindow(client_->display(), DefaultRootWindow(client_->display()));
    XSync(client_->display(), False);
    EXPECT_TRUE(WaitUntil([&] { return pixel(5, 5) == 0x123456; }));
}

TEST_F(X11DisplayTest, PostedPointerEventsArriveAtTheWindowUnderThePointer)
{
    client_->drain();
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {150, 160})), kCGErrorSuccess);
    EXPECT_EQ(client_->pointer(), (std::pair<int, int>(150, 160)));
    ASSERT_TRUE(client_->next(MotionNotify));

    postClick(event(kCGEventLeftMouseDown, {150, 160}).location);
    EXPECT_EQ(client_->awaitClick(1, 150, 160), "");

    PostedEvent right = event(kCGEventRightMouseDown, {150, 160});
    ASSERT_EQ(system->post(right), kCGErrorSuccess);
    right.type = kCGEventRightMouseUp;
    ASSERT_EQ(system->post(right), kCGErrorSuccess);
    const std::optional<XEvent> rightPress = client_->next(ButtonPress);
    ASSERT_TRUE(rightPress);
    EXPECT_EQ(rightPress->xbutton.button, 3u);

    // 25 pixels up: two wheel clicks, the rest kept for the next scroll.
    PostedEvent scroll = event(kCGEventScrollWheel);
    scroll.setField(kCGScrollWheelEventIsContinuous, 1);
    scroll.setField(kCGScrollWheelEventDeltaAxis1, 25);
    ASSERT_EQ(system->post(scroll), kCGErrorSuccess);
    scroll.setField(kCGScrollWheelEventDeltaAxis1, 5);
    ASSERT_EQ(system->post(scroll), kCGErrorSuccess);
    scroll.setField(kCGScrollWheelEventDeltaAxis1, 0);
    scroll.setField(kCGScrollWheelEventDeltaAxis2, -10);
    ASSERT_EQ(system->post(scroll), kCGErrorSuccess);
    std::vector<unsigned> wheel;
    while (wheel.size() < 4) {
        const std::optional<XEvent> click = client_->next(ButtonPress);
        if (!click)
            break;
        wheel.push_back(click->xbutton.button);
    }
    EXPECT_EQ(wheel, (std::vector<unsigned>{4, 4, 4, 7}));
}

// Every key the host can type from a viewer's key names, through the host's
// own table: what the X client reads is what the name says.
TEST_F(X11DisplayTest, EveryKeyTheHostTypesArrivesAsThatKey)
{
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {150, 160})), kCGErrorSuccess);
    client_->drain();
    auto type = [&](const std::string& name, bool& found) -> std::optional<XKeyEvent> {
        bool shift = false;
        const int32_t code = keyCodeForKeyString(name, shift);
        found = code >= 0;
        if (!found)
            return std::nullopt;
        // As the host posts a typed key: the shift on the down alone.
        EXPECT_EQ(system->post(key(static_cast<CGKeyCode>(code), true, shift ? kCGEventFlagMaskShift : CGEventFlags(0))),
                  kCGErrorSuccess);
        EXPECT_EQ(system->post(key(static_cast<CGKeyCode>(code), false)), kCGErrorSuccess);
        std::optional<XEvent> press = client_->next(KeyPress);
        EXPECT_TRUE(client_->next(KeyRelease)) << name;
        return press ? std::optional<XKeyEvent>(press->xkey) : std::nullopt;
    };

    int typed = 0;
    for (char c = ' '; c <= '~'; ++c) {
        const std::string name(1, c);
        bool found = false;
        std::optional<XKeyEvent> press = type(name, found);
        if (!found)
            continue;  // not a key name
        ASSERT_TRUE(press) << "nothing arrived for \"" << name << "\"";
        char text[8] = {};
        KeySym keysym;
        XLookupString(&*press, text, sizeof text, &keysym, nullptr);
        EXPECT_EQ(std::string(text), name);
        ++typed;
    }
    EXPECT_EQ(typed, 95);  // the table names every printable character

    const std::pair<const char*, KeySym> named[] = {
        {"RETURN", XK_Return}, {"TAB", XK_Tab}, {"SPACE", XK_space}, {"DELETE", XK_BackSpace},
        {"ENTER", XK_KP_Enter}, {"ESCAPE", XK_Escape}, {"HELP", XK_Insert}, {"HOME", XK_Home},
        {"PGUP", XK_Prior}, {"END", XK_End}, {"PGDN", XK_Next}, {"LEFT", XK_Left}, {"RIGHT", XK_Right},
        {"DOWN", XK_Down}, {"UP", XK_Up}, {"F1", XK_F1}, {"F2", XK_F2}, {"F3", XK_F3}, {"F4", XK_F4},
        {"F5", XK_F5}, {"F6", XK_F6}, {"F7", XK_F7}, {"F8", XK_F8}, {"F9", XK_F9}, {"F10", XK_F10},
        {"F11", XK_F11}, {"F12", XK_F12}, {"F13", XK_F13}, {"F14", XK_F14}, {"F15", XK_F15},
        {"CLEAR", XK_Clear},
    };
    for (const auto& [name, keysym] : named) {
        bool found = false;
        std::optional<XKeyEvent> press = type(name, found);
        ASSERT_TRUE(found) << name;
        ASSERT_TRUE(press) << "nothing arrived for " << name;
        EXPECT_EQ(XLookupKeysym(&*press, 0), keysym) << name;
    }

    // A key with no X counterpart is said once and sent nowhere.
    ASSERT_EQ(system->post(key(10, true)), kCGErrorSuccess);
    ASSERT_EQ(system->post(key(10, false)), kCGErrorSuccess);
    EXPECT_EQ(countLogged("key code 10 has no X key"), 1u);
}

TEST_F(X11DisplayTest, ThePointerOfTheXDisplayIsTheFramebuffersCursor)
{
    ASSERT_EQ(enableCursorEvents(), kIOReturnSuccess);
    ASSERT_EQ(system->post(event(kCGEventMouseMoved, {300, 400})), kCGErrorSuccess);
    XFixesCursorImage* image = XFixesGetCursorImage(client_->display());
    ASSERT_NE(image, nullptr);
    const int hotX = image->xhot, hotY = image->yhot;
    const std::pair<uint64_t, uint64_t> size(image->width, image->height);
    XFree(image);

    EXPECT_TRUE(WaitUntil([&] { return cursorState(0) == std::vector<int64_t>{300 - hotX, 400 - hotY, 1}; }))
        << cursorState(0)[0] << ", " << cursorState(0)[1];
    EXPECT_EQ(cursorSize(0), size);

    // On the main display, the X pointer is not shown here.
    ASSERT_EQ(system->warpCursor({500, 500}), kCGErrorSuccess);
    EXPECT_TRUE(WaitUntil([&] { return cursorState(0)[2] == 0; }));
}

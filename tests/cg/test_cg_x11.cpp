// SPDX-License-Identifier: GPL-3.0-or-later
// platformd mirroring an Xvfb of the test's own: what an X client draws shows
// in the host's mapping, and what the host posts reaches the X client.
#include "CgHarness.h"  // gtest before Xlib, whose macros clash with its names

#include "XClient.h"
#include "XvfbServer.h"

#include <X11/Xutil.h>

#include <cstring>

namespace {

class CgX11Test : public CgTest {
protected:
    void SetUp() override
    {
        std::string error;
        xvfb_ = XvfbServer::Start(1440, 900, 24, error);
        ASSERT_NE(xvfb_, nullptr) << error;
        client_ = std::make_unique<XClient>(xvfb_->display());
        ASSERT_TRUE(client_->ok());
        client_->openWindow();
        start("x11:" + xvfb_->display());
        ASSERT_FALSE(HasFatalFailure());
        pixels_ = mapPixels(0);
        ASSERT_NE(pixels_, nullptr);
        ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
        ASSERT_TRUE(waitForDisplays(2));
        display_ = displayWithModel(0x6638);
    }
    void TearDown() override
    {
        CgTest::TearDown();  // platformd goes before its X server
        client_.reset();
        xvfb_.reset();
    }

    uint32_t pixel(int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, pixels_ + static_cast<size_t>(y) * StrideOf(1440) + x * 4, 4);
        return p & 0xFFFFFF;
    }

    // What the host does for a viewer's absolute move, press and release.
    void click(CGPoint onDisplay)
    {
        ASSERT_EQ(CGDisplayMoveCursorToPoint(display_, onDisplay), kCGErrorSuccess);
        for (CGEventType type : {kCGEventMouseMoved, kCGEventLeftMouseDown, kCGEventLeftMouseUp}) {
            CGEventRef event = CGEventCreateMouseEvent(nullptr, type, cursor(), kCGMouseButtonLeft);
            CGEventPost(type == kCGEventMouseMoved ? kCGSessionEventTap : kCGHIDEventTap, event);
            CFRelease(event);
        }
    }

    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XClient> client_;
    const unsigned char* pixels_ = nullptr;
    CGDirectDisplayID display_ = 0;
};

} // namespace

TEST_F(CgX11Test, WindowDrawnByAnXClientShowsInTheHostsMapping)
{
    EXPECT_TRUE(WaitUntil([&] {
        return pixel(kWindowX, kWindowY) == kWindowColour
               && pixel(kWindowX + kWindowWidth - 1, kWindowY + kWindowHeight - 1) == kWindowColour
               && pixel(kWindowX - 1, kWindowY) != kWindowColour
               && pixel(kWindowX + kWindowWidth, kWindowY) != kWindowColour;
    }));
}

TEST_F(CgX11Test, PostedMouseAndKeyEventsArriveAtTheXClient)
{
    client_->drain();
    click(CGPointMake(150, 160));
    EXPECT_EQ(client_->pointer(), (std::pair<int, int>(150, 160)));
    EXPECT_EQ(client_->awaitClick(1, 150, 160), "");

    // An upper-case A as the host types it: the shift on the down alone.
    typeKey(0, true);
    std::optional<XEvent> key = client_->next(KeyPress);
    ASSERT_TRUE(key);
    char text[8] = {};
    XLookupString(&key->xkey, text, sizeof text, nullptr, nullptr);
    EXPECT_STREQ(text, "A");
    EXPECT_TRUE(client_->next(KeyRelease));
}

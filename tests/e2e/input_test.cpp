// SPDX-License-Identifier: GPL-3.0-or-later
// A viewer's touches reach the computer: the viewer sends absolute moves and
// clicks, the host turns them into events on its virtual display, platformd's
// display system types them into the X display it mirrors, and a window on
// that X display receives them at the viewer's pixel. What a viewer types
// arrives as keys and is nowhere in the host's log.
#include "E2eSystem.h"
#include "XvfbServer.h"
#include "avahi_namespace.h"
#include "qt_test_support.h"

#include <skervalin/PostedEventLog.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kResolutionRow = 12;  // 1024 x 768, the X screen's size

// A window over the whole X screen that records the pointer events it gets.
class PointerWitness {
public:
    explicit PointerWitness(const std::string& displayName)
        : display_(XOpenDisplay(displayName.c_str()), XCloseDisplay)
    {
        if (!display_)
            return;
        Display* x = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // no window manager to place it
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
        window_ = XCreateWindow(x, DefaultRootWindow(x), 0, 0, kScreenWidth, kScreenHeight, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(x, window_);
        XSync(x, False);
    }

    bool ready() const { return display_ && window_; }

    struct Press {
        int type;  // ButtonPress, ButtonRelease
        unsigned button;
        int x;
        int y;
        bool operator==(const Press&) const = default;
    };

    const std::vector<Press>& presses()
    {
        while (XPending(display_.get())) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type == ButtonPress || event.type == ButtonRelease)
                presses_.push_back({event.type, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root});
        }
        return presses_;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
    std::vector<Press> presses_;
};

std::ostream& operator<<(std::ostream& out, const PointerWitness::Press& press)
{
    return out << (press.type == ButtonPress ? "press " : "release ") << press.button << " at " << press.x << ","
               << press.y;
}

TEST(Input, AbsoluteMovesAndClicksLandAtTheViewersPixelOfTheVirtualDisplay)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    // The extra monitor: an X screen of the test's own, mirrored by platformd.
    std::string error;
    const std::unique_ptr<XvfbServer> monitor = XvfbServer::Start(kScreenWidth, kScreenHeight, 24, error);
    ASSERT_TRUE(monitor) << error;
    PointerWitness witness(monitor->display());
    ASSERT_TRUE(witness.ready());

    TestSystem system;
    system.startPlatformd("x11:" + monitor->display());
    // Far enough apart (more than the double-click interval) to stay two
    // single clicks; the second point's fractions are dropped, as pixels are whole.
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("touch")).withScript(
        "wait-frames 5 20\n"
        "2 300,200,0,1\n"
        "4\n"
        "5\n"
        "sleep 0.6\n"
        "2 700.5,500.25,0,1\n"
        "4\n"
        "5\n"
        "mark clicked\n"));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(viewer.waitForEvent("^mark clicked$", 30000)) << viewer.events() << system.host->log();

    using Press = PointerWitness::Press;
    const std::vector<Press> expected = {
        {ButtonPress, 1, 300, 200},
        {ButtonRelease, 1, 300, 200},
        {ButtonPress, 1, 700, 500},
        {ButtonRelease, 1, 700, 500},
    };
    EXPECT_TRUE(WaitUntil([&] { return witness.presses().size() >= expected.size(); }, 5000));
    RunEventsFor(300);  // and nothing more
    EXPECT_EQ(witness.presses(), expected);
}

TEST(Input, TypedKeysArriveAndAreNowhereInTheHostsLog)
{
    SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
    TestSystem system;
    system.startPlatformd("synthetic");
    // A password with a capital, a digit, a shifted character, one that is
    // typed as itself and a name that is no key, then the return key.
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("typist")).withScript(
        "wait-frames 5 20\n"
        "TagKeyString P\n"
        "TagKeyString w\n"
        "TagKeyString 5\n"
        "TagKeyString $\n"
        "TagKeyString \"\\xc3\\xa9\"\n"
        "TagKeyString \"\\xc3\\x9f\\xc3\\x9f\"\n"
        "TagKeyString RETURN\n"
        "mark typed\n"));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(viewer.waitForEvent("^mark typed$", 30000)) << viewer.events() << system.host->log();

    // The key codes of P (shifted), w, 5, $ (shifted), the character's key
    // (none: it is its text) and return, each down and up.
    qputenv("SKERVALIN_PLATFORM_SOCKET", QByteArray::fromStdString(system.platformd->socketPath()));
    const std::vector<int64_t> expected = {35, 13, 23, 21, 0, 36};
    std::vector<int64_t> downs;
    std::vector<uint32_t> textLengths;
    EXPECT_TRUE(WaitUntil([&] {
        std::vector<LoggedEvent> events;
        if (SkervalinCopyPostedEvents(0, events) != kCGErrorSuccess)
            return false;
        downs.clear();
        textLengths.clear();
        for (const LoggedEvent& logged : events)
            if (logged.event.type == kCGEventKeyDown) {
                downs.push_back(logged.event.field(kCGKeyboardEventKeycode));
                textLengths.push_back(logged.event.unicodeLength);
            }
        return downs.size() >= expected.size();
    }, 10000));
    qunsetenv("SKERVALIN_PLATFORM_SOCKET");
    EXPECT_EQ(downs, expected);
    EXPECT_EQ(textLengths, (std::vector<uint32_t>{0, 0, 0, 0, 1, 0}));

    ASSERT_TRUE(WaitForErrors(system.host->program(), "keyString Not Found\\. Aborting\\.\\.\\. \\(non-ASCII text, 4 bytes\\)$",
                              10000)) << system.host->log();
    EXPECT_EQ(LinesShowingTypedKeys(system.host->log(), {"P", "w", "5", "$", "\xc3\xa9", "\xc3\x9f"}), std::vector<std::string>{});
}

} // namespace

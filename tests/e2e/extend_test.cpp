// SPDX-License-Identifier: GPL-3.0-or-later
// The tablet extends the user's own X desktop: platformd lights a monitor
// beside the user's on a real Xorg (dummy driver) of the test's own, the host
// streams it to a viewer, the viewer's clicks and keys reach the window that
// is there, the desktop's pointer shows in the picture while it is on that
// monitor, and the window manager maximizes into exactly that monitor.
#include "HostProgramTest.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QSettings>

// Xlib after Qt, whose names its macros would spoil.
#include "SkervalinFrameBuffer.h"
#include "XDesktopLayout.h"
#include "XorgDummyServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kUserWidth = 1920;  // the user's monitor, as xorg-dummy.conf lights it
constexpr int kUserHeight = 1080;
constexpr int kResolutionRow = 8;  // 1280 x 800
constexpr int kFullHdRow = 4;      // 1920 x 1080
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
const XRect kMonitor{"Skervalin-0", kUserWidth, 0, kWidth, kHeight};

// A window of the test's own on the desktop, in one colour, that records the
// button presses and keys it gets.
class DesktopWindow {
public:
    DesktopWindow(const std::string& name, int x, int y, int width, int height, bool managed)
        : display_(XOpenDisplay(name.c_str()), XCloseDisplay)
    {
        if (!display_)
            return;
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = kColour;
        attributes.override_redirect = managed ? False : True;
        attributes.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask;
        window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
        // Placed where the program says, as a window manager does for a user-given position.
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        XSetWMNormalHints(d, window_, &hints);
        XMapRaised(d, window_);
        XSync(d, False);
    }

    static constexpr unsigned long kColour = 0x20C040;

    bool ready() const { return display_ && window_; }
    Display* display() const { return display_.get(); }
    Window window() const { return window_; }

    void focus()
    {
        XSetInputFocus(display_.get(), window_, RevertToParent, CurrentTime);
        XSync(display_.get(), False);
    }

    // Presses as (button, root x, root y) and the keys as the window reads
    // them (symbol with the modifiers applied, Control, Alt and Super held), so far.
    struct Key {
        KeySym keysym;
        unsigned modifiers;
        bool operator==(const Key&) const = default;
    };
    std::vector<std::vector<int>> presses;
    std::vector<Key> keys;
    void read()
    {
        while (XPending(display_.get())) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            if (event.type == ButtonPress)
                presses.push_back({int(event.xbutton.button), event.xbutton.x_root, event.xbutton.y_root});
            if (event.type != KeyPress)
                continue;
            KeySym keysym = NoSymbol;
            char text[16];
            XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
            // Modifier keys pressed as keys of their own are no typing.
            if (!IsModifierKey(keysym))
                keys.push_back({keysym, event.xkey.state & (ControlMask | Mod1Mask | Mod4Mask)});
        }
    }

    // The window's frame, the top-level window the window manager put it in, in root coordinates.
    XRect frame()
    {
        Display* d = display_.get();
        Window top = window_;
        for (;;) {
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d, top, &root, &parent, &children, &count))
                return {};
            if (children)
                XFree(children);
            if (parent == root)
                break;
            top = parent;
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(d, top, &attributes);
        return {"frame", attributes.x, attributes.y, attributes.width, attributes.height};
    }

    // Asks the window manager to maximize the window both ways.
    void maximize()
    {
        Display* d = display_.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window_;
        event.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // add
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.xclient.data.l[3] = 1;  // from an application
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(d, False);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
};

std::ostream& operator<<(std::ostream& out, const DesktopWindow::Key& key)
{
    const char* name = XKeysymToString(key.keysym);
    return out << (name ? name : "?") << (key.modifiers ? " with modifiers " + std::to_string(key.modifiers) : "");
}

// The pointer the tests give the desktop, 24 x 24 with its hot spot at
// (6, 6): opaque magenta in the top half, white at half alpha in the bottom
// half (premultiplied, as X keeps ARGB cursors).
constexpr int kPointerSize = 24;
constexpr int kHotX = 6;
constexpr int kHotY = 6;
constexpr uint32_t kPointerTop = 0xFF00FF;
// Half white over the window's colour: 0x80 + channel x 127 / 255.
constexpr uint32_t kPointerBottomOverWindow = 0x90E0A0;

Cursor MakeTestPointer(Display* d)
{
    std::vector<uint32_t> pixels(kPointerSize * kPointerSize);
    for (int y = 0; y < kPointerSize; ++y)
        for (int x = 0; x < kPointerSize; ++x)
            pixels[size_t(y) * kPointerSize + x] = y < kPointerSize / 2 ? 0xFF000000u | kPointerTop : 0x80808080u;
    const Window root = DefaultRootWindow(d);
    const Pixmap pixmap = XCreatePixmap(d, root, kPointerSize, kPointerSize, 32);
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 32, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), kPointerSize, kPointerSize, 32, 0);
    const GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, kPointerSize, kPointerSize);
    image->data = nullptr;  // ours
    XDestroyImage(image);
    const Picture picture =
        XRenderCreatePicture(d, pixmap, XRenderFindStandardFormat(d, PictStandardARGB32), 0, nullptr);
    const Cursor cursor = XRenderCreateCursor(d, picture, kHotX, kHotY);
    XRenderFreePicture(d, picture);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    return cursor;
}

// The display's own pixel memory at (x, y) of a `width` pixels wide mode, as
// 0xRRGGBB, read through a driver connection of this process's own.
std::optional<uint32_t> PixelInDisplayMemory(int x, int y, int width)
{
    io_service_t service = FindSkervalinFramebufferDriver();
    io_connect_t connect = IO_OBJECT_NULL;
    if (service == IO_OBJECT_NULL || IOServiceOpen(service, mach_task_self(), 0, &connect) != kIOReturnSuccess) {
        IOObjectRelease(service);
        return std::nullopt;
    }
    DriverCommand select{};
    select.command = SelectFramebuffer;
    SkervalinCall(connect, reinterpret_cast<const uint64_t*>(&select), 8);
    uint32_t length = 0;
    unsigned char* pixels = SkervalinFramebufferDriverMapFramebuffer(connect, &length);
    std::optional<uint32_t> pixel;
    const size_t at = size_t(y) * (size_t(width) * 4 + 32) + size_t(x) * 4;
    if (pixels && at + 4 <= length)
        pixel = uint32_t(pixels[at + 2]) << 16 | uint32_t(pixels[at + 1]) << 8 | pixels[at];
    if (pixels)
        SkervalinFramebufferDriverUnmapFramebuffer(connect, pixels);
    IOServiceClose(connect);
    IOObjectRelease(service);
    return pixel;
}

class Extend : public HostProgramTest {
protected:
    void SetUp() override
    {
        HostProgramTest::SetUp();
        if (IsSkipped())
            return;
        std::string error;
        xorg_ = XorgDummyServer::Start(error);
        ASSERT_TRUE(xorg_) << error;
        x_.reset(XOpenDisplay(xorg_->display().c_str()));
        ASSERT_TRUE(x_);
    }
    void TearDown() override
    {
        HostProgramTest::TearDown();
        // The host, the viewers and platformd before their X server.
        system.host.reset();
        system.viewers.clear();
        system.platformd.reset();
        x_.reset();
        xorg_.reset();
    }

    // The desktop's own pointer to (x, y) of the whole desktop.
    void warpPointer(int x, int y)
    {
        XWarpPointer(x_.get(), None, DefaultRootWindow(x_.get()), 0, 0, 0, 0, x, y);
        XSync(x_.get(), False);
    }

    // platformd extending the test's desktop and the host streaming its
    // monitor to a viewer; a failure is the test's.
    ViewerProgram& streamingToAViewer(const std::string& name)
    {
        system.startPlatformd("x11-extend:" + xorg_->display());
        ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName(name)));
        system.startHost(kResolutionRow);
        EXPECT_TRUE(monitorLit()) << system.platformd->program().errors();
        EXPECT_TRUE(viewer.waitForDecodedFrames(10, 30000)) << viewer.events() << hostLog();
        return viewer;
    }

    bool monitorLit()
    {
        return WaitUntil(
            [&] {
                const std::optional<XRect> monitor = ReadDesktopLayout(x_.get()).monitor(kMonitor.name);
                return monitor && *monitor == kMonitor;
            },
            15000);
    }

    // Nothing of ours on the desktop: the user's monitor alone, as xorg-dummy.conf lit it.
    bool desktopAsItWas()
    {
        const XDesktopLayout layout = ReadDesktopLayout(x_.get());
        return layout.width == kUserWidth && layout.height == kUserHeight && !layout.monitor(kMonitor.name)
               && layout.litOutputs == std::vector<XRect>{{"DUMMY0", 0, 0, kUserWidth, kUserHeight}};
    }

    // The user's setting that lights the monitor whenever the switch is on,
    // saved before the host starts.
    void lightWithoutViewers()
    {
        const std::string config = system.directory.file("host-config");
        std::filesystem::create_directories(config);
        QSettings settings(QString::fromStdString(HostUserDefaultsFile(config)), QSettings::IniFormat);
        settings.setValue("LightWithoutViewers", "true");
        settings.sync();
    }

    struct DisplayCloser {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<XorgDummyServer> xorg_;
    std::unique_ptr<Display, DisplayCloser> x_;
};

TEST_F(Extend, AWindowOnTheNewMonitorIsWhatTheViewerShowsAndTakesItsClicksAndKeys)
{
    DesktopWindow window(xorg_->display(), kUserWidth + 200, 150, 400, 300, false);
    ASSERT_TRUE(window.ready());
    window.focus();

    system.startPlatformd("x11-extend:" + xorg_->display());
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("extend"))
                                                 .withScript("wait-frames 5 30\n"
                                                             "mark seen\n"
                                                             "2 400,300,0,1\n"
                                                             "4\n"
                                                             "5\n"
                                                             "11 h\n"
                                                             "11 i\n"
                                                             // characters no key of a US keymap has
                                                             "11 \"\\xc3\\xa9\"\n"
                                                             "11 \"\\xc3\\x9f\"\n"
                                                             "11 \"\\xe2\\x82\\xac\"\n"
                                                             "11 \"\\xc3\\xa9\"\n"
                                                             "11 +\n"
                                                             // Control held as a key of its own, then c
                                                             "12 59\n"
                                                             "11 c\n"
                                                             "13 59\n"
                                                             "11 c\n"
                                                             "mark typed\n"));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();
    ASSERT_TRUE(viewer.waitForEvent("^mark seen$", 30000)) << viewer.events() << hostLog();

    // The window is in the picture where it is on the monitor, and the
    // monitor's bare corner is not the window.
    std::optional<Snapshot> shot;
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = viewer.snapshot();
            return shot && shot->picture.width() == kWidth
                   && NearColour(shot->picture.pixel(400, 300), DesktopWindow::kColour)
                   && NearColour(shot->picture.pixel(210, 160), DesktopWindow::kColour)
                   && NearColour(shot->picture.pixel(590, 440), DesktopWindow::kColour)
                   && !NearColour(shot->picture.pixel(100, 100), DesktopWindow::kColour);
        },
        15000));

    ASSERT_TRUE(viewer.waitForEvent("^mark typed$", 30000)) << viewer.events() << hostLog();
    // The plus of the main keyboard, not the keypad's; é again on the key it got the first time.
    using Key = DesktopWindow::Key;
    const std::vector<Key> expected = {
        {XK_h, 0}, {XK_i, 0}, {XK_eacute, 0}, {XK_ssharp, 0}, {0x10020ac, 0}, {XK_eacute, 0},
        {XK_plus, 0}, {XK_c, ControlMask}, {XK_c, 0},
    };
    EXPECT_TRUE(WaitUntil(
        [&] {
            window.read();
            return window.keys.size() >= expected.size();
        },
        5000));
    EXPECT_EQ(window.presses, (std::vector<std::vector<int>>{{1, kUserWidth + 400, 300}}));
    EXPECT_EQ(window.keys, expected);
    const std::vector<std::string> typed = {"\xc3\xa9", "\xc3\x9f", "\xe2\x82\xac"};
    EXPECT_EQ(LinesShowingTypedKeys(hostLog(), typed), std::vector<std::string>{});
    EXPECT_EQ(LinesShowingTypedKeys(system.platformd->program().errors(), typed), std::vector<std::string>{});
}

// Where the test pointer's parts lie in the picture with its hot spot at (x, y).
struct PointerProbes {
    QPoint top, bottom, left, above;
    explicit PointerProbes(QPoint hot)
        : top(hot + QPoint(12 - kHotX, 5 - kHotY)), bottom(hot + QPoint(12 - kHotX, 18 - kHotY)),
          left(hot + QPoint(-kHotX - 4, 12 - kHotY)), above(hot + QPoint(12 - kHotX, -kHotY - 4))
    {
    }
};

bool ShowsPointer(const QImage& picture, const PointerProbes& at)
{
    return NearColour(picture.pixel(at.top), kPointerTop) && NearColour(picture.pixel(at.bottom), kPointerBottomOverWindow)
           && NearColour(picture.pixel(at.left), DesktopWindow::kColour)
           && NearColour(picture.pixel(at.above), DesktopWindow::kColour);
}

bool ShowsNoPointer(const QImage& picture, const PointerProbes& at)
{
    return NearColour(picture.pixel(at.top), DesktopWindow::kColour)
           && NearColour(picture.pixel(at.bottom), DesktopWindow::kColour);
}

// Frames stop coming: the skip rule lets an unchanged picture go once it has
// been sent often enough.
bool StreamWentQuiet(ViewerProgram& viewer)
{
    size_t last = viewer.frames().size();
    for (int second = 0; second < 30; ++second) {
        RunEventsFor(1000);
        const size_t now = viewer.frames().size();
        if (now == last && now > 0)
            return true;
        last = now;
    }
    return false;
}

TEST_F(Extend, TheDesktopsPointerShowsWhereItIsOnTheMonitorAndMovesAloneMakePictures)
{
    DesktopWindow window(xorg_->display(), kUserWidth + 200, 150, 400, 300, false);
    ASSERT_TRUE(window.ready());
    XDefineCursor(window.display(), window.window(), MakeTestPointer(window.display()));
    XSync(window.display(), False);
    warpPointer(500, 500);  // on the user's monitor

    system.startPlatformd("x11-extend:" + xorg_->display());
    setenv("SKERVALIN_PLATFORM_SOCKET", system.platformd->socketPath().c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("SKERVALIN_PLATFORM_SOCKET"); }
    } unset;
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("pointer")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();
    std::optional<Snapshot> shot;
    ASSERT_TRUE(WaitUntil(
        [&] {
            shot = viewer.snapshot();
            return shot && shot->picture.width() == kWidth && NearColour(shot->picture.pixel(400, 300), DesktopWindow::kColour);
        },
        30000))
        << viewer.events() << hostLog();
    ASSERT_TRUE(StreamWentQuiet(viewer)) << viewer.events();

    // Over the still window each move alone brings a picture with the
    // pointer in its new place, its hot spot at the pointer's position and
    // its half-transparent part over the window.
    const QPoint places[] = {{300, 250}, {420, 330}, {500, 380}};
    size_t frames = viewer.frames().size();
    for (const QPoint& place : places) {
        warpPointer(kUserWidth + place.x(), place.y());
        EXPECT_TRUE(WaitUntil(
            [&] {
                shot = viewer.snapshot();
                return shot && ShowsPointer(shot->picture, PointerProbes(place));
            },
            10000))
            << "no pointer at " << place.x() << "," << place.y();
        EXPECT_GT(viewer.frames().size(), frames);
        frames = viewer.frames().size();
    }
    // The display's own memory holds the window, not the pointer.
    const PointerProbes last(places[2]);
    EXPECT_EQ(PixelInDisplayMemory(last.top.x(), last.top.y(), kWidth), std::optional<uint32_t>(DesktopWindow::kColour));

    // On the user's monitor the pointer leaves the picture.
    warpPointer(500, 500);
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = viewer.snapshot();
            return shot && ShowsNoPointer(shot->picture, last);
        },
        10000));
    EXPECT_GT(viewer.frames().size(), frames);
}

TEST_F(Extend, TheWindowManagerMaximizesIntoExactlyTheMonitor)
{
    std::string error;
    ASSERT_TRUE(xorg_->startWindowManager(error)) << error;
    system.startPlatformd("x11-extend:" + xorg_->display());
    system.addViewer(ViewerProgram::Named(UniqueName("maximize")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();

    DesktopWindow window(xorg_->display(), kUserWidth + 100, 100, 300, 200, true);
    ASSERT_TRUE(window.ready());
    // Managed, and on the new monitor.
    ASSERT_TRUE(WaitUntil([&] { return window.frame().x >= kUserWidth; }, 5000)) << window.frame();
    window.maximize();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const XRect frame = window.frame();
            return frame.x == kMonitor.x && frame.y == kMonitor.y && frame.width == kMonitor.width
                   && frame.height == kMonitor.height;
        },
        5000))
        << window.frame();
}

// What a user met: a stored resolution of 1920 x 1080, the host started,
// quit, started again and quit. In between the desktop probed its outputs
// (as its display settings do when a monitor comes), after which the dummy
// driver's output is connected with a standard 1920x1080 of our mode's
// timings, which Xorg then reports for the second lighting.
TEST_F(Extend, StartingAndQuittingTheHostTwiceLeavesTheDesktopAsItWas)
{
    lightWithoutViewers();  // as lit at once, the way it was met
    system.startPlatformd("x11-extend:" + xorg_->display());
    const XRect monitor{"Skervalin-0", kUserWidth, 0, 1920, 1080};
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        system.startHost(kFullHdRow);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const XDesktopLayout layout = ReadDesktopLayout(x_.get());
                return layout.monitor(monitor.name) == monitor
                       && layout.litOutputs.size() == 2 && layout.litOutputs[1].name == "DUMMY1";
            },
            15000))
            << system.platformd->program().errors() << hostLog();
        ProbeOutputs(x_.get());
        system.host->program().stop();  // SIGTERM: the host quits as from its window
        EXPECT_TRUE(WaitUntil([&] { return desktopAsItWas(); }, 10000))
            << ReadDesktopLayout(x_.get()).width << " wide; " << system.platformd->program().errors();
    }
}

// The viewer gets the notice in place of the last picture, and the host's
// state says so.
TEST_F(Extend, TheUserSwitchingTheMonitorOffWhileItStreamsShowsTheNoticeAndTheHostSaysSo)
{
    ViewerProgram& viewer = streamingToAViewer("off");
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(std::system(("xrandr -d " + xorg_->display() + " --output DUMMY1 --off").c_str()), 0);
    ChildProgram& platformd = system.platformd->program();
    EXPECT_TRUE(WaitForErrors(platformd,
                              "display 0: output DUMMY1 .* was switched off; the display shows a notice until it is "
                              "turned on again",
                              5000))
        << platformd.errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsTheNotice(viewer, kWidth, kHeight); }, 15000)) << viewer.events();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows a notice", 5000)) << hostLog();
    RunEventsFor(1000);
    EXPECT_TRUE(platformd.running());
    EXPECT_TRUE(system.host->program().running()) << hostLog();
    EXPECT_EQ(MatchingLines(platformd.errors(), "was switched off").size(), 1u);
    EXPECT_EQ(MatchingLines(hostLog(), "The display shows a notice").size(), 1u);
    // The monitor of ours went with it; the user's desktop is as it was.
    const XDesktopLayout layout = ReadDesktopLayout(x_.get());
    EXPECT_FALSE(layout.monitor(kMonitor.name));
    EXPECT_EQ(layout.width, kUserWidth);
}

// The X server going away under platformd: the viewer gets the notice, the
// host says so, and platformd then ends unsuccessfully (so that the service
// manager restarts it) rather than serving a dead desktop.
TEST_F(Extend, TheXServerGoingAwayShowsTheNoticeAndPlatformdEndsUnsuccessfully)
{
    ViewerProgram& viewer = streamingToAViewer("xgone");
    ASSERT_FALSE(HasFailure());

    x_.reset();
    xorg_->stop();
    ChildProgram& platformd = system.platformd->program();
    EXPECT_TRUE(WaitForErrors(platformd, "display 0: lost the connection to X display .*; the display shows a notice",
                              10000))
        << platformd.errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsTheNotice(viewer, kWidth, kHeight); }, 15000)) << viewer.events();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows a notice", 10000)) << hostLog();
    EXPECT_TRUE(WaitUntil([&] { return !platformd.running(); }, 15000)) << platformd.errors();
    EXPECT_TRUE(WIFEXITED(platformd.status()) && WEXITSTATUS(platformd.status()) != 0) << platformd.ending();
    EXPECT_EQ(MatchingLines(platformd.errors(), "the desktop ended \\(lost the connection to X display").size(), 1u)
        << platformd.errors();
}

// GNOME on Xorg: its compositor owns the outputs and changes any we light.
// mutter taking over the desktop while our monitor is lit switches it off
// and the viewer gets a notice naming GNOME; nothing is lit before or after
// the host quits, and one line says why.
TEST_F(Extend, GnomeOnXorgTakingOverTheDesktopShowsTheNoticeAndLeavesNothingLit)
{
    ViewerProgram& viewer = streamingToAViewer("mutter-x11");
    ASSERT_FALSE(HasFailure());

    std::string error;
    ASSERT_TRUE(xorg_->startWindowManager(error, {"dbus-run-session", "--", "mutter", "--x11", "--replace"}))
        << error;
    ChildProgram& platformd = system.platformd->program();
    EXPECT_TRUE(WaitForErrors(platformd, "runs GNOME \\(window manager \"Mutter\"\\).*cannot be extended yet", 10000))
        << platformd.errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsTheNotice(viewer, kWidth, kHeight); }, 15000)) << viewer.events();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows a notice", 10000)) << hostLog();
    const auto nothingLit = [&] {
        const XDesktopLayout layout = ReadDesktopLayout(x_.get());
        return !layout.monitor(kMonitor.name) && layout.litOutputs.size() == 1 && layout.litOutputs[0].name == "DUMMY0";
    };
    EXPECT_TRUE(WaitUntil(nothingLit, 10000)) << platformd.errors();

    system.host->program().stop();
    RunEventsFor(1000);
    EXPECT_TRUE(nothingLit());
    EXPECT_TRUE(platformd.running());
    EXPECT_EQ(MatchingLines(platformd.errors(), "cannot be extended").size(), 1u) << platformd.errors();
    EXPECT_EQ(MatchingLines(platformd.errors(), "lit as monitor").size(), 1u) << platformd.errors();
}

// A GNOME on Xorg session from the start: nothing is lit, the viewer gets the
// notice, and one line says why.
TEST_F(Extend, OnGnomeOnXorgNothingIsLitAndTheViewerGetsTheNotice)
{
    std::string error;
    ASSERT_TRUE(xorg_->startWindowManager(error, {"dbus-run-session", "--", "mutter", "--x11", "--replace"}))
        << error;
    system.startPlatformd("x11-extend:" + xorg_->display());
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("on-mutter")));
    system.startHost(kResolutionRow);
    EXPECT_TRUE(WaitUntil([&] { return ShowsTheNotice(viewer, kWidth, kHeight); }, 30000)) << viewer.events();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows a notice", 10000)) << hostLog();
    const XDesktopLayout layout = ReadDesktopLayout(x_.get());
    EXPECT_FALSE(layout.monitor(kMonitor.name));
    EXPECT_EQ(layout.litOutputs, (std::vector<XRect>{{"DUMMY0", 0, 0, kUserWidth, kUserHeight}}));
    ChildProgram& platformd = system.platformd->program();
    EXPECT_EQ(MatchingLines(platformd.errors(), "cannot be extended").size(), 1u) << platformd.errors();
    EXPECT_TRUE(MatchingLines(platformd.errors(), "lit as monitor").empty()) << platformd.errors();
}

// Windows must not open on a monitor nobody sees: the monitor comes with the
// first viewer, outlasts one that goes while another comes within the grace
// period, and goes that period after the last one left. The grace period is
// the user's ten seconds, waited once.
TEST_F(Extend, TheMonitorIsThereWhileAViewerIsAndOutlastsABlip)
{
    system.startPlatformd("x11-extend:" + xorg_->display());
    const std::string firstName = UniqueName("first");
    const std::string secondName = UniqueName("second");
    system.startHost(kResolutionRow, {firstName, secondName});
    ChildProgram& host = system.host->program();
    ASSERT_TRUE(WaitForErrors(host, "The display waits for a viewer", 15000)) << hostLog();
    EXPECT_TRUE(desktopAsItWas()) << "a monitor before any viewer";

    ViewerProgram& first = system.addViewer(ViewerProgram::Named(firstName));
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors() << hostLog();
    ASSERT_TRUE(first.waitForDecodedFrames(3, 30000)) << first.events() << hostLog();

    // The blip: the viewer goes and another comes. The layout is read all
    // the while; the host's log says whether it switched the display off in
    // between, also where a read could have missed it.
    bool vanished = false;
    auto watching = [&](const std::function<bool()>& done) {
        return [&, done] {
            const std::optional<XRect> monitor = ReadDesktopLayout(x_.get()).monitor(kMonitor.name);
            vanished = vanished || !monitor || *monitor != kMonitor;
            return done();
        };
    };
    first.program().stop();
    ASSERT_TRUE(WaitUntil(watching([&] { return !MatchingLines(hostLog(), "The last viewer left").empty(); }), 10000))
        << hostLog();
    ViewerProgram& second = system.addViewer(ViewerProgram::Named(secondName));
    ASSERT_TRUE(WaitUntil(watching([&] { return second.decodedFrames() >= 3; }), 30000)) << second.events() << hostLog();
    EXPECT_FALSE(vanished) << "the monitor went during the blip";
    EXPECT_TRUE(MatchingLines(hostLog(), "No viewer for").empty()) << hostLog();

    // The last one leaves: the monitor goes once the grace period is over.
    second.program().stop();
    ASSERT_TRUE(WaitForErrors(host, "No viewer for 10 s: the display is off until one comes", 40000)) << hostLog();
    EXPECT_TRUE(WaitUntil([&] { return desktopAsItWas(); }, 10000)) << system.platformd->program().errors();
    const std::string log = hostLog();
    EXPECT_EQ(MatchingLines(log, "The last viewer left: the display goes off in 10 s").size(), 2u) << log;
    EXPECT_EQ(MatchingLines(log, "The display waits for a viewer").size(), 2u) << log;
    EXPECT_EQ(MatchingLines(log, "No viewer for").size(), 1u) << log;
    EXPECT_TRUE(host.running()) << log;
}

// The user's setting keeps the monitor lit whenever the switch is on.
TEST_F(Extend, WithLightWithoutViewersTheMonitorIsLitAtOnce)
{
    lightWithoutViewers();
    system.startPlatformd("x11-extend:" + xorg_->display());
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors() << hostLog();
    EXPECT_TRUE(MatchingLines(hostLog(), "waits for a viewer").empty()) << hostLog();
}

} // namespace

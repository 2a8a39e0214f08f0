// SPDX-License-Identifier: GPL-3.0-or-later
// A screen that stands still reaches every viewer: on every scene, with
// nothing changing on the screen afterwards, the picture comes to a native
// viewer and to a browser when the display goes on with them connected, when
// they join it later, and after a resolution change; and no frame of the new
// size holds memory read at the old row length. The host's window is in this
// process, platformd and the desktops are real.
#include "HostWindowTest.h"
#include "WebViewerTest.h"

#include "GnomeSession.h"
#include "XorgDummyServer.h"
#include "XvfbServer.h"

#include <QCheckBox>

// Xlib after Qt, whose names its macros would spoil.
#include <X11/Xlib.h>

#include <time.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Generous: on a loaded machine a browser's first decode alone can take seconds.
constexpr int kPictureMs = 15000;
// The display's later size: larger, so that memory read at the old row
// length would end in rows the old frame never reached (black).
constexpr int kLargerRow = 8;  // 1280 x 800
constexpr int kLargerWidth = 1280;
constexpr int kLargerHeight = 800;
// What the test paints the X desktops' root with before platformd starts.
constexpr uint32_t kRootColour = 0xc03020;

enum class Desktop { Synthetic, Xvfb, Xorg, Gnome };

struct StillScene {
    const char* name;
    Desktop desktop;
    bool extendsIt;  // the display is a monitor of that desktop: resized too
    // The native viewers' addresses, the one there first and the one that
    // joins: loopback ones of the row's own, which no other test types, so
    // that rows and tests running side by side never reach each other's.
    const char* earlyViewer;
    const char* lateViewer;
};

const StillScene kScenes[] = {
    {"X11Mirror", Desktop::Xvfb, false, "127.0.0.31", "127.0.0.32"},
    {"X11Extend", Desktop::Xorg, true, "127.0.0.33", "127.0.0.34"},
    {"GnomeExtend", Desktop::Gnome, true, "127.0.0.35", "127.0.0.36"},
    {"SyntheticStatic", Desktop::Synthetic, false, "127.0.0.37", "127.0.0.38"},
};

// gtest's name for a row, also where it prints the parameter.
void PrintTo(const StillScene& scene, std::ostream* out) { *out << scene.name; }

std::string Hex(const std::vector<uint32_t>& colours)
{
    std::string text;
    char colour[8];
    for (uint32_t c : colours) {
        std::snprintf(colour, sizeof colour, "%06x", c & 0xffffff);
        text += (text.empty() ? "" : ",") + std::string(colour);
    }
    return text;
}

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The colours down the middle column at the centres of eight bands of rows:
// on a flat picture the same as the native viewer's band means.
std::vector<uint32_t> BandCentres(const QImage& picture)
{
    std::vector<uint32_t> colours;
    for (int band = 0; band < 8; ++band)
        colours.push_back(picture.pixel(picture.width() / 2, picture.height() * (2 * band + 1) / 16) & 0xffffff);
    return colours;
}

class StillScreen : public WebViewerTest, public testing::WithParamInterface<StillScene> {
protected:
    void SetUp() override
    {
        std::string error;
        std::string x;  // the X display whose root is painted
        switch (GetParam().desktop) {
        case Desktop::Xvfb:
            xvfb_ = XvfbServer::Start(kLargerWidth, kLargerHeight, 24, error);
            x = xvfb_ ? xvfb_->display() : "";
            scene_ = "x11:" + x;
            break;
        case Desktop::Xorg:
            xorg_ = XorgDummyServer::Start(error);
            x = xorg_ ? xorg_->display() : "";
            scene_ = "x11-extend:" + x;
            break;
        case Desktop::Gnome:
            gnome_ = GnomeSession::Start(error);
            scene_ = "gnome-extend";
            break;
        case Desktop::Synthetic:
            scene_ = "synthetic:static";
            break;
        }
        ASSERT_TRUE(GetParam().desktop == Desktop::Synthetic || xvfb_ || xorg_ || gnome_) << error;
        if (!x.empty()) {
            ASSERT_NO_FATAL_FAILURE(paintRoot(x));
        }
        WebViewerTest::SetUp();
    }

    void TearDown() override
    {
        browser_.reset();
        WebViewerTest::TearDown();
        // The viewers and platformd before their desktop.
        system.viewers.clear();
        system.platformd.reset();
        x_.reset();
        xvfb_.reset();
        xorg_.reset();
        gnome_.reset();
    }

    const char* scene() const override { return scene_.c_str(); }

    // The root painted one colour, by a connection held for the whole test.
    // These servers run with -noreset; one without it resets when its last
    // client leaves, and a root painted by a client that then quit (as by
    // `xsetroot` alone) is black again before platformd looks.
    void paintRoot(const std::string& display)
    {
        x_.reset(XOpenDisplay(display.c_str()));
        ASSERT_TRUE(x_) << display;
        Display* d = x_.get();
        XSetWindowBackground(d, DefaultRootWindow(d), kRootColour);
        XClearWindow(d, DefaultRootWindow(d));
        XSync(d, False);
    }

    // Whether colours (down the picture, top first) and a frame number show
    // the still screen: the root's colour on X; on GNOME mutter's background,
    // a colour of its choosing that darkens towards the edges but is nowhere
    // black; the frozen desktop's readable frame number.
    bool shows(const std::vector<uint32_t>& colours, std::optional<uint32_t> stamp) const
    {
        if (GetParam().desktop == Desktop::Synthetic) return stamp.has_value();
        if (colours.empty()) return false;
        for (uint32_t band : colours) {
            if (GetParam().desktop == Desktop::Gnome ? NearColour(band, 0) : !NearColour(band, kRootColour))
                return false;
        }
        return true;
    }

    bool shows(const FrameLine& frame, int width, int height) const
    {
        return frame.status == "ok" && frame.width == width && frame.height == height && shows(frame.bands, frame.stamp);
    }

    // A native viewer that decodes the stream in frames we can check one by one.
    ViewerProgram& addViewer(const std::string& what, const std::string& address)
    {
        return system.addViewer(
            ViewerProgram::Named(UniqueName(what)).unpublishedAt(address, 56182).withFrameBands());
    }

    // The first frame from `first` on that shows the screen at that size,
    // how many frames of that size the viewer decoded before it, and when
    // the first frame of that size came (decoded or waiting for a key frame).
    struct Shown {
        std::optional<FrameLine> frame;
        size_t decodedBefore = 0;
        double firstArrival = 0;
    };
    Shown waitForPicture(const ViewerProgram& viewer, size_t first, int width, int height) const
    {
        Shown shown;
        WaitUntil([&] {
            const std::vector<FrameLine> frames = viewer.frames();
            shown.decodedBefore = 0;
            shown.firstArrival = 0;
            for (size_t i = first; i < frames.size(); ++i) {
                if (frames[i].width == width && shown.firstArrival == 0) shown.firstArrival = frames[i].recv;
                if (shows(frames[i], width, height)) {
                    shown.frame = frames[i];
                    return true;
                }
                shown.decodedBefore += frames[i].status == "ok" && frames[i].width == width;
            }
            return false;
        }, kPictureMs);
        return shown;
    }

    // When the browser's canvas was first seen showing the screen at that
    // size. What it showed instead is left in the test's directory.
    std::optional<double> waitForCanvas(int width, int height)
    {
        std::optional<double> seen;
        std::optional<Canvas> canvas;
        WaitUntil([&] {
            canvas = ReadCanvas(*browser_);
            if (canvas && canvas->picture.width() == width && canvas->picture.height() == height
                && shows(BandCentres(canvas->picture), canvas->stamp))
                seen = Now();
            return seen.has_value();
        }, kPictureMs);
        if (!seen && canvas) canvas->picture.save(QString::fromStdString(system.directory.file("canvas.png")));
        return seen;
    }

    // Figures for the closing note of a run: milliseconds from `since` to
    // the native viewer's first frame and first picture, and to the canvas's.
    void report(const char* what, double since, const Shown& native, std::optional<double> canvas)
    {
        std::printf("still picture on %s, %s: native first frame %.0f ms, picture %.0f ms; browser %.0f ms\n",
                    GetParam().name, what, (native.firstArrival - since) * 1000, (native.frame->recv - since) * 1000,
                    canvas ? (*canvas - since) * 1000 : -1.0);
    }

    struct DisplayCloser {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::string scene_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<XorgDummyServer> xorg_;
    std::unique_ptr<GnomeSession> gnome_;
    std::unique_ptr<Display, DisplayCloser> x_;
    std::unique_ptr<HeadlessChromium> browser_;
};

// Bound: the picture within kPictureMs of each event (a time-out, not a
// measure), and for native viewers within the first two frames they decode:
// a viewer starts at a key frame, and the first frame the display draws is
// whole. The figures printed are the times from each event.
TEST_P(StillScreen, ReachesEveryViewerWhicheverComesFirstAndAfterAResize)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QCheckBox* displayOn = window->displaySwitch;
    displayOn->click();
    ASSERT_FALSE(displayOn->isChecked());

    // Viewers first, the display after.
    ViewerProgram& early = addViewer("early", GetParam().earlyViewer);
    ASSERT_NO_FATAL_FAILURE(TypeViewerAddress(*window, GetParam().earlyViewer));
    ASSERT_TRUE(early.waitForEvent("^connected ", 10000)) << early.events();
    browser_ = startBrowser("still");
    ASSERT_TRUE(browser_->ready());
    ASSERT_TRUE(browser_->navigate(pairingUrl())) << browser_->error();
    ASSERT_TRUE(browser_->waitFor("window.skervalinViewer && skervalinViewer.phase === 'streaming'", kPageMs));
    ASSERT_TRUE(early.frames().empty()) << "frames from a display that is off";

    const double on = Now();
    displayOn->click();
    ASSERT_TRUE(displayOn->isChecked());
    const Shown first = waitForPicture(early, 0, kWidth, kHeight);
    ASSERT_TRUE(first.frame) << "the native viewer never showed the screen; " << early.frames().size() << " frames";
    EXPECT_LE(first.decodedBefore, 1u);
    const std::optional<double> painted = waitForCanvas(kWidth, kHeight);
    EXPECT_TRUE(painted) << "the browser never showed the screen";
    report("display on", on, first, painted);

    // The screen stays still until the skip rule stops the stream; then
    // viewers join.
    ASSERT_TRUE(WaitUntilQuiet(early, 1500, 30000)) << log();
    ViewerProgram& late = addViewer("late", GetParam().lateViewer);
    const double joined = Now();
    ASSERT_NO_FATAL_FAILURE(TypeViewerAddress(*window, GetParam().lateViewer));
    // The browser comes back as a paired one does, by its key.
    ASSERT_TRUE(browser_->navigate(QStringLiteral("https://127.0.0.1:%1/").arg(port())));
    const Shown joiner = waitForPicture(late, 0, kWidth, kHeight);
    ASSERT_TRUE(joiner.frame) << "a viewer joining a still screen never showed it; " << late.frames().size()
                              << " frames";
    EXPECT_LE(joiner.decodedBefore, 1u);
    const std::optional<double> repainted = waitForCanvas(kWidth, kHeight);
    EXPECT_TRUE(repainted) << "a browser joining a still screen never showed it";
    report("joining", joined, joiner, repainted);

    if (!GetParam().extendsIt) return;
    ASSERT_TRUE(WaitUntilQuiet(early, 1500, 30000)) << log();
    const size_t before = early.frames().size();
    const double resized = Now();
    ClickResolutionRow(*window, kLargerRow);
    const Shown larger = waitForPicture(early, before, kLargerWidth, kLargerHeight);
    ASSERT_TRUE(larger.frame) << "nothing showed the screen at its new size";
    EXPECT_LE(larger.decodedBefore, 1u);
    const std::optional<double> resizedCanvas = waitForCanvas(kLargerWidth, kLargerHeight);
    EXPECT_TRUE(resizedCanvas) << "the browser never showed the screen at its new size";
    report("resize", resized, larger, resizedCanvas);

    // Until the display drew its first frame of the new size the memory held
    // the old one: no viewer got it, read at the new row length.
    ASSERT_TRUE(WaitUntilQuiet(early, 1500, 30000));
    for (const ViewerProgram* viewer : {&early, &late}) {
        const std::vector<FrameLine> frames = viewer->frames();
        for (size_t i = viewer == &early ? before : 0; i < frames.size(); ++i) {
            if (frames[i].status != "ok" || frames[i].width != kLargerWidth) continue;
            EXPECT_TRUE(shows(frames[i], kLargerWidth, kLargerHeight))
                << viewer->name() << " frame " << frames[i].seq << " is not the screen: " << Hex(frames[i].bands);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, StillScreen, testing::ValuesIn(kScenes),
                         [](const testing::TestParamInfo<StillScene>& info) { return std::string(info.param.name); });

} // namespace

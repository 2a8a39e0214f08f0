// SPDX-License-Identifier: GPL-3.0-or-later
// The tablet extends the user's GNOME session on Wayland: platformd asks a
// real headless mutter of the test's own for a virtual monitor beside the
// user's, the host streams it to a viewer, the viewer's pointer, clicks,
// scrolling and keys reach the window that is full screen there, and the
// desktop's own pointer shows in the picture while it is on that monitor.
#include "HostProgramTest.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include "GnomeSession.h"
#include "GtkProbe.h"
#include "MutterDisplayConfig.h"

#include <gtest/gtest.h>

#include <QColor>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <vector>

namespace {

constexpr int kUserWidth = 1920;   // the session's own monitor
constexpr int kResolutionRow = 8;  // 1280 x 800
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr uint32_t kColour = 0x2080c0;  // what the probe window paints

// A mouse of the user's own: a remote-desktop session of the test's, with no
// screen cast, moving mutter's pointer by relative motion as a second mouse
// would, never through platformd.
class DesktopMouse {
public:
    explicit DesktopMouse(DBusConnection& bus) : bus_(bus)
    {
        std::string error;
        const bool created = bus_.call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                       "CreateSession", nullptr, ReadText("o", path_), error);
        started_ = created && bus_.call(kRemoteDesktop, path_.c_str(), kSession, "Start", nullptr, nullptr, error);
        error_ = error;
    }
    ~DesktopMouse()
    {
        std::string ignored;
        if (started_)
            bus_.call(kRemoteDesktop, path_.c_str(), kSession, "Stop", nullptr, nullptr, ignored);
    }

    bool ready() const { return started_; }
    const std::string& error() const { return error_; }

    bool move(double dx, double dy)
    {
        std::string error;
        return bus_.call(
            kRemoteDesktop, path_.c_str(), kSession, "NotifyPointerMotionRelative",
            [&](sd_bus_message* call) { return sd_bus_message_append(call, "dd", dx, dy); }, nullptr, error);
    }
    // To (x, y) of the whole desktop, from its top-left corner. A move that
    // would leave every monitor stops at the edge of the pointer's own, so
    // the corner is reached monitor by monitor: the top-left of ours, one
    // pixel to the left onto the user's, then the top-left of that.
    bool moveTo(int x, int y) { return move(-10000, -10000) && move(-1, 0) && move(-10000, -10000) && move(x, y); }

private:
    static constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
    DBusConnection& bus_;
    std::string path_;
    bool started_ = false;
    std::string error_;
};

// Pixels of the picture around (x, y) (a box reaching 16 pixels right and
// down, 2 left and up, where a pointer image with its hot spot there lies)
// that are not the window's colour.
int PointerPixelsAt(const QImage& picture, int x, int y)
{
    int count = 0;
    for (int py = y - 2; py < y + 16; ++py)
        for (int px = x - 2; px < x + 16; ++px)
            count += !NearColour(picture.pixel(px, py), kColour);
    return count;
}

class GnomeExtend : public HostProgramTest {
protected:
    void SetUp() override
    {
        HostProgramTest::SetUp();
        if (IsSkipped())
            return;
        std::string error;
        gnome_ = GnomeSession::Start(error);
        ASSERT_TRUE(gnome_) << error;
        bus_ = DBusConnection::OpenSession(error);
        ASSERT_TRUE(bus_) << error;
    }
    void TearDown() override
    {
        HostProgramTest::TearDown();
        probe_.reset();
        // The host, the viewers and platformd before their compositor.
        system.host.reset();
        system.viewers.clear();
        system.platformd.reset();
        bus_.reset();
        gnome_.reset();
    }

    // The monitors beside the user's, as "WxH+X+Y".
    std::vector<std::string> ourMonitors()
    {
        MutterDisplayState state;
        std::string error;
        std::vector<std::string> monitors;
        if (!ReadMutterDisplayState(*bus_, state, error))
            return {"error: " + error};
        for (const MutterLogicalMonitor& logical : state.logicalMonitors)
            if (logical.x != 0 && !logical.connectors.empty())
                if (const MutterMonitor* m = state.monitor(logical.connectors[0]))
                    monitors.push_back(std::to_string(m->width) + "x" + std::to_string(m->height) + "+"
                                       + std::to_string(logical.x) + "+" + std::to_string(logical.y));
        return monitors;
    }

    bool monitorLit()
    {
        const std::vector<std::string> wanted{std::to_string(kWidth) + "x" + std::to_string(kHeight) + "+"
                                              + std::to_string(kUserWidth) + "+0"};
        return WaitUntil([&] { return ourMonitors() == wanted; }, 15000);
    }

    std::unique_ptr<GnomeSession> gnome_;
    std::unique_ptr<DBusConnection> bus_;
    std::unique_ptr<GtkProbe> probe_;
};

TEST_F(GnomeExtend, AWindowOnTheNewMonitorIsWhatTheViewerShowsAndTakesItsInput)
{
    system.startPlatformd("gnome-extend");
    // The probe window comes once the monitor is there; the viewer waits for it.
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("gnome"))
                                                 .withScript("wait-frames 5 30\n"
                                                             "sleep 4\n"
                                                             "mark seen\n"
                                                             // The first events after the compositor makes
                                                             // its virtual devices can be lost.
                                                             "2 5,5,0,1\n"
                                                             "11 z\n"
                                                             "sleep 0.5\n"
                                                             "2 400,300,0,1\n"
                                                             "4\n"
                                                             "5\n"
                                                             "10 0,-40,0\n"
                                                             "11 h\n"
                                                             "11 i\n"
                                                             "mark typed\n"));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors() << gnome_->log("mutter");
    probe_ = std::make_unique<GtkProbe>(*gnome_, kUserWidth, "2080c0");
    GtkProbe& probe = *probe_;
    ASSERT_TRUE(probe.waitFor("ready 1280 800", std::chrono::seconds(15))) << probe.output();
    ASSERT_TRUE(viewer.waitForEvent("^mark seen$", 60000)) << viewer.events() << hostLog();

    // The window covers the monitor, so the whole picture is its colour.
    std::optional<Snapshot> shot;
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = viewer.snapshot();
            return shot && shot->picture.width() == kWidth && shot->picture.height() == kHeight
                   && NearColour(shot->picture.pixel(10, 10), kColour) && NearColour(shot->picture.pixel(640, 400), kColour)
                   && NearColour(shot->picture.pixel(kWidth - 10, kHeight - 10), kColour);
        },
        15000));

    ASSERT_TRUE(viewer.waitForEvent("^mark typed$", 30000)) << viewer.events() << hostLog();
    EXPECT_TRUE(probe.waitFor("key i", std::chrono::seconds(10))) << probe.output();
    EXPECT_TRUE(probe.said("motion 400 300")) << probe.output();
    EXPECT_TRUE(probe.said("press 1 400 300")) << probe.output();
    EXPECT_TRUE(probe.said("release 1 400 300")) << probe.output();
    EXPECT_TRUE(probe.said("key h")) << probe.output();
    bool scrolledUp = false;
    for (const std::string& line : probe.lines()) {
        double dx = 0, dy = 0;
        scrolledUp = scrolledUp || line == "scroll-step up"
                     || (std::sscanf(line.c_str(), "scroll %lf %lf", &dx, &dy) == 2 && dy < 0);
    }
    EXPECT_TRUE(scrolledUp) << probe.output();
}

TEST_F(GnomeExtend, TheDesktopsPointerShowsWhereItIsOnTheMonitorAndGoesWithIt)
{
    system.startPlatformd("gnome-extend");
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("gnome-pointer")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors() << gnome_->log("mutter");
    probe_ = std::make_unique<GtkProbe>(*gnome_, kUserWidth, "2080c0");
    ASSERT_TRUE(probe_->waitFor("ready 1280 800", std::chrono::seconds(15))) << probe_->output();
    DesktopMouse mouse(*bus_);
    ASSERT_TRUE(mouse.ready()) << mouse.error();

    // Moved again while it does not show: the first moves of a new virtual
    // device can be lost, and under load mutter may leave a move out of its
    // cursor updates.
    std::optional<Snapshot> shot;
    int attempts = 0;
    const auto showsOnly = [&](bool pointer, int x, int y) {
        if (attempts++ % 20 == 0 && !mouse.moveTo(pointer ? kUserWidth + x : 300, pointer ? y : 300))
            return false;
        shot = viewer.snapshot();
        return shot && shot->picture.width() == kWidth && NearColour(shot->picture.pixel(100, 700), kColour)
               && (pointer ? PointerPixelsAt(shot->picture, x, y) >= 20 : PointerPixelsAt(shot->picture, x, y) == 0);
    };
    for (const QPoint& place : {QPoint(400, 300), QPoint(900, 500)}) {
        attempts = 0;
        EXPECT_TRUE(WaitUntil([&] { return showsOnly(true, place.x(), place.y()); }, 20000))
            << "no pointer at " << place.x() << "," << place.y() << hostLog();
        EXPECT_EQ(PointerPixelsAt(shot->picture, 400 + 900 - place.x(), 300 + 500 - place.y()), 0)
            << "the pointer stayed where it was";
    }
    // On the user's monitor it is not in the picture.
    attempts = 0;
    EXPECT_TRUE(WaitUntil([&] { return showsOnly(false, 900, 500); }, 20000)) << hostLog();
}

TEST_F(GnomeExtend, PlatformdKilledTakesItsMonitorAlong)
{
    system.startPlatformd("gnome-extend");
    system.addViewer(ViewerProgram::Named(UniqueName("gnome-killed")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();
    kill(system.platformd->program().pid(), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ourMonitors().empty(); }, 10000)) << ourMonitors().size();
}

// mutter killed and started again on the same bus: the viewer gets the
// notice in place of a frozen picture and the host says so; once mutter is
// back the monitor is lit again and streams, without anyone clicking.
TEST_F(GnomeExtend, TheCompositorGoingShowsTheNoticeAndItsReturnLightsTheMonitorAgain)
{
    system.startPlatformd("gnome-extend");
    ViewerProgram& viewer = system.addViewer(ViewerProgram::Named(UniqueName("gone")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();
    ASSERT_TRUE(viewer.waitForDecodedFrames(5, 30000)) << viewer.events() << hostLog();

    gnome_->stop("mutter", SIGKILL);
    ChildProgram& platformd = system.platformd->program();
    EXPECT_TRUE(WaitForErrors(platformd, "display 0: .*; the display shows a notice until it is turned on again",
                              10000))
        << platformd.errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsTheNotice(viewer, kWidth, kHeight); }, 15000)) << viewer.events();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows a notice", 10000)) << hostLog();

    std::string error;
    ASSERT_TRUE(gnome_->restart("mutter", error)) << error;
    EXPECT_TRUE(monitorLit()) << platformd.errors() << gnome_->log("mutter");
    probe_ = std::make_unique<GtkProbe>(*gnome_, kUserWidth, "2080c0");
    ASSERT_TRUE(probe_->waitFor("ready 1280 800", std::chrono::seconds(15))) << probe_->output();
    // Under load mutter may leave a window newly mapped on a virtual monitor
    // out of the stream until the monitor is repainted: the pointer crosses
    // it now and then meanwhile, as a user's would.
    DesktopMouse mouse(*bus_);
    ASSERT_TRUE(mouse.ready()) << mouse.error();
    int attempts = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (attempts++ % 20 == 0)
                mouse.moveTo(kUserWidth + (attempts % 40 == 1 ? 200 : 900), 300);
            const std::optional<Snapshot> shot = viewer.snapshot();
            return shot && shot->picture.width() == kWidth && NearColour(shot->picture.pixel(640, 400), kColour);
        },
        20000))
        << viewer.events() << platformd.errors();
    EXPECT_TRUE(WaitForErrors(system.host->program(), "The display shows the desktop again", 10000)) << hostLog();
    EXPECT_TRUE(platformd.running());
    EXPECT_EQ(MatchingLines(platformd.errors(), "the display shows a notice").size(), 1u) << platformd.errors();
    EXPECT_EQ(MatchingLines(hostLog(), "The display shows a notice").size(), 1u) << hostLog();
}

// The session bus ending (the session is over; the next one has a bus of
// its own): platformd ends unsuccessfully, for the service manager to start
// it anew, rather than serving a connection that is closed for good.
TEST_F(GnomeExtend, TheSessionBusEndingEndsPlatformdUnsuccessfully)
{
    system.startPlatformd("gnome-extend");
    // The monitor is lit for a viewer.
    system.addViewer(ViewerProgram::Named(UniqueName("bus-ends")));
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();

    bus_.reset();
    gnome_->stop("dbus", SIGKILL);
    ChildProgram& platformd = system.platformd->program();
    EXPECT_TRUE(WaitUntil([&] { return !platformd.running(); }, 15000)) << platformd.errors();
    EXPECT_TRUE(WIFEXITED(platformd.status()) && WEXITSTATUS(platformd.status()) != 0) << platformd.ending();
    EXPECT_EQ(MatchingLines(platformd.errors(), "the desktop ended \\(the session bus closed\\)").size(), 1u)
        << platformd.errors();
}

} // namespace

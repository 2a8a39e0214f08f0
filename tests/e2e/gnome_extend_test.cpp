// The tablet extends the user's GNOME session on Wayland: platformd asks a
// real headless mutter of the test's own for a virtual monitor beside the
// user's, the host streams it to a viewer, and the viewer's pointer, clicks,
// scrolling and keys reach the window that is full screen there.
#include "HostProgramTest.h"
#include "PictureChecks.h"
#include "qt_test_support.h"

#include "GnomeSession.h"
#include "GtkProbe.h"
#include "MutterDisplayConfig.h"

#include <gtest/gtest.h>

#include <QColor>

#include <signal.h>

#include <memory>
#include <vector>

namespace {

constexpr int kUserWidth = 1920;   // the session's own monitor
constexpr int kResolutionRow = 8;  // 1280 x 800
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr uint32_t kColour = 0x2080c0;  // what the probe window paints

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

TEST_F(GnomeExtend, PlatformdKilledTakesItsMonitorAlong)
{
    system.startPlatformd("gnome-extend");
    system.startHost(kResolutionRow);
    ASSERT_TRUE(monitorLit()) << system.platformd->program().errors();
    kill(system.platformd->program().pid(), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return ourMonitors().empty(); }, 10000)) << ourMonitors().size();
}

TEST_F(GnomeExtend, TheCompositorGoingAwayIsSaidAndPlatformdKeepsServing)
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
    RunEventsFor(1000);
    EXPECT_TRUE(platformd.running());
    EXPECT_TRUE(system.host->program().running()) << hostLog();
    EXPECT_EQ(MatchingLines(platformd.errors(), "the display shows a notice").size(), 1u) << platformd.errors();
}

} // namespace

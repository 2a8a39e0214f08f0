// SPDX-License-Identifier: GPL-3.0-or-later
// platformd extending a real X desktop (an Xorg with the dummy driver of the
// test's own) leaves it as it found it: restored before it exits on SIGTERM,
// and, after a SIGKILL that gave it no chance, cleared by the next start.
#include "PlatformdFixture.h"
#include "SkervalinFrameBuffer.h"
#include "XDesktopLayout.h"
#include "XorgDummyServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

namespace {

class PlatformdDesktopTest : public PlatformdTest {
protected:
    void SetUp() override
    {
        std::string error;
        xorg_ = XorgDummyServer::Start(error);
        ASSERT_NE(xorg_, nullptr) << error;
        x_ = XOpenDisplay(xorg_->display().c_str());
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override
    {
        PlatformdTest::TearDown();  // platformd goes before its X server
        if (x_)
            XCloseDisplay(x_);
        xorg_.reset();
    }

    // platformd extending the desktop, with the display lit at width x height;
    // `session`: its environment, else the scene named outright.
    io_connect_t startAndLight(int width = 1280, int height = 800, std::map<std::string, std::string> session = {})
    {
        if (session.empty())
            session = {{"SKERVALIN_SCENE", "x11-extend:" + xorg_->display()}};
        start("", session);
        if (HasFatalFailure())
            return IO_OBJECT_NULL;
        const io_connect_t connect = open();
        EXPECT_EQ(command(connect, ClearModes), kIOReturnSuccess);
        EXPECT_EQ(command(connect, AddMode, width, height), kIOReturnSuccess);
        light(connect, width, height);
        return connect;
    }

    void light(io_connect_t connect, int width, int height)
    {
        EXPECT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
        EXPECT_TRUE(WaitUntil([&] {
            const std::optional<XRect> monitor = ReadDesktopLayout(x_).monitor("Skervalin-0");
            return monitor && *monitor == XRect{"Skervalin-0", 1920, 0, width, height};
        })) << logText();
    }

    // Its connections and directory go with it; the next start makes new ones.
    void forget()
    {
        for (io_connect_t connect : connections)
            IOServiceClose(connect);
        connections.clear();
        platformd.reset();
        std::filesystem::remove_all(directory);
        directory.clear();
    }

    ::testing::AssertionResult restored()
    {
        const XDesktopLayout layout = ReadDesktopLayout(x_);
        ::testing::AssertionResult result =
            layout.width == 1920 && layout.height == 1080 && layout.monitors.size() == 1
                    && layout.litOutputs == std::vector<XRect>{{"DUMMY0", 0, 0, 1920, 1080}}
                    && layout.modesNamed("Skervalin") == 0
                ? ::testing::AssertionSuccess()
                : ::testing::AssertionFailure();
        return result << "screen " << layout.width << "x" << layout.height << ", " << layout.monitors.size()
                      << " monitor(s), " << layout.litOutputs.size() << " lit, "
                      << layout.modesNamed("Skervalin") << " mode(s) of ours";
    }

    std::unique_ptr<XorgDummyServer> xorg_;
    Display* x_ = nullptr;
};

// The dummy driver's output, once lit and probed, is connected with its
// standard modes: lit there again at 1920 x 1080, Xorg reports the CRTC in
// its own 1920x1080 of our mode's timings. What is ours goes all the same.
class SecondLighting : public PlatformdDesktopTest, public ::testing::WithParamInterface<int> {};

TEST_P(SecondLighting, OfAStandardSizeOnTheSameOutputGoesWhenPlatformdDoes)
{
    const io_connect_t connect = startAndLight(1920, 1080);
    ASSERT_FALSE(HasFatalFailure());
    ProbeOutputs(x_);
    ASSERT_EQ(SkervalinFramebufferDriverDisableFramebuffer(connect), kIOReturnSuccess);
    ASSERT_TRUE(WaitUntil([&] { return restored(); })) << restored();
    light(connect, 1920, 1080);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(ReadDesktopLayout(x_).litOutputs,
              (std::vector<XRect>{{"DUMMY0", 0, 0, 1920, 1080}, {"DUMMY1", 1920, 0, 1920, 1080}}));

    platformd->stop(GetParam());
    if (GetParam() == SIGKILL) {
        EXPECT_FALSE(restored());
        forget();
        start("", {{"SKERVALIN_SCENE", "x11-extend:" + xorg_->display()}});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NE(logText().find("removed what an earlier run left: 1 output(s) switched off (DUMMY1)"),
                  std::string::npos)
            << logText();
    }
    EXPECT_TRUE(restored());
}

INSTANTIATE_TEST_SUITE_P(PlatformdDesktopTest, SecondLighting, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

TEST_F(PlatformdDesktopTest, StoppingPutsTheDesktopBackBeforeExiting)
{
    startAndLight();
    ASSERT_FALSE(HasFatalFailure());
    const int status = platformd->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(restored());
}

TEST_F(PlatformdDesktopTest, WhatAKilledRunLeftIsClearedByTheNextStart)
{
    startAndLight();
    ASSERT_FALSE(HasFatalFailure());
    platformd->stop(SIGKILL);
    EXPECT_FALSE(restored());  // nothing could clean up
    forget();

    start("", {{"SKERVALIN_SCENE", "x11-extend:" + xorg_->display()}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(restored());
    EXPECT_NE(logText().find("removed what an earlier run left: 1 output(s) switched off (DUMMY1), 1 mode(s) and "
                             "1 monitor(s) deleted"),
              std::string::npos)
        << logText();

    // And the output is there to be lit again.
    const io_connect_t connect = open();
    ASSERT_EQ(command(connect, ClearModes), kIOReturnSuccess);
    ASSERT_EQ(command(connect, AddMode, 1024, 768), kIOReturnSuccess);
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
    EXPECT_TRUE(WaitUntil([&] {
        const std::optional<XRect> monitor = ReadDesktopLayout(x_).monitor("Skervalin-0");
        return monitor && *monitor == XRect{"Skervalin-0", 1920, 0, 1024, 768};
    })) << logText();
}

// The user service at login in a plain X session: no scene is named, the
// session's DISPLAY is extended, and platformd says why.
TEST_F(PlatformdDesktopTest, APlainXSessionIsExtendedWithoutASceneSetting)
{
    const std::string display = xorg_->display();
    startAndLight(1280, 800, {{"SKERVALIN_SCENE", ""},
                              {"DISPLAY", display},
                              {"WAYLAND_DISPLAY", ""},
                              {"XDG_CURRENT_DESKTOP", ""},
                              {"XDG_SESSION_TYPE", ""}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(logText().find("platformd: scene x11-extend:" + display + ": an X session (DISPLAY=" + display + ")\n"),
              std::string::npos)
        << logText();
}

} // namespace

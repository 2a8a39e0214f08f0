// SPDX-License-Identifier: GPL-3.0-or-later
// platformd started by the host as its own child, when no service manager
// can: the real platformd of the build tree on a socket of the test's own.
#include "PlatformLauncher.h"
#include "PlatformdProbe.h"

#include "ChildProgram.h"
#include "E2eSystem.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

using namespace skervalin::launcher;

namespace {

class ChildLaunch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No session bus, as in a session without a service manager.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skervalin-no-bus", 1);
        EnsureQtApplication();
    }

    LaunchPlan plan(const std::string& scene)
    {
        environment = {{"SKERVALIN_PLATFORM_SOCKET", socket}, {"SKERVALIN_SCENE", scene}};
        LaunchPlan plan;
        plan.socketPath = socket;
        plan.platformd = E2ePrograms().platformd;
        plan.settings = PlatformdSettings([this](const char* name) -> const char* {
            auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
        return plan;
    }

    std::string kernelLog() const { return ReadWholeFile(directory.file("platformd.log")); }

    TestDirectory directory;
    std::string socket = directory.file("platformd.sock");
    std::map<std::string, std::string> environment;
};

TEST_F(ChildLaunch, StartsPlatformdThatServesAndStopsItWhenTheHostQuits)
{
    Launch launch = EnsurePlatformd(plan("synthetic:static"));
    ASSERT_NE(launch.launcher, nullptr) << launch.report;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(launch.report, match,
                                 std::regex("platformd: started as a child of the host \\(pid (\\d+)\\), serving on (.*)")))
        << launch.report;
    EXPECT_EQ(match[2], socket);
    const pid_t pid = std::stoi(match[1]);
    EXPECT_TRUE(PlatformdAnswers(socket));

    launch.launcher.reset();
    EXPECT_FALSE(PlatformdAnswers(socket));
    EXPECT_EQ(kill(pid, 0), -1) << "platformd still runs";
    EXPECT_EQ(errno, ESRCH);
    // Stopped by SIGTERM, the way that gives the desktop back.
    EXPECT_NE(kernelLog().find("platformd: stopped"), std::string::npos) << kernelLog();
}

TEST_F(ChildLaunch, LeavesARunningPlatformdAlone)
{
    ChildProgram running(E2ePrograms().platformd, {},
                         {{"SKERVALIN_PLATFORM_SOCKET", socket}, {"SKERVALIN_SCENE", "synthetic"}},
                         directory.file("running"));
    ASSERT_TRUE(WaitForErrors(running, "platformd: serving on ", 10000)) << running.errors();

    Launch launch = EnsurePlatformd(plan("synthetic"));
    EXPECT_EQ(launch.launcher, nullptr);
    EXPECT_EQ(launch.report, "");
    EXPECT_TRUE(running.running());
}

TEST_F(ChildLaunch, SaysWhyWhenThereIsNoPlatformdProgram)
{
    LaunchPlan missing = plan("synthetic");
    missing.platformd = directory.file("no-platformd");
    Launch launch = EnsurePlatformd(missing);
    EXPECT_EQ(launch.launcher, nullptr);
    EXPECT_EQ(launch.report, "platformd: a child of the host did not start: " + directory.file("no-platformd")
                                 + ": No such file or directory");
}

TEST_F(ChildLaunch, GivesUpOnAPlatformdThatEnds)
{
    // The whole wait would be a minute: the child's end cuts it short.
    LaunchPlan failing = plan("no-such-scene");
    failing.readyMilliseconds = 60000;
    Launch launch = EnsurePlatformd(failing);
    ASSERT_NE(launch.launcher, nullptr);
    EXPECT_TRUE(std::regex_match(launch.report, std::regex("platformd: a child of the host \\(pid \\d+\\) does not answer on .*")))
        << launch.report;
    EXPECT_FALSE(launch.launcher->starting());
    // The scene it was handed, not the session's desktop, is what it refused.
    EXPECT_NE(kernelLog().find("unknown scene \"no-such-scene\""), std::string::npos) << kernelLog();
}

} // namespace

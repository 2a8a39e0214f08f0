// SPDX-License-Identifier: GPL-3.0-or-later
// platformd started as a user service through the session's service manager
// (a stand-in for systemd's on a private session bus), and the way back to a
// child of the host when the manager has no such service.
#include "FakeServiceManager.h"
#include "PlatformLauncher.h"
#include "PlatformdProbe.h"

#include "E2eSystem.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDBusConnection>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

using namespace skervalin::launcher;

namespace {

// The session bus of the whole test program: Qt connects to it once.
struct SessionBus {
    // Declared before the daemon so that it is destroyed after it: the daemon's socket and output
    // lie in this folder.
    std::unique_ptr<TestDirectory> directory;
    std::unique_ptr<ChildProgram> daemon;
    QString address;
};
// Built on first use and shared by the suite's set-up, its tear-down and each test, so they all
// speak of the same bus.
SessionBus& Bus()
{
    static SessionBus bus;
    return bus;
}

// One dbus-daemon serves the whole suite, while each test has its own folder, platformd socket,
// settings file and fake manager. A test registers the manager first and then calls
// EnsurePlatformd, which looks for it on the bus.
class ServiceManagerLaunch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SessionBus& bus = Bus();
        bus.directory = std::make_unique<TestDirectory>();
        const std::string socket = bus.directory->file("bus");
        bus.address = QString::fromStdString("unix:path=" + socket);
        bus.daemon = std::make_unique<ChildProgram>(
            "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--address", bus.address.toStdString()},
            std::map<std::string, std::string>{}, bus.directory->file("dbus-daemon"));
        // Set before Qt is first asked for the session bus: Qt reads the address when it opens
        // that connection and then keeps the connection, so a later change would have no effect.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8().constData(), 1);
        EnsureQtApplication();
        // The socket file shows that the daemon listens. A daemon that exits ends the wait early;
        // the outcome is not looked at here because SetUp checks both the daemon and Qt's
        // connection.
        WaitUntil([&] { return std::filesystem::exists(socket) || !bus.daemon->running(); }, 10000);
    }

    static void TearDownTestSuite()
    {
        Bus().daemon.reset();
        Bus().directory.reset();
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // bus, and the daemon's own errors say why.
        ASSERT_TRUE(Bus().daemon->running()) << Bus().daemon->errors();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    }

    // `hasUnit` decides whether the manager knows the platformd unit; a non-empty `refusal` is the
    // text it fails the start with. The caller keeps the returned object for as long as the
    // manager has to answer.
    std::unique_ptr<FakeServiceManager> startManager(bool hasUnit, const QString& refusal = {})
    {
        auto manager = std::make_unique<FakeServiceManager>(
            Bus().address,
            FakeManager::Behaviour{hasUnit, refusal, E2ePrograms().platformd, directory.file("service"), settingsFile});
        // EXPECT and not ASSERT, as gtest's fatal assertions need a function that returns void.
        EXPECT_TRUE(manager->registered());
        return manager;
    }

    LaunchPlan plan()
    {
        LaunchPlan plan;
        plan.socketPath = socket;
        plan.platformd = E2ePrograms().platformd;
        // Gives null for a name that `session` lacks, as getenv does, so the tests do not depend
        // on the environment they are run in.
        plan.settings = PlatformdSettings([this](const char* name) -> const char* {
            auto found = session.find(name);
            return found == session.end() ? nullptr : found->second.c_str();
        });
        // The same path the fake manager was given: the launcher writes the file and the service
        // started by the manager takes its settings from it.
        plan.serviceEnvironment = settingsFile;
        return plan;
    }

    TestDirectory directory;
    std::string socket = directory.file("platformd.sock");
    std::string settingsFile = directory.file("skervalin/platformd.env");
    // Stays below `directory` and `socket`, since members are initialised in the order of
    // declaration and this one copies the socket's path.
    std::map<std::string, std::string> session{
        {"DISPLAY", ":7"}, {"SKERVALIN_PLATFORM_SOCKET", socket}, {"SKERVALIN_SCENE", "synthetic:static"}};
};

TEST_F(ServiceManagerLaunch, StartsTheUserServiceWithTheSessionsSettings)
{
    auto manager = startManager(true);
    Launch launch = EnsurePlatformd(plan());
    ASSERT_NE(launch.launcher, nullptr);
    EXPECT_EQ(launch.report, "platformd: started as the user service skervalin-platformd.service, serving on " + socket);

    // The manager's environment is not touched: the settings go to the
    // service's own file, written before the service is started, with what
    // the session lacks as empty.
    EXPECT_EQ(manager->manager().calls(),
              (QStringList{"LoadUnit skervalin-platformd.service", "StartUnit skervalin-platformd.service replace"}));
    const std::string settings = ReadWholeFile(settingsFile);
    // Each line is searched with a newline on both sides, so DISPLAY=":7" cannot be matched by the
    // tail of a WAYLAND_DISPLAY line. It also means that the settings looked for here do not stand
    // on the file's first line.
    for (const std::string& line : {std::string("SKERVALIN_SCENE=\"synthetic:static\""), std::string("DISPLAY=\":7\""),
                                    std::string("WAYLAND_DISPLAY=\"\""), std::string("XDG_CURRENT_DESKTOP=\"\""),
                                    "SKERVALIN_PLATFORM_SOCKET=\"" + socket + "\""})
        EXPECT_NE(settings.find("\n" + line + "\n"), std::string::npos) << line << " in:\n" << settings;
    // An exact comparison: mode 0600 passes, while 0640 or 0400 would fail.
    EXPECT_EQ(std::filesystem::status(settingsFile).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // platformd logs the scene it took, which shows that the setting reached the process and not
    // just the file.
    EXPECT_NE(ReadWholeFile(directory.file("platformd.log")).find("platformd: scene synthetic:static: "), std::string::npos);

    // The manager's service outlives the host.
    launch.launcher.reset();
    // Dropping the launcher stops a child of the host, but here platformd must still answer.
    EXPECT_TRUE(PlatformdAnswers(socket));
    ASSERT_NE(manager->manager().service, nullptr);
    EXPECT_TRUE(manager->manager().service->running());
}

TEST_F(ServiceManagerLaunch, StartsAChildWhenTheManagerHasNoSuchService)
{
    auto manager = startManager(false);
    Launch launch = EnsurePlatformd(plan());
    ASSERT_NE(launch.launcher, nullptr);
    EXPECT_TRUE(std::regex_match(launch.report, std::regex("platformd: started as a child of the host \\(pid \\d+\\), serving on .*")))
        << launch.report;
    // The failed LoadUnit is what leads to the child: no StartUnit follows it.
    EXPECT_EQ(manager->manager().calls(), QStringList{"LoadUnit skervalin-platformd.service"});
    EXPECT_EQ(manager->manager().service, nullptr);
}

TEST_F(ServiceManagerLaunch, LeavesTheServiceToTheInstalledHost)
{
    // A host from a build tree: the service would run the installed platformd.
    auto manager = startManager(true);
    LaunchPlan buildTree = plan();
    buildTree.serviceManager = false;
    Launch launch = EnsurePlatformd(buildTree);
    ASSERT_NE(launch.launcher, nullptr);
    EXPECT_TRUE(std::regex_match(launch.report, std::regex("platformd: started as a child of the host \\(pid \\d+\\), serving on .*")))
        << launch.report;
    // With serviceManager off the manager is not even asked for the unit, though it has one here.
    EXPECT_EQ(manager->manager().calls(), QStringList{});
}

TEST_F(ServiceManagerLaunch, WritesTheSettingsOnlyIntoAPrivateFolder)
{
    // Anyone could swap the file in a folder open to others.
    const std::string folder = directory.file("skervalin");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, for example 0777 to 0755 under 022, so chmod sets the open
    // mode this test needs.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    auto manager = startManager(true);
    Launch launch = EnsurePlatformd(plan());
    // The unit exists, so a failure to hand it the settings is reported and does not lead to a
    // child, unlike a manager without the unit.
    EXPECT_EQ(launch.launcher, nullptr);
    EXPECT_EQ(launch.report, "platformd: the user service skervalin-platformd.service did not start: " + folder
                                 + " is not a directory of this user closed to others");
    // The folder is refused after the unit is found and before the start is asked for, so no
    // service runs without its settings.
    EXPECT_EQ(manager->manager().calls(), QStringList{"LoadUnit skervalin-platformd.service"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ServiceManagerLaunch, SaysWhyWhenTheManagerRefuses)
{
    auto manager = startManager(true, QStringLiteral("Unit skervalin-platformd.service is masked."));
    Launch launch = EnsurePlatformd(plan());
    EXPECT_EQ(launch.launcher, nullptr);
    EXPECT_EQ(launch.report, "platformd: the user service skervalin-platformd.service did not start: "
                             "Unit skervalin-platformd.service is masked.");
    // A refused start does not fall back to a child either: nothing serves on the socket.
    EXPECT_FALSE(PlatformdAnswers(socket));
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The host starting platformd's installed user service through systemd's
// real user manager: the manager's environment, which every user service
// started later gets, is the same after as before, and the service runs
// with the host's session, not with what another session left there.
#include "PlatformLauncher.h"
#include "PlatformdProbe.h"
#include "UserSystemd.h"

#include "ChildProgram.h"
#include "E2eSystem.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

using namespace skervalin::launcher;
namespace fs = std::filesystem;

namespace {

// D-Bus addresses a method by bus name, object path and interface. The bus name is also what the
// set-up waits for, as it shows that the manager can be called.
const QString kManager = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

// Each element of `arguments` becomes one D-Bus argument, so a string list has to be wrapped in a
// list of its own to arrive as a single array.
QDBusMessage Call(const QString& path, const QString& interface, const QString& method, const QList<QVariant>& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kManager, path, interface, method);
    call.setArguments(arguments);
    // Blocks for up to ten seconds. A failure comes back as an error message and not as an
    // exception, so callers look at the reply's type or its arguments.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

QVariant Property(const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage reply = Call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    // Get wraps the property in a D-Bus variant, which is taken off here. A failed call ends as an
    // invalid QVariant, which reads as an empty string, an empty list or 0 and lets the polling
    // callers simply try again.
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

// The manager, its bus and the installed unit (naming the build's platformd),
// for the whole test program: Qt connects to one session bus once.
struct Session {
    // Destroyed after the manager, whose runtime folder, bus socket and unit files are inside it.
    std::unique_ptr<TestDirectory> directory;
    std::unique_ptr<UserSystemd> manager;
    // Empty while the manager is usable. SetUp and TearDown decide by this text alone, so each
    // failure of the set-up has to leave a reason here.
    std::string error;
};
Session& TheSession()
{
    static Session session;
    return session;
}

// The manager and its bus are shared by the suite, while the platformd socket and its folder
// belong to one test. What a test changes in the manager stays there for the next one.
class UserSystemdLaunch : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Session& session = TheSession();
        session.directory = std::make_unique<TestDirectory>();
        const std::string runtime = session.directory->file("runtime");
        const std::string units = session.directory->file("units");
        mkdir(runtime.c_str(), 0700);
        mkdir(units.c_str(), 0755);
        // The unit has to be in place before the manager starts, since this is the folder it loads
        // units from.
        fs::copy_file(SKERVALIN_TEST_UNIT, units + "/skervalin-platformd.service");
        session.manager = UserSystemd::Start(runtime, units, session.directory->file("systemd"), session.error);
        // Start has left its reason in `error`. The environment is not changed and Qt is not
        // started, as there is no bus to connect to.
        if (!session.manager)
            return;
        // Both variables are set before Qt opens its session bus connection, which it does once.
        // startFrom reads XDG_RUNTIME_DIR again to find the folder for the service's settings.
        setenv("DBUS_SESSION_BUS_ADDRESS", session.manager->busAddress().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EnsureQtApplication();
        // The bus can be up before the manager has taken its name on it, and calls made in between
        // would fail, so the name is polled. The interface is null while Qt has no connection.
        const bool onTheBus = WaitUntil(
            [] {
                QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
                return names && names->isServiceRegistered(kManager).value();
            },
            20000);
        // The manager object exists in this case, but the text in `error` keeps the tests from
        // using it.
        if (!onTheBus)
            session.error = "the user manager never took its name on the bus: " + session.manager->program().errors();
    }

    static void TearDownTestSuite()
    {
        // Ends the manager, and with it the bus and the services, before their folder is removed.
        TheSession().manager.reset();
        TheSession().directory.reset();
    }

    void SetUp() override
    {
        // Where the manager cannot run, the tests are skipped with the reason, but with CI set to
        // exactly "true" they fail, so a build machine cannot pass by skipping them. Either way
        // the body does not run.
        if (TheSession().error.empty())
            return;
        const char* ci = std::getenv("CI");
        if (ci && std::strcmp(ci, "true") == 0)
            FAIL() << "CI=true: " << TheSession().error;
        GTEST_SKIP() << TheSession().error;
    }

    void TearDown() override
    {
        // gtest calls TearDown after a skipped SetUp too, when there may be no manager to talk to.
        // Otherwise the service is stopped so that the next test finds none running.
        if (!HasFatalFailure() && TheSession().error.empty())
            stopService();
    }

    // One line each, sorted, for a readable comparison.
    static std::string managerEnvironment()
    {
        // Sorted because the comparison is about the entries and not the order the manager lists
        // them in.
        QStringList environment = Property(kManagerPath, kManagerInterface, QStringLiteral("Environment")).toStringList();
        environment.sort();
        // The last entry gets a newline as well, so a search for "DISPLAY=:0\n" finds it in any
        // place and does not match "DISPLAY=:01".
        return environment.join('\n').toStdString() + "\n";
    }

    // LoadUnit loads the unit if it is not in memory and returns its object path, so this also
    // works while the service is stopped. An empty path means that the call failed.
    static QString unitPath()
    {
        QDBusMessage loaded = Call(kManagerPath, kManagerInterface, QStringLiteral("LoadUnit"), {QString(kPlatformdUnit)});
        return loaded.arguments().isEmpty() ? QString() : loaded.arguments().first().value<QDBusObjectPath>().path();
    }

    // The environment the service's platformd runs with.
    static std::map<std::string, std::string> serviceEnvironment()
    {
        // MainPID is 0 when the service has no main process, and the map then stays empty.
        const uint pid = Property(unitPath(), QStringLiteral("org.freedesktop.systemd1.Service"), QStringLiteral("MainPID")).toUInt();
        std::map<std::string, std::string> environment;
        std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
        // The entries in /proc/PID/environ end in NUL bytes and not in newlines, so a value that
        // contains a newline is still read whole.
        for (std::string entry; pid && std::getline(file, entry, '\0');) {
            // Split at the first '=': "A=b=c" gives the name "A" and the value "b=c".
            const size_t equals = entry.find('=');
            environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        return environment;
    }

    void stopService()
    {
        // StopUnit returns once the job is queued, not when platformd has gone, hence the wait
        // below. "replace" lets this job take the place of a conflicting one in the queue.
        Call(kManagerPath, kManagerInterface, QStringLiteral("StopUnit"), {QString(kPlatformdUnit), QStringLiteral("replace")});
        EXPECT_TRUE(WaitUntil(
            [] {
                // A service that ended as "failed" does not count as stopped here, so platformd
                // also has to exit in a way systemd accepts.
                return Property(unitPath(), QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState"))
                           .toString()
                    == QStringLiteral("inactive");
            },
            15000));
    }

    // The host started in a session of `environment`.
    Launch startFrom(const std::map<std::string, std::string>& environment)
    {
        LaunchPlan plan;
        plan.socketPath = socket;
        plan.platformd = E2ePrograms().platformd;
        plan.settings = PlatformdSettings([&](const char* name) -> const char* {
            auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
        // The path comes from the test program's XDG_RUNTIME_DIR, the manager's runtime folder set
        // in SetUpTestSuite, and not from `environment`, which stands for the host's session
        // alone.
        plan.serviceEnvironment = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/skervalin/platformd.env";
        plan.readyMilliseconds = 15000;
        return EnsurePlatformd(plan);
    }

    TestDirectory directory;
    const std::string socket = directory.file("platformd.sock");
};

TEST_F(UserSystemdLaunch, TheSessionsEnvironmentSurvivesAndTheServiceGetsTheHosts)
{
    // The manager as a GNOME login on Wayland left it.
    const QStringList imported{"DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XDG_CURRENT_DESKTOP=GNOME",
                               "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.Q1"};
    // The inner braces make the four entries one array argument, which is what SetEnvironment
    // takes.
    ASSERT_EQ(Call(kManagerPath, kManagerInterface, QStringLiteral("SetEnvironment"), {imported}).type(),
              QDBusMessage::ReplyMessage);
    // Taken after the import, so both later comparisons cover the imported entries as well. The
    // loop below makes sure that they are really there; without it two equal but empty lists would
    // pass.
    const std::string before = managerEnvironment();
    for (const QString& entry : imported)
        ASSERT_NE(before.find(entry.toStdString() + "\n"), std::string::npos) << before;

    // The host, from a Plasma session on Wayland, whose X authority's name
    // needs quoting in the service's file.
    const std::string authority = directory.file("a b\"$c`d\\e");
    Launch launch = startFrom({{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_CURRENT_DESKTOP", "KDE"},
                               {"XDG_SESSION_TYPE", "wayland"}, {"XAUTHORITY", authority},
                               {"SKERVALIN_PLATFORM_SOCKET", socket}});
    ASSERT_NE(launch.launcher, nullptr) << launch.report;
    EXPECT_EQ(launch.report, "platformd: started as the user service skervalin-platformd.service, serving on " + socket);
    EXPECT_EQ(managerEnvironment(), before);
    // Not const, as operator[] is used below: a name the service lacks reads as "", the same as
    // one set to nothing, and both count as unset for the scene rule.
    std::map<std::string, std::string> service = serviceEnvironment();
    EXPECT_EQ(service["WAYLAND_DISPLAY"], "wayland-9");
    EXPECT_EQ(service["XDG_CURRENT_DESKTOP"], "KDE");
    EXPECT_EQ(service["XAUTHORITY"], authority);
    EXPECT_EQ(service["DISPLAY"], "");  // the GNOME login's :0 is not this session's
    EXPECT_EQ(service["SKERVALIN_SCENE"], "");
    const std::string log = ReadWholeFile(directory.file("platformd.log"));
    // The log confirms the choice: with the manager's GNOME and :0 still in force the scene would
    // have been another one.
    EXPECT_NE(log.find("platformd: scene unsupported-desktop:KDE: a Wayland session of KDE"), std::string::npos) << log;
    // Needed before the second start: a platformd that still answers on the socket is left alone,
    // and EnsurePlatformd would return no launcher.
    stopService();

    // Later the host from an X session: nothing of the Plasma session's
    // reaches the service, and the manager still has what it had.
    launch = startFrom({{"DISPLAY", ":5"}, {"HOME", "/home/someone"}, {"SKERVALIN_SCENE", "synthetic:static"},
                        {"SKERVALIN_PLATFORM_SOCKET", socket}});
    ASSERT_NE(launch.launcher, nullptr) << launch.report;
    EXPECT_TRUE(PlatformdAnswers(socket));
    // Compared with the same snapshot as before, so neither the first start nor the second has
    // left anything in the manager.
    EXPECT_EQ(managerEnvironment(), before);
    service = serviceEnvironment();
    EXPECT_EQ(service["DISPLAY"], ":5");
    EXPECT_EQ(service["WAYLAND_DISPLAY"], "");
    EXPECT_EQ(service["XDG_CURRENT_DESKTOP"], "");
    // This session has no XAUTHORITY, so the path is made from its HOME, and neither the Plasma
    // session's file nor the imported one shows through.
    EXPECT_EQ(service["XAUTHORITY"], "/home/someone/.Xauthority");
    EXPECT_EQ(service["SKERVALIN_SCENE"], "synthetic:static");
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The activity that keeps the desktop awake, on a session bus of the test's
// own with a screensaver service of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>

#include "ProcessActivity.h"
#include "QtPrinters.h"

namespace {

// Runs beginActivity against a private D-Bus session bus. `main` starts a dbus-daemon, waits for
// its socket and publishes the address here and in the environment before any test runs. A test
// that wants a screensaver calls offerScreenSaver, which registers the service on a second
// connection and answers from another thread; TearDown withdraws it so the next test starts
// without one.
QString g_busAddress;

// Answers on a thread of its own, as the desktop would from its own process:
// the caller blocks its thread while it waits.
class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls() const
    {
        // Inhibit appends on the service's thread while the test reads from its own.
        QMutexLocker locked(&mutex);
        return received;
    }

public slots:
    uint Inhibit(const QString& application, const QString& reason)
    {
        QMutexLocker locked(&mutex);
        received.append(application + " / " + reason);
        // An arbitrary cookie, which the test expects back as the activity's token.
        return 4711;
    }

private:
    mutable QMutex mutex;
    QStringList received;
};

class Activity : public testing::Test {
protected:
    void TearDown() override
    {
        if (registered) {
            QDBusConnection bus(connectionName);
            bus.unregisterService("org.freedesktop.ScreenSaver");
            bus.unregisterObject("/org/freedesktop/ScreenSaver");
            QDBusConnection::disconnectFromBus(connectionName);
        }
        // The thread must have ended before the members are destroyed, since `service` lives on
        // it. For a test that never started it, both calls do nothing.
        thread.quit();
        thread.wait();
    }

    void offerScreenSaver()
    {
        thread.start();
        // Moved before it is registered, so that calls run on the service's thread and not on the
        // one blocked waiting for the reply.
        service->moveToThread(&thread);
        QDBusConnection bus = QDBusConnection::connectToBus(g_busAddress, connectionName);
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/ScreenSaver", service.get(),
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.ScreenSaver"));
        // Set last: a failed ASSERT above returns from this helper only, and TearDown then skips
        // the unregistering.
        registered = true;
    }

    const QString connectionName = "screensaver";
    QThread thread;
    std::unique_ptr<ScreenSaver> service = std::make_unique<ScreenSaver>();
    bool registered = false;
};

TEST_F(Activity, WithoutAScreenSaverServiceThereIsNone)
{
    EXPECT_FALSE(beginActivity("update screen!").isValid());
}

TEST_F(Activity, TheScreenSaverIsInhibitedWithTheReason)
{
    offerScreenSaver();
    QVariant token = beginActivity("update screen!");
    ASSERT_TRUE(token.isValid());
    EXPECT_EQ(token.toUInt(), 4711u);
    EXPECT_EQ(service->calls(), QStringList {"skervalin-host / update screen!"});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no bus, so it works where dbus-daemon is not installed.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    QTemporaryDir dir;
    QString socket = dir.filePath("bus");
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + socket});
    // A started process may not be listening yet, so the socket file is awaited as well, up to
    // five seconds each.
    if (!daemon.waitForStarted(5000)
        || !QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 5000)) {
        fprintf(stderr, "no session bus: %s\n", qPrintable(daemon.errorString()));
        return 1;
    }
    g_busAddress = "unix:path=" + socket;
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toUtf8());

    int result = RUN_ALL_TESTS();

    // Stopped by its pid.
    daemon.terminate();
    // A daemon that ignores the polite request for five seconds is killed; the wait after it
    // collects the process before `dir` is removed.
    if (!daemon.waitForFinished(5000)) daemon.kill();
    daemon.waitForFinished(5000);
    return result;
}

#include "activity_test.moc"

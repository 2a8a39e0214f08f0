// SPDX-License-Identifier: GPL-3.0-or-later
// One application object for every test of the host, with user defaults in a
// directory of the run's own and no D-Bus at all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The user's own desktop is never asked to inhibit its screensaver: the
    // session bus is an address where none listens (unset, it could be
    // autolaunched).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(config.filePath("no-bus")));
    // Nor is any service discovery started through the machine's own daemon.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(config.filePath("no-bus")));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

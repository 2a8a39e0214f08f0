// SPDX-License-Identifier: GPL-3.0-or-later
// The host's window in the test process, shown on a real X server (the one in
// DISPLAY or a private Xvfb), with user defaults in a directory of the run's
// own and the desktop's session bus out of reach.
#include "E2eSystem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(config.filePath("no-bus")));
    const std::string& display = HostDisplay();
    if (display.empty()) {
        std::fputs("No X display for the host's window\n", stderr);
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}

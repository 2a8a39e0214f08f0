// SPDX-License-Identifier: GPL-3.0-or-later
// skervalin-viewer: a peer of the viewer protocol, for tests and demonstrations.
#include "Viewer.h"
#include "ViewerOptions.h"
#include "ViewerWindow.h"
#include "UnixSignals.h"

#include "Foundation/NSLog.h"

#include <QApplication>
#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Qt picks its platform from QT_QPA_PLATFORM; without it a window needs a display.
bool HaveDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

QStringList Arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    ViewerOptions options;
    QString message;
    switch (ParseViewerOptions(Arguments(argc, argv), options, message)) {
    case OptionsStatus::Help:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case OptionsStatus::Error:
        std::fprintf(stderr, "skervalin-viewer: %s (see --help)\n", qPrintable(message));
        return 2;
    case OptionsStatus::Run:
        break;
    }
    if (!options.headless && !HaveDisplay()) {
        std::fputs("skervalin-viewer: no display; running headless\n", stderr);
        options.headless = true;
    }

    std::unique_ptr<QCoreApplication> app;
    if (options.headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    // Qt takes the user's locale; event lines and payloads keep a full stop.
    std::setlocale(LC_NUMERIC, "C");

    Viewer viewer(options);
    QObject::connect(&viewer, &Viewer::quitRequested, app.get(), [&app](int code) { app->exit(code); });

    UnixSignals unixSignals;
    unixSignals.watch({SIGINT, SIGTERM, SIGUSR1}, [&viewer, &app](int signal) {
        if (signal == SIGUSR1)
            viewer.writeSnapshot();
        else
            app->exit(0);
    });

    QString error;
    if (!viewer.start(error)) {
        NSLog("skervalin-viewer: %s", qPrintable(error));
        return 1;
    }
    std::unique_ptr<ViewerWindow> window;
    if (!options.headless) {
        window = std::make_unique<ViewerWindow>(viewer);
        window->show();
    }
    const int status = app->exec();
    viewer.finish();
    return status;
}

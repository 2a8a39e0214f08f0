// SPDX-License-Identifier: GPL-3.0-or-later
// platformd: the operating-system stand-in. Loads the drivers by their
// personalities, opens their displays and serves user space on its socket
// until SIGINT or SIGTERM; then shuts down in the reverse order.
#include "DisplaySystemBackend.h"
#include "DriverLoader.h"
#include "Displays.h"
#include "InstallLayout.h"
#include "KernelLog.h"
#include "PlatformServer.h"
#include "PlatformSocket.h"
#include "RegistryBackend.h"
#include "SessionScene.h"

#include <IOKit/IOKernelGate.h>
#include <IOKit/IOService.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace skervalin;

namespace {

// The desktop the displays extend ended (its X server went away): platformd
// ends too, unsuccessfully, so that the service manager's restart rules
// apply instead of a dead desktop being served. Raised as SIGUSR1, which
// wakes the main thread's wait.
std::atomic<bool> gDesktopEnded{false};

void DesktopEnded(const std::string& why)
{
    PlatformdLog("platformd: the desktop ended (%s); stopping\n", why.c_str());
    gDesktopEnded = true;
    kill(getpid(), SIGUSR1);
}

} // namespace

int main()
{
    // Every thread inherits this mask, so only sigwait below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // The private folder is made and checked before anything is written into
    // it, so that a folder someone else made or opened gets none of our lines.
    protocol::SocketLocation location = protocol::PlatformSocketLocation();
    std::string error;
    if (!location.privateDirectory.empty() && !protocol::PreparePrivateDirectory(location.privateDirectory, &error)) {
        std::fprintf(stderr, "platformd: cannot serve: %s\n", error.c_str());
        return 1;
    }
    KernelLog log(location.path);
    PlatformdLog("platformd: starting\n");

    std::vector<IOService*> drivers;
    std::unique_ptr<Displays> displays;
    const DisplayStandIn standIn = DisplayStandInSetting();
    {
        IOKernelGate::Hold hold;
        drivers = LoadDrivers(layout::ExtensionsDirectory(layout::ProgramDirectory()));
        if (standIn != DisplayStandIn::Open)
            displays = Displays::Start(standIn);
    }
    if (drivers.empty())
        PlatformdLog("platformd: no driver loaded\n");

    // The display system draws the scene SKERVALIN_SCENE names, else the one
    // the session calls for, into every connected display, unless a test
    // asked for a stand-in.
    std::unique_ptr<DisplaySystem> displaySystem;
    std::unique_ptr<DisplaySystemBackend> displayBackend;
    if (standIn == DisplayStandIn::Open) {
        const SessionScene scene = SceneForSession([](const char* name) { return std::getenv(name); });
        PlatformdLog("platformd: scene %s: %s\n", scene.setting.c_str(), scene.reason.c_str());
        displaySystem = DisplaySystem::Create(
            {.scene = scene.setting,
             .log = [](const std::string& line) { PlatformdLog("platformd: %s\n", line.c_str()); },
             .desktopEnded = DesktopEnded},
            error);
        if (!displaySystem) {
            PlatformdLog("platformd: cannot start the display system: %s\n", error.c_str());
            return 1;
        }
        displayBackend = std::make_unique<DisplaySystemBackend>(*displaySystem);
    }

    server::RegistryBackend backend;
    auto platform = server::PlatformServer::Create(
        backend, location, [](const std::string& line) { PlatformdLog("platformd: %s\n", line.c_str()); }, &error,
        displayBackend.get());
    if (!platform) {
        PlatformdLog("platformd: cannot serve: %s\n", error.c_str());
        displaySystem.reset();
        displays.reset();
        return 1;
    }
    platform->start();
    PlatformdLog("platformd: serving on %s\n", platform->path().c_str());

    int received = 0;
    do
        sigwait(&stopSignals, &received);
    while (received == SIGUSR1 && !gDesktopEnded);
    if (received != SIGUSR1)
        PlatformdLog("platformd: stopping on signal %d\n", received);

    // Hosts first (their clients die and let go of the displays), then the
    // display stand-in, then the drivers, last started first.
    platform.reset();
    displaySystem.reset();
    displays.reset();
    {
        IOKernelGate::Hold hold;
        std::reverse(drivers.begin(), drivers.end());
        for (IOService* driver : drivers)
            driver->terminate();
    }
    PlatformdLog("platformd: stopped\n");
    return received == SIGUSR1 ? 1 : 0;
}

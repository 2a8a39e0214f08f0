// SPDX-License-Identifier: GPL-3.0-or-later
// Gets platformd running for the host, so that a user never starts it by
// hand. When platformd answers on its socket nothing is done. Otherwise the
// user's service manager starts platformd's user service, when a session bus
// carries a service manager that knows the service; else the host starts
// platformd as a child of its own, which it stops again when it quits.
// Either way platformd gets the session's settings (PlatformdSettings); the
// service reads them from a file of its own (the unit's EnvironmentFile=),
// so that the service manager's environment, which every other user service
// gets too, stays as the session left it.
#pragma once

#include "SessionSettings.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace skervalin::launcher {

// The user service that runs platformd.
inline constexpr char kPlatformdUnit[] = "skervalin-platformd.service";

struct LaunchPlan {
    std::string socketPath;                // where platformd serves
    std::filesystem::path platformd;       // the program a child runs
    std::vector<Setting> settings;         // PlatformdSettings of the session
    // The file the user service reads them from: skervalin/platformd.env in
    // XDG_RUNTIME_DIR, as the unit names it; empty: no service manager.
    std::string serviceEnvironment;
    std::string unit = kPlatformdUnit;
    // The service runs the installed platformd: a host from a build tree
    // starts its own tree's instead.
    bool serviceManager = true;
    int readyMilliseconds = 5000;          // how long start-up waits for the socket
};

// One way of starting platformd.
class PlatformLauncher {
public:
    // The user's service manager when the plan allows it and the manager
    // has the service, else a child.
    static std::unique_ptr<PlatformLauncher> Create(const LaunchPlan& plan);
    // A child is stopped here (SIGTERM, as the service manager stops it);
    // the service manager's platformd runs on.
    virtual ~PlatformLauncher() = default;

    // What it is, for the log: "the user service skervalin-platformd.service", "a child of the host (pid 123)".
    virtual std::string description() const = 0;
    // Asks for platformd; false with `error` when that failed at once.
    virtual bool start(std::string& error) = 0;
    // It may still come up (a child that ended will not).
    virtual bool starting() = 0;
};

// Backends, chosen by Create.
std::unique_ptr<PlatformLauncher> CreateServiceManagerLauncher(const LaunchPlan& plan);  // null: no bus, unit or file
std::unique_ptr<PlatformLauncher> CreateChildLauncher(const LaunchPlan& plan);

// The plan for this process: its socket location, the installed platformd
// (through its service) or else the build tree's, and its session's settings.
LaunchPlan PlanForThisProcess();

struct Launch {
    std::unique_ptr<PlatformLauncher> launcher;  // null when platformd already answered
    std::string report;                          // one line for the log, "" when nothing was done
};

// Starts platformd by `plan` unless it answers, and waits for it to answer.
Launch EnsurePlatformd(const LaunchPlan& plan);

} // namespace skervalin::launcher

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformLauncher.h"

#include "InstallLayout.h"
#include "PlatformSocket.h"
#include "PlatformdProbe.h"

#include <cstdlib>

namespace skervalin::launcher {

// Makes sure a platformd is answering, starting one if needed. PlanForThisProcess() gathers the
// paths and settings, and EnsurePlatformd() probes the socket, picks a launcher, starts it and
// waits. The service manager is tried first when the plan allows it, and a child process is used
// if that launcher cannot be created.
std::unique_ptr<PlatformLauncher> PlatformLauncher::Create(const LaunchPlan& plan)
{
    if (plan.serviceManager)
        if (auto manager = CreateServiceManagerLauncher(plan))
            return manager;
    return CreateChildLauncher(plan);
}

LaunchPlan PlanForThisProcess()
{
    LaunchPlan plan;
    plan.socketPath = protocol::PlatformSocketLocation().path;
    const std::filesystem::path directory = layout::ProgramDirectory();
    plan.platformd = layout::PlatformdProgram(directory);
    // The service manager is considered only when an installed platformd is found for this program
    // directory.
    plan.serviceManager = layout::InstalledPlatformd(directory).has_value();
    plan.settings = PlatformdSettings(ProcessEnvironment());
    // The service manager's own %t, which the unit's EnvironmentFile= names.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        plan.serviceEnvironment = std::string(runtime) + "/skervalin/platformd.env";
    return plan;
}

Launch EnsurePlatformd(const LaunchPlan& plan)
{
    Launch launch;
    // Already served: the launcher stays null and the report empty.
    if (PlatformdAnswers(plan.socketPath))
        return launch;
    launch.launcher = PlatformLauncher::Create(plan);
    const std::string who = launch.launcher->description();
    std::string error;
    if (!launch.launcher->start(error)) {
        launch.report = "platformd: " + who + " did not start: " + error;
        // A failed start leaves no launcher, just the report. If platformd starts but does not
        // answer in time, the launcher is kept and returned with the report.
        launch.launcher.reset();
        return launch;
    }
    PlatformLauncher& launcher = *launch.launcher;
    if (WaitUntilPlatformdAnswers(plan.socketPath, plan.readyMilliseconds, [&] { return launcher.starting(); }))
        launch.report = "platformd: started as " + launcher.description() + ", serving on " + plan.socketPath;
    else
        launch.report = "platformd: " + launcher.description() + " does not answer on " + plan.socketPath;
    return launch;
}

} // namespace skervalin::launcher

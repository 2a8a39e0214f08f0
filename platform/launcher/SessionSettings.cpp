// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionSettings.h"

#include <cstdlib>

namespace skervalin::launcher {

namespace {

std::optional<std::string> Value(const EnvironmentLookup& environment, const char* name)
{
    const char* value = environment(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

} // namespace

EnvironmentLookup ProcessEnvironment()
{
    return [](const char* name) { return std::getenv(name); };
}

std::vector<Setting> PlatformdSettings(const EnvironmentLookup& environment)
{
    std::vector<Setting> settings;
    for (const char* name : kSessionSceneInputs)
        settings.push_back({name, Value(environment, name)});
    // Xlib looks in HOME when XAUTHORITY is unset; said outright, so that an
    // XAUTHORITY another session left with the service manager is not used.
    std::optional<std::string> authority = Value(environment, "XAUTHORITY");
    if (!authority)
        if (std::optional<std::string> home = Value(environment, "HOME"))
            authority = *home + "/.Xauthority";
    settings.push_back({"XAUTHORITY", authority});
    settings.push_back({"SKERVALIN_PLATFORM_SOCKET", Value(environment, "SKERVALIN_PLATFORM_SOCKET")});
    return settings;
}

} // namespace skervalin::launcher

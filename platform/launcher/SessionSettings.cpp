#include "SessionSettings.h"

#include <cstdlib>
#include <sstream>
#include <strings.h>

namespace skervalin::launcher {

namespace {

// Passed on as desktop sessions pass them to the user's services.
constexpr const char* kSessionNames[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                         "SKERVALIN_PLATFORM_SOCKET"};

std::optional<std::string> Value(const EnvironmentLookup& environment, const char* name)
{
    const char* value = environment(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool NamesDesktop(const std::string& desktops, const char* desktop)
{
    std::istringstream list(desktops);
    for (std::string entry; std::getline(list, entry, ':');)
        if (strcasecmp(entry.c_str(), desktop) == 0)
            return true;
    return false;
}

} // namespace

EnvironmentLookup ProcessEnvironment()
{
    return [](const char* name) { return std::getenv(name); };
}

std::string SceneFor(const EnvironmentLookup& environment)
{
    if (auto chosen = Value(environment, "SKERVALIN_SCENE"))
        return *chosen;
    // GNOME on Wayland also sets DISPLAY, for Xwayland, whose outputs are not
    // the desktop's.
    auto desktops = Value(environment, "XDG_CURRENT_DESKTOP");
    if (desktops && NamesDesktop(*desktops, "GNOME") && Value(environment, "WAYLAND_DISPLAY"))
        return "gnome-extend";
    if (auto display = Value(environment, "DISPLAY"))
        return "x11-extend:" + *display;
    return "synthetic";
}

std::vector<Setting> PlatformdSettings(const EnvironmentLookup& environment)
{
    std::vector<Setting> settings;
    for (const char* name : kSessionNames)
        settings.push_back({name, Value(environment, name)});
    settings.push_back({"SKERVALIN_SCENE", SceneFor(environment)});
    return settings;
}

} // namespace skervalin::launcher

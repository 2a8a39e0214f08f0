// What platformd needs to know of the desktop session the host runs in, as
// settings of its environment. The service manager's platformd and a child
// of the host get the same ones.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skervalin::launcher {

// Looks a name up in an environment; null or "" when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;
// The process's own environment.
EnvironmentLookup ProcessEnvironment();

// The scene platformd draws: SKERVALIN_SCENE when set; a GNOME session on
// Wayland extended through GNOME itself; an X display extended; else the
// synthetic desktop.
std::string SceneFor(const EnvironmentLookup& environment);

struct Setting {
    std::string name;
    std::optional<std::string> value;  // none: not set in the session
};

// The session's display settings, the socket path when one is chosen, and
// SKERVALIN_SCENE as SceneFor picks it.
std::vector<Setting> PlatformdSettings(const EnvironmentLookup& environment);

} // namespace skervalin::launcher

// SPDX-License-Identifier: GPL-3.0-or-later
// Which scene platformd draws for the desktop session it serves: the one rule,
// applied by platformd to its own environment, whose inputs the host's
// launcher hands over from the session it runs in (a service manager's
// environment may belong to another session). No dependencies, so the host
// links it without the display system.
//
//   SKERVALIN_SCENE set           that scene, whatever the session
//   GNOME on Wayland              gnome-extend (mutter's virtual monitors)
//   another Wayland desktop       unsupported-desktop:NAME (KDE Plasma, sway, ...):
//                                 a notice saying so, no fake desktop
//   an X session (DISPLAY)        x11-extend:DISPLAY (GNOME on Xorg and Flashback included)
//   no display at all             synthetic
#pragma once

#include <functional>
#include <string>

namespace skervalin {

// Looks a name up in an environment; null or "" when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The environment variables the rule reads, for whoever hands a session on.
inline constexpr const char* kSessionSceneInputs[] = {"SKERVALIN_SCENE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                                                       "WAYLAND_DISPLAY", "DISPLAY"};

struct SessionScene {
    std::string setting;  // a SKERVALIN_SCENE text
    std::string reason;   // why, for platformd's log line
};

SessionScene SceneForSession(const EnvironmentLookup& environment);

} // namespace skervalin

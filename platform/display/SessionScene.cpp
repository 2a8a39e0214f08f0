// SPDX-License-Identifier: GPL-3.0-or-later
#include "SessionScene.h"

#include <sstream>
#include <strings.h>
#include <vector>

namespace skervalin {

namespace {

std::string Value(const EnvironmentLookup& environment, const char* name)
{
    const char* value = environment(name);
    return value ? value : "";
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first
// ("ubuntu:GNOME", "GNOME-Classic:GNOME"); some sessions write it in lower case.
std::vector<std::string> Desktops(const std::string& list)
{
    std::vector<std::string> entries;
    std::istringstream stream(list);
    for (std::string entry; std::getline(stream, entry, ':');)
        if (!entry.empty())
            entries.push_back(entry);
    return entries;
}

bool Names(const std::vector<std::string>& desktops, const char* desktop)
{
    for (const std::string& entry : desktops)
        if (strcasecmp(entry.c_str(), desktop) == 0)
            return true;
    return false;
}

} // namespace

SessionScene SceneForSession(const EnvironmentLookup& environment)
{
    if (std::string chosen = Value(environment, "SKERVALIN_SCENE"); !chosen.empty())
        return {chosen, "SKERVALIN_SCENE chose it"};

    const std::string desktopList = Value(environment, "XDG_CURRENT_DESKTOP");
    const std::vector<std::string> desktops = Desktops(desktopList);
    const std::string sessionType = Value(environment, "XDG_SESSION_TYPE");
    const std::string wayland = Value(environment, "WAYLAND_DISPLAY");
    const std::string display = Value(environment, "DISPLAY");
    // The session type, where the session says it, outranks a WAYLAND_DISPLAY
    // that an earlier Wayland login left in the service manager. GNOME
    // Flashback is metacity on X, never Wayland.
    const bool onWayland = !Names(desktops, "GNOME-Flashback")
        && (sessionType == "wayland" || (sessionType != "x11" && !wayland.empty()));
    const std::string desktopNote = desktopList.empty() ? "" : ", XDG_CURRENT_DESKTOP=" + desktopList;

    if (onWayland) {
        // GNOME on Wayland also sets DISPLAY, for Xwayland, whose outputs are
        // not the desktop's: only mutter itself can add a monitor there.
        if (Names(desktops, "GNOME"))
            return {"gnome-extend", "GNOME on Wayland (WAYLAND_DISPLAY=" + wayland + desktopNote + ")"};
        const std::string name = desktops.empty() ? "unknown" : desktops.front();
        return {"unsupported-desktop:" + name,
                "a Wayland session of " + name
                    + ", which Skervalin cannot extend yet: the tablet shows a notice instead; an X11 (Xorg) session"
                      " or GNOME on Wayland gets an extra monitor"};
    }
    if (!display.empty())
        return {"x11-extend:" + display, "an X session (DISPLAY=" + display + desktopNote + ")"};
    return {"synthetic", "no display in the session (neither WAYLAND_DISPLAY nor DISPLAY is set)"};
}

} // namespace skervalin

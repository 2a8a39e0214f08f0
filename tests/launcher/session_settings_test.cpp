// SPDX-License-Identifier: GPL-3.0-or-later
// The one scene rule over the sessions a desktop user logs in to, and the
// settings the host hands platformd from its session.
#include "SessionSettings.h"

#include "SceneSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace skervalin::launcher;

namespace {

using Environment = std::map<std::string, std::string>;

// The returned function holds a reference to `environment` and hands out pointers into its
// strings, so the map must outlive both. A missing name gives null and an empty value gives "",
// which lets the cases tell the two apart at the source.
EnvironmentLookup LookupIn(const Environment& environment)
{
    return [&environment](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// One session and the scene expected for it. `name` becomes part of the gtest name, so it has to
// be unique and made of letters, digits and underscores.
struct SceneCase {
    const char* name;
    Environment environment;
    const char* scene;
    const char* why;  // part of the reason platformd logs
};

class Scene : public testing::TestWithParam<SceneCase> {};

TEST_P(Scene, FollowsTheSession)
{
    const skervalin::SessionScene scene = skervalin::SceneForSession(LookupIn(GetParam().environment));
    // The setting must match in full, the reason just in part, so a case pins the words that
    // matter to it and leaves the rest of the sentence free.
    EXPECT_EQ(scene.setting, GetParam().scene);
    EXPECT_NE(scene.reason.find(GetParam().why), std::string::npos) << scene.reason;
    // Whatever it picks, platformd accepts.
    EXPECT_TRUE(ParseSceneSetting(scene.setting)) << scene.setting;
}

// DISPLAY is set here as well, as it is when Xwayland runs beside the compositor: an X display
// alone must not turn a Wayland session into an X one.
const Environment kGnomeWayland{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"},
                                {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}};

// The X scene is "x11-extend:" followed by DISPLAY as it stands, so ":0" gives "x11-extend::0" and
// "localhost:10.0" gives "x11-extend:localhost:10.0". XDG_SESSION_TYPE outranks WAYLAND_DISPLAY:
// with "x11" a leftover wayland-0 is ignored, and with "wayland" GNOME gets gnome-extend even
// without WAYLAND_DISPLAY. Without a type, WAYLAND_DISPLAY makes it a Wayland session, except for
// GNOME-Flashback, which stays an X one. XDG_CURRENT_DESKTOP is a colon-separated list compared
// without regard to case, so "ubuntu:GNOME" and "gnome" both count as GNOME. An empty variable
// counts as unset.
INSTANTIATE_TEST_SUITE_P(Cases, Scene, testing::Values(
    SceneCase{"nothing", {}, "synthetic", "no display"},
    SceneCase{"empty_display_is_unset", {{"DISPLAY", ""}}, "synthetic", "no display"},
    // X sessions, GNOME's among them: the X server's outputs are the desktop's.
    SceneCase{"plain_x_session", {{"DISPLAY", ":0"}}, "x11-extend::0", "an X session (DISPLAY=:0)"},
    SceneCase{"remote_x_display", {{"DISPLAY", "localhost:10.0"}}, "x11-extend:localhost:10.0", "X session"},
    SceneCase{"xfce", {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "XDG_CURRENT_DESKTOP=XFCE"},
    SceneCase{"gnome_on_xorg", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    SceneCase{"gnome_on_xorg_without_a_session_type", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    SceneCase{"gnome_classic_on_xorg",
              {{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}},
              "x11-extend::1", "X session"},
    SceneCase{"gnome_flashback",
              {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback:GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    SceneCase{"gnome_flashback_with_a_stale_wayland_display",
              {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    SceneCase{"x_session_with_a_stale_wayland_display",
              {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"},
               {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    SceneCase{"kde_on_x", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}},
              "x11-extend::0", "X session"},
    // GNOME on Wayland, however the session spells it: mutter adds the monitor.
    SceneCase{"gnome_wayland", kGnomeWayland, "gnome-extend", "GNOME on Wayland"},
    SceneCase{"gnome_in_a_list", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "gnome-extend", "GNOME on Wayland"},
    SceneCase{"lowercase_gnome", {{"XDG_CURRENT_DESKTOP", "gnome"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "gnome-extend", "GNOME on Wayland"},
    SceneCase{"gnome_classic_on_wayland",
              {{"XDG_CURRENT_DESKTOP", "GNOME-Classic:GNOME"}, {"XDG_SESSION_TYPE", "wayland"},
               {"WAYLAND_DISPLAY", "wayland-0"}},
              "gnome-extend", "GNOME on Wayland"},
    SceneCase{"wayland_session_type_without_wayland_display",
              {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "gnome-extend",
              "GNOME on Wayland"},
    // Other Wayland desktops: a notice naming them, never a fake desktop
    // and never their Xwayland.
    SceneCase{"kde_plasma_wayland",
              {{"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"},
               {"DISPLAY", ":1"}},
              "unsupported-desktop:KDE", "a Wayland session of KDE, which Skervalin cannot extend yet"},
    SceneCase{"sway_without_xwayland", {{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", "wayland-1"}},
              "unsupported-desktop:sway", "an X11 (Xorg) session or GNOME on Wayland"},
    SceneCase{"unnamed_wayland_compositor", {{"WAYLAND_DISPLAY", "wayland-0"}}, "unsupported-desktop:unknown",
              "Wayland session of unknown"},
    // The setting outranks the session.
    SceneCase{"explicit_scene_wins", {{"SKERVALIN_SCENE", "synthetic:static"}, {"DISPLAY", ":0"}}, "synthetic:static",
              "SKERVALIN_SCENE"},
    SceneCase{"explicit_scene_on_gnome",
              {{"SKERVALIN_SCENE", "x11::5"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "x11::5", "SKERVALIN_SCENE"},
    SceneCase{"empty_scene_is_unset", {{"SKERVALIN_SCENE", ""}, {"DISPLAY", ":1"}}, "x11-extend::1", "X session"}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// The names handed over are those the scene rule reads, the socket and XAUTHORITY. HOME is in the
// session too but is not handed on: it just serves to find the X authority when XAUTHORITY is
// unset.
TEST(PlatformdSettings, PassWhatTheSceneRuleReadsAndTheXAuthority)
{
    const Environment session{{"DISPLAY", ":3"}, {"XAUTHORITY", "/home/u/.Xauthority-x"}, {"HOME", "/home/u"}};
    // An optional keeps "the session lacks this" apart from an empty value. Names without a value
    // still have to be in the list, so that the service's file can blank out what the manager
    // holds for them.
    std::map<std::string, std::optional<std::string>> settings;
    for (const Setting& setting : PlatformdSettings(LookupIn(session)))
        settings[setting.name] = setting.value;
    const std::map<std::string, std::optional<std::string>> expected{
        {"DISPLAY", ":3"},
        {"XAUTHORITY", "/home/u/.Xauthority-x"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt},
        {"SKERVALIN_PLATFORM_SOCKET", std::nullopt},
        {"SKERVALIN_SCENE", std::nullopt},
    };
    // Whole maps are compared, so a setting that is added to or dropped from PlatformdSettings
    // fails here until the expected list follows.
    EXPECT_EQ(settings, expected);

    // Without XAUTHORITY, the file Xlib reads then; without HOME, none.
    for (const auto& [environment, authority] :
         std::map<Environment, std::optional<std::string>>{{{{"HOME", "/home/u"}}, "/home/u/.Xauthority"}, {{}, {}}}) {
        // Starts as a value that neither case expects. Had it started as nullopt, the second case
        // would pass even if XAUTHORITY were not in the list at all.
        std::optional<std::string> handed = std::string("missing");
        for (const Setting& setting : PlatformdSettings(LookupIn(environment)))
            if (setting.name == "XAUTHORITY")
                handed = setting.value;
        // HOME=/home/u gives /home/u/.Xauthority. The empty environment gives an entry without a
        // value, and not a path built from a missing HOME.
        EXPECT_EQ(handed, authority);
    }
}

} // namespace

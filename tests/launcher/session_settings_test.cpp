// The scene platformd is given for the session the host runs in, and the
// settings it is handed.
#include "SessionSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace skervalin::launcher;

namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentLookup LookupIn(const Environment& environment)
{
    return [&environment](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

struct SceneCase {
    const char* name;
    Environment environment;
    const char* scene;
};

class Scene : public testing::TestWithParam<SceneCase> {};

TEST_P(Scene, FollowsTheSession)
{
    EXPECT_EQ(SceneFor(LookupIn(GetParam().environment)), GetParam().scene);
}

INSTANTIATE_TEST_SUITE_P(Cases, Scene, testing::Values(
    SceneCase{"nothing", {}, "synthetic"},
    SceneCase{"x_display", {{"DISPLAY", ":0"}}, "x11-extend::0"},
    SceneCase{"remote_x_display", {{"DISPLAY", "localhost:10.0"}}, "x11-extend:localhost:10.0"},
    SceneCase{"explicit_scene_wins", {{"SKERVALIN_SCENE", "synthetic:static"}, {"DISPLAY", ":0"}}, "synthetic:static"},
    SceneCase{"empty_scene_is_unset", {{"SKERVALIN_SCENE", ""}, {"DISPLAY", ":1"}}, "x11-extend::1"},
    SceneCase{"empty_display_is_unset", {{"DISPLAY", ""}}, "synthetic"},
    SceneCase{"gnome_wayland",
              {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "gnome-extend"},
    SceneCase{"gnome_in_a_list", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "gnome-extend"},
    SceneCase{"gnome_on_x", {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}}, "x11-extend::0"},
    SceneCase{"gnome_flashback_is_not_gnome",
              {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback:GNOME-Classic"}, {"WAYLAND_DISPLAY", "wayland-0"},
               {"DISPLAY", ":0"}},
              "x11-extend::0"},
    SceneCase{"other_wayland_desktop", {{"XDG_CURRENT_DESKTOP", "KDE"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "synthetic"},
    SceneCase{"explicit_scene_on_gnome",
              {{"SKERVALIN_SCENE", "x11::5"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"WAYLAND_DISPLAY", "wayland-0"}},
              "x11::5"}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST(PlatformdSettings, PassTheSessionsDisplaysAndUnsetWhatItLacks)
{
    const Environment session{{"DISPLAY", ":3"}, {"XAUTHORITY", "/home/u/.Xauthority"}, {"HOME", "/home/u"}};
    std::map<std::string, std::optional<std::string>> settings;
    for (const Setting& setting : PlatformdSettings(LookupIn(session)))
        settings[setting.name] = setting.value;
    const std::map<std::string, std::optional<std::string>> expected{
        {"DISPLAY", ":3"},
        {"XAUTHORITY", "/home/u/.Xauthority"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_CURRENT_DESKTOP", std::nullopt},
        {"SKERVALIN_PLATFORM_SOCKET", std::nullopt},
        {"SKERVALIN_SCENE", "x11-extend::3"},
    };
    EXPECT_EQ(settings, expected);
}

} // namespace

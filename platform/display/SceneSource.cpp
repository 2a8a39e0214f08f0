// SPDX-License-Identifier: GPL-3.0-or-later
#include "SceneSource.h"

#include "SceneBackends.h"

#include <cstdint>

// Tries the exact names first, then the forms that carry an argument after a prefix. The
// comparison is case-sensitive and trims nothing, so "Synthetic" or a trailing space gives
// nullopt.
std::optional<SceneSetting> ParseSceneSetting(std::string_view text)
{
    if (text.empty())
        text = kDefaultSceneSetting;
    struct Named {
        std::string_view text;
        SceneKind kind;
    };
    static constexpr Named kSynthetic[] = {
        {"synthetic", SceneKind::Desktop},
        {"synthetic:static", SceneKind::Static},
        {"synthetic:region", SceneKind::Region},
        {"synthetic:motion", SceneKind::Motion},
    };
    for (const Named& named : kSynthetic)
        if (text == named.text)
            return SceneSetting{named.kind, {}, {}};
    if (text == "gnome-extend")
        return SceneSetting{SceneKind::GnomeExtend, {}, {}};
    constexpr std::string_view kUnsupported = "unsupported-desktop:";
    // The size check refuses a bare prefix with no name after it, which falls through to nullopt.
    if (text.starts_with(kUnsupported) && text.size() > kUnsupported.size())
        return SceneSetting{SceneKind::UnsupportedDesktop, {}, std::string(text.substr(kUnsupported.size()))};

    struct Prefixed {
        std::string_view prefix;
        SceneKind kind;
    };
    // The order of the two does not matter: "x11-extend::0" does not start with "x11:", since its
    // fourth character is '-'. It yields the display ":0".
    static constexpr Prefixed kX11[] = {{"x11:", SceneKind::X11}, {"x11-extend:", SceneKind::X11Extend}};
    for (const Prefixed& named : kX11)
        if (text.starts_with(named.prefix) && text.size() > named.prefix.size())
            return SceneSetting{named.kind, std::string(text.substr(named.prefix.size())), {}};
    return std::nullopt;
}

SceneSource::Opened SceneSource::Create(std::string_view setting, int framebuffer)
{
    const std::optional<SceneSetting> parsed = ParseSceneSetting(setting);
    if (!parsed)
        return {nullptr, SceneStatus::UnknownSetting,
                "unknown scene \"" + std::string(setting)
                    + "\" (expected synthetic, synthetic:static, synthetic:region, synthetic:motion, x11:DISPLAY, x11-extend:DISPLAY, gnome-extend or unsupported-desktop:NAME)"};
    if (parsed->kind == SceneKind::X11)
        return OpenX11Scene(parsed->display);
    if (parsed->kind == SceneKind::X11Extend || parsed->kind == SceneKind::GnomeExtend
        || parsed->kind == SceneKind::UnsupportedDesktop)
        return OpenDesktopScene(*parsed, framebuffer);
    return {CreateSyntheticScene(parsed->kind), SceneStatus::Ok, {}};
}

SceneDraw SceneSource::draw(uint8_t* pixels, int width, int height, int stride, uint64_t frameNumber)
{
    // Dividing the stride keeps width x 4 from overflowing an int. For width 1920, stride 7680
    // passes, while 7676 gives 1919 and fails; a negative stride fails too. A refused target
    // leaves last_ as it was.
    if (!pixels || width <= 0 || height <= 0 || stride % 4 != 0 || stride / 4 < width
        || reinterpret_cast<uintptr_t>(pixels) % 4 != 0)
        return fail("bad target: " + std::to_string(width) + " x " + std::to_string(height) + ", stride "
                    + std::to_string(stride));
    const SceneTarget target{pixels, width, height, stride};
    const bool fresh = fresh_ || target.pixels != last_.pixels || target.width != last_.width
                       || target.height != last_.height || target.stride != last_.stride;
    last_ = target;
    // Cleared before drawFrame, so that a fail() or invalidate() from inside it still holds for
    // the next draw.
    fresh_ = false;
    // A problem lasts for one draw, while showsNotice_ keeps its value until setNotice is called
    // again.
    problem_.clear();
    const SceneDraw result = drawFrame(target, frameNumber, fresh);
    if (result == SceneDraw::Failed)
        fresh_ = true;  // the memory may hold half a frame
    return result;
}

void SceneSource::setNotice(bool shown, std::string problem)
{
    showsNotice_ = shown;
    problem_ = std::move(problem);
}

SceneDraw SceneSource::fail(std::string reason)
{
    // Setting fresh_ here also covers a target that draw refused before drawFrame ran: the next
    // accepted target gets a full picture.
    error_ = std::move(reason);
    fresh_ = true;
    return SceneDraw::Failed;
}

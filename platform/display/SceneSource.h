// SPDX-License-Identifier: GPL-3.0-or-later
// What the display system draws into a virtual display's pixel memory. The
// `SKERVALIN_SCENE` setting picks the source once; the display system then
// calls `draw` about 60 times a second with the mapped aperture.
//
//   synthetic          a desktop: wallpaper, a few windows, a clock that changes once a second
//   synthetic:static   that desktop frozen at its first frame: later frames change no byte
//   synthetic:region   the desktop with one small rectangle that changes every frame
//   synthetic:motion   every pixel moves every frame, as in video
//   x11:DISPLAY        a mirror of that X display, with its cursor
//   x11-extend:DISPLAY each display a monitor of its own on that X desktop (Desktop.h)
//   gnome-extend       each display a monitor of the user's GNOME session on Wayland (Desktop.h)
//   unsupported-desktop:NAME  a notice: the desktop NAME cannot be extended yet, and what can
//
// With the setting unset, the session's environment picks one (SessionScene.h).
//
// Pixels are 32 bits, in memory blue, green, red, unused; rows `stride` bytes
// apart. A source writes only the width x height visible pixels, never the
// bytes between the end of a row and the next. Synthetic pictures carry their
// frame number (FrameStamp.h) and depend on nothing but the frame number and
// the size, so two sources of one setting draw the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The platform setting that names the scene, and the scene when it is unset or empty.
inline constexpr const char* kSceneSettingVariable = "SKERVALIN_SCENE";
inline constexpr std::string_view kDefaultSceneSetting = "synthetic";

enum class SceneKind { Desktop, Static, Region, Motion, X11, X11Extend, GnomeExtend, UnsupportedDesktop };

struct SceneSetting {
    SceneKind kind = SceneKind::Desktop;
    std::string display;  // the X display name, for X11 and X11Extend
    std::string desktop;  // the desktop's name, for UnsupportedDesktop
};

// Reads a setting text; nullopt when it names no scene. Empty text is the default.
std::optional<SceneSetting> ParseSceneSetting(std::string_view text);

enum class SceneStatus {
    Ok,
    UnknownSetting,      // the text names no scene
    DisplayUnavailable,  // the X display cannot be opened
    Unsupported,         // the X display lacks MIT-SHM or XFixes, or has a pixel layout we do not copy
};

enum class SceneDraw { Unchanged, Changed, Failed };

// What a source does, so the display system need not guess from the setting.
struct SceneCapabilities {
    bool changesEveryFrame = false;  // no frame is ever identical to the one before
    bool carriesFrameStamp = false;  // FrameStampRead finds the frame number in every frame
    bool hasCursor = false;          // cursorImage and cursorState report the source's own pointer
    bool cursorMovesOnItsOwn = false;  // that pointer is the user's mouse too, not only the display system's cursor
    bool holdsDesktopOutput = false;   // the source lit a monitor of a desktop, which must go when the display goes
};

// A pointer image as the X server keeps it: one 32-bit word per pixel, alpha
// in the top byte, colours premultiplied by it, rows of `width` words.
struct SceneCursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint32_t> pixels;
    uint64_t serial = 0;  // a new value whenever the image changes
};

// The pointer's hot spot in the picture's coordinates; not visible while the
// pointer is off the picture (a mode smaller than the X screen) or off the screen.
struct SceneCursorState {
    int x = 0;
    int y = 0;
    bool visible = false;

    bool operator==(const SceneCursorState&) const = default;
};

struct SceneTarget {
    uint8_t* pixels;
    int width;
    int height;
    int stride;

    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * stride); }
};

class SceneSource {
public:
    struct Opened {
        std::unique_ptr<SceneSource> source;  // null unless status is Ok
        SceneStatus status = SceneStatus::Ok;
        std::string error;  // the reason, for the caller's one log line
    };

    // Picks and opens the source that `setting` names, for the display of framebuffer n.
    static Opened Create(std::string_view setting, int framebuffer = 0);

    virtual ~SceneSource() = default;
    SceneSource(const SceneSource&) = delete;
    SceneSource& operator=(const SceneSource&) = delete;

    // Any thread; fixed for the source's life.
    virtual SceneCapabilities capabilities() const = 0;

    // Display thread. Draws frame `frameNumber` (the stamp carries its low 32
    // bits) and says whether any byte changed. The source keeps what it drew
    // last time and redraws only what changes while the target stays the same
    // memory and geometry; a new target gets a full picture. `pixels` must be
    // 4-byte aligned and `stride` a multiple of 4 of at least width x 4.
    // Failed: see error(); the memory may then hold part of a frame.
    SceneDraw draw(uint8_t* pixels, int width, int height, int stride, uint64_t frameNumber);

    // Display thread. The memory was touched by someone else: draw a full
    // picture next time.
    void invalidate() { fresh_ = true; }

    // Why the last draw failed.
    const std::string& error() const { return error_; }

    // Display thread, after a draw: the picture is a notice the source drew
    // in place of its own (the desktop gave the display no monitor, or took
    // it away), which the host learns with the frame.
    bool showsNotice() const { return showsNotice_; }
    // Display thread, after a draw: why the source turned to its notice in
    // that draw, for one log line; empty otherwise.
    const std::string& problem() const { return problem_; }

    // Display thread, after a draw: the source's pointer, when hasCursor.
    virtual const SceneCursorImage* cursorImage() const { return nullptr; }
    virtual SceneCursorState cursorState() const { return {}; }

protected:
    SceneSource() = default;

    // `fresh`: the target holds nothing of this source's; every visible pixel
    // must be written. Otherwise it holds exactly what the last call left.
    // Changed is the display's frame-ready signal: once the call returns,
    // the framebuffer (and the host) learns that a new frame is whole. Say
    // Unchanged whenever no byte changed, so a still picture costs the host
    // nothing.
    virtual SceneDraw drawFrame(const SceneTarget& target, uint64_t frameNumber, bool fresh) = 0;

    SceneDraw fail(std::string reason);
    // From drawFrame: whether the picture is now a notice, and, when the
    // source just turned to it without having said why elsewhere, why.
    void setNotice(bool shown, std::string problem = {});

private:
    SceneTarget last_{};
    bool fresh_ = true;
    std::string error_;
    bool showsNotice_ = false;
    std::string problem_;
};

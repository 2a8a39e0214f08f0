// SPDX-License-Identifier: GPL-3.0-or-later
// The scene of a display that extends a desktop (Desktop.h): its output is
// lit at the display's size on the first frame, lit again when the size
// changes, captured every frame, and switched off with the scene. Without a
// spare output, or once the desktop took the output away (the user switched
// it off, the desktop went), the display shows a notice saying so until it
// comes anew; the host learns of it with the frame. A desktop that cannot be
// extended at all shows only a notice.
#include "Desktop.h"
#include "SceneBackends.h"
#include "SceneCanvas.h"

#include <algorithm>
#include <cstdio>

namespace {

struct Notice {
    std::string lines[2];
};
const Notice kNoSpareOutput{{"NO SPARE OUTPUT ON THE DESKTOP", "SEE THE LOG OF PLATFORMD"}};
const Notice kNoGnomeMonitor{{"GNOME GAVE NO VIRTUAL MONITOR", "SEE THE LOG OF PLATFORMD"}};
const Notice kMonitorTakenAway{{"THE DESKTOP TOOK THE MONITOR AWAY", "SEE THE LOG OF PLATFORMD"}};

// Names the desktop and what works instead, in the notice font's letters.
Notice UnsupportedDesktopNotice(const std::string& desktop)
{
    return {{desktop + " ON WAYLAND CANNOT BE EXTENDED YET", "AN X11 SESSION OR GNOME ON WAYLAND CAN"}};
}

// A desktop that is in the way of the one the setting named (GNOME on Xorg).
Notice RefusedDesktopNotice(const std::string& desktop)
{
    return {{desktop + " CANNOT BE EXTENDED YET", "GNOME ON WAYLAND OR ANOTHER X11 DESKTOP CAN"}};
}

void DrawNotice(const SceneTarget& target, const Notice& notice)
{
    const SceneCanvas canvas{reinterpret_cast<uint32_t*>(target.pixels), target.width, target.height,
                             target.stride / 4};
    FillRect(canvas, {0, 0, target.width, target.height}, SceneRgb(40, 40, 48));
    const int widest = std::max(TextWidth(notice.lines[0], 1), TextWidth(notice.lines[1], 1));
    const int scale = std::max(1, std::min(4, target.width / (widest + 12)));
    int y = target.height / 2 - kGlyphHeight * scale * 2;
    for (const std::string& line : notice.lines) {
        DrawText(canvas, (target.width - TextWidth(line, scale)) / 2, y, line, scale, SceneRgb(230, 230, 230));
        y += kGlyphHeight * scale * 2;
    }
}

class DesktopScene final : public SceneSource {
public:
    // A null desktop (GNOME's compositor not reachable, a desktop we cannot
    // extend) only shows the notice.
    DesktopScene(std::shared_ptr<Desktop> desktop, int framebuffer, Notice notice)
        : desktop_(std::move(desktop)), framebuffer_(framebuffer), notice_(std::move(notice))
    {
    }

    SceneCapabilities capabilities() const override
    {
        return {.hasCursor = true, .cursorMovesOnItsOwn = true, .holdsDesktopOutput = true};
    }

    const SceneCursorImage* cursorImage() const override { return output_ ? output_->cursorImage() : nullptr; }
    SceneCursorState cursorState() const override { return output_ ? output_->cursorState() : SceneCursorState{}; }

protected:
    SceneDraw drawFrame(const SceneTarget& target, uint64_t, bool fresh) override
    {
        std::string error;
        if (output_ && (target.width != width_ || target.height != height_)) {
            if (!output_->resize(target.width, target.height, error))
                return takenAway(target, error);
            width_ = target.width;
            height_ = target.height;
            fresh = true;
        }
        if (!output_) {
            // Tried again when the display comes anew or the desktop comes
            // back, not every frame.
            const uint64_t returns = desktop_ ? desktop_->returns() : 0;
            if (!fresh && returns == triedAt_)
                return SceneDraw::Unchanged;
            triedAt_ = returns;
            const std::string refused = desktop_ ? desktop_->refusedFor() : std::string();
            if (desktop_ && refused.empty())
                output_ = desktop_->light(framebuffer_, target.width, target.height, error);
            // The desktop said why in its log.
            setNotice(!output_);
            if (!output_) {
                DrawNotice(target, refused.empty() ? notice_ : RefusedDesktopNotice(refused));
                return SceneDraw::Changed;
            }
            litAt_ = returns;
            width_ = target.width;
            height_ = target.height;
            fresh = true;
        }
        const SceneDraw result = output_->capture(target, fresh, error);
        if (result == SceneDraw::Failed)
            return takenAway(target, error);
        return result;
    }

private:
    // Not lit again before the display comes anew (the user may have
    // switched the output off on purpose) or the desktop comes back.
    SceneDraw takenAway(const SceneTarget& target, const std::string& error)
    {
        output_.reset();
        // A return since the output was lit counts: the next frame tries again.
        triedAt_ = litAt_;
        const std::string refused = desktop_->refusedFor();
        DrawNotice(target, refused.empty() ? kMonitorTakenAway : RefusedDesktopNotice(refused));
        // A refusal was said once by the desktop, for every display.
        if (refused.empty())
            setNotice(true, error + "; the display shows a notice until it is turned on again or the desktop comes back");
        else
            setNotice(true);
        return SceneDraw::Changed;
    }

    const std::shared_ptr<Desktop> desktop_;
    const int framebuffer_;
    const Notice notice_;
    std::unique_ptr<DesktopOutput> output_;
    int width_ = 0;
    int height_ = 0;
    uint64_t triedAt_ = 0;  // the desktop's returns when it was last asked for an output
    uint64_t litAt_ = 0;    // and when it gave the one we have
};

} // namespace

SceneSource::Opened OpenDesktopScene(const SceneSetting& setting, int framebuffer)
{
    if (setting.kind == SceneKind::UnsupportedDesktop)
        return {std::make_unique<DesktopScene>(nullptr, framebuffer, UnsupportedDesktopNotice(setting.desktop)),
                SceneStatus::Ok, {}};
    std::string error;
    std::shared_ptr<Desktop> desktop = Desktop::Open(setting, {}, error);
    const bool gnome = setting.kind == SceneKind::GnomeExtend;
    // Without GNOME's compositor the display says so in its picture; the
    // reason went to the log where Open failed.
    if (!desktop && !gnome)
        return {nullptr, SceneStatus::DisplayUnavailable, error};
    if (!desktop)
        std::fprintf(stderr, "display %d: %s\n", framebuffer, error.c_str());
    return {std::make_unique<DesktopScene>(std::move(desktop), framebuffer, gnome ? kNoGnomeMonitor : kNoSpareOutput),
            SceneStatus::Ok, {}};
}

// SPDX-License-Identifier: GPL-3.0-or-later
// x11:DISPLAY: mirrors an X screen (an Xvfb acting as the extra monitor, say)
// into the framebuffer. The picture comes through MIT-SHM, so the server
// writes it straight into memory we share with it, and only after the server
// reported drawing (XDamage): a still screen is not read at all. The pointer
// comes through XFixes and is handed on as the display's hardware cursor,
// never painted.
#include "SceneBackends.h"
#include "X11Damage.h"
#include "X11Pointer.h"
#include "X11ShmImage.h"

#include <algorithm>

namespace {

class X11Scene final : public SceneSource {
public:
    X11Scene(std::unique_ptr<X11Connection> x, int fixesEventBase)
        : x_(std::move(x)), root_(DefaultRootWindow(x_->display())), pointer_(*x_, fixesEventBase, root_),
          damage_(*x_, root_)
    {
        Display* display = x_->display();
        const int screen = DefaultScreen(display);
        visual_ = DefaultVisual(display, screen);
        depth_ = DefaultDepth(display, screen);
        screenWidth_ = DisplayWidth(display, screen);
        screenHeight_ = DisplayHeight(display, screen);
        XSelectInput(display, root_, StructureNotifyMask);
    }

    SceneCapabilities capabilities() const override
    {
        return {.changesEveryFrame = false, .carriesFrameStamp = false, .hasCursor = true};
    }

    const SceneCursorImage* cursorImage() const override { return &pointer_.image(); }
    SceneCursorState cursorState() const override { return pointer_.state(); }

protected:
    SceneDraw drawFrame(const SceneTarget& target, uint64_t, bool fresh) override
    {
        if (x_->lost())
            return fail("lost the connection to X display \"" + x_->name() + "\"");
        readEvents();

        // The screen's part that the mode shows; the rest of the mode stays black.
        const int width = std::min(target.width, screenWidth_);
        const int height = std::min(target.height, screenHeight_);
        if (!image_ || image_->width() != width || image_->height() != height) {
            image_.reset();
            std::string error;
            image_ = ShmImage::Create(*x_, visual_, depth_, width, height, error);
            if (!image_)
                return fail(error);
            fresh = true;  // the black border moved
        }
        // Nothing drawn since the last read: the framebuffer holds it already.
        // The pointer's query is then the round trip that finds a server gone.
        if (!fresh && !damage_.drawn()) {
            pointer_.update(0, 0, width, height);
            if (x_->lost())
                return fail("lost the connection to X display \"" + x_->name() + "\"");
            return SceneDraw::Unchanged;
        }
        damage_.clear();
        if (!XShmGetImage(x_->display(), root_, image_->get(), 0, 0, AllPlanes)) {
            const int code = x_->sync();
            return fail(x_->lost() ? "lost the connection to X display \"" + x_->name() + "\""
                                   : "XShmGetImage on X display \"" + x_->name() + "\": " + x_->errorText(code));
        }

        const bool changed = CopyChangedRows(*image_, target, width, height, fresh);
        if (fresh) {
            for (int y = 0; y < target.height; ++y) {
                uint32_t* row = target.row(y);
                const int from = y < height ? width : 0;
                std::fill(row + from, row + target.width, 0xFF000000u);
            }
        }

        pointer_.update(0, 0, std::min(target.width, screenWidth_), std::min(target.height, screenHeight_));
        return changed ? SceneDraw::Changed : SceneDraw::Unchanged;
    }

private:
    void readEvents()
    {
        pointer_.readEvents([this](const XEvent& event) {
            if (damage_.take(event))
                return;
            if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
                damage_.touch();
                screenWidth_ = event.xconfigure.width;
                screenHeight_ = event.xconfigure.height;
            }
        });
    }

    std::unique_ptr<X11Connection> x_;
    const Window root_;
    X11Pointer pointer_;
    X11Damage damage_;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    std::unique_ptr<ShmImage> image_;
};

} // namespace

SceneSource::Opened OpenX11Scene(const std::string& name)
{
    std::string error;
    std::unique_ptr<X11Connection> x = X11Connection::Open(name, error);
    if (!x)
        return {nullptr, SceneStatus::DisplayUnavailable, error};
    int fixesEventBase = 0;
    if (const SceneStatus status = CheckShmCapture(*x, fixesEventBase, error); status != SceneStatus::Ok)
        return {nullptr, status, error};
    auto scene = std::make_unique<X11Scene>(std::move(x), fixesEventBase);
    return {std::move(scene), SceneStatus::Ok, {}};
}

// SPDX-License-Identifier: GPL-3.0-or-later
// x11-extend:DISPLAY: each virtual display becomes a monitor of the user's
// own X desktop. A spare RandR output is lit at the display's size right of
// the user's monitors (X11RandR.h); its rectangle of the root window is
// captured through MIT-SHM on a connection of the display's own thread, only
// after XDamage said something was drawn (a still desktop costs no copy); the
// pointer comes through XFixes; posted events go in through XTest at the
// rectangle's origin. The control connection that lights and restores
// outputs is shared by all displays, behind a mutex.
#include "Desktop.h"

#include "EventInjector.h"
#include "X11Damage.h"
#include "X11DesktopWatch.h"
#include "X11Pointer.h"
#include "X11RandR.h"
#include "X11ShmImage.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

// GNOME's compositor on X (mutter, or GNOME Shell built on it) owns the
// outputs: within a fraction of a second it lights any output we light at a
// mode of its own choosing, and keeps it lit when we let go.
bool OwnsTheOutputs(const std::string& manager)
{
    return manager == "Mutter" || manager == "GNOME Shell";
}

class X11Desktop;

class X11DesktopOutput final : public DesktopOutput {
public:
    X11DesktopOutput(std::shared_ptr<X11Desktop> desktop, int framebuffer, const X11LitOutput& lit,
                     std::unique_ptr<X11Connection> x, int fixesEventBase, int randrEventBase);
    ~X11DesktopOutput() override;

    bool resize(int width, int height, std::string& error) override;
    SceneDraw capture(const SceneTarget& target, bool fresh, std::string& error) override;
    const SceneCursorImage* cursorImage() const override { return &pointer_.image(); }
    SceneCursorState cursorState() const override { return pointer_.state(); }

private:
    void readEvents();

    const std::shared_ptr<X11Desktop> desktop_;
    const int framebuffer_;
    X11LitOutput lit_;
    std::unique_ptr<X11Connection> x_;
    const Window root_;
    X11Pointer pointer_;
    const int randrEventBase_;
    X11Damage damage_;
    std::unique_ptr<ShmImage> image_;
    std::string gone_;  // why the output is no longer ours to capture
};

class X11Desktop final : public Desktop, public std::enable_shared_from_this<X11Desktop> {
public:
    X11Desktop(std::unique_ptr<X11Connection> control, std::unique_ptr<EventInjector> injector, DisplayLog log)
        : control_(std::move(control)), randr_(*control_), injector_(std::move(injector)), log_(std::move(log))
    {
    }

    // Before the handlers go.
    ~X11Desktop() override { watch_.reset(); }

    bool watch(std::string& error)
    {
        watch_ = X11DesktopWatch::Start(
            control_->name(),
            {.managerChanged = [this](const std::string& manager) { managerIs(manager); },
             .lost = [this] { ended("lost the connection to X display \"" + control_->name() + "\""); }},
            error);
        return watch_ != nullptr;
    }

    std::string refusedFor() const override
    {
        std::lock_guard lock(stateMutex_);
        return refusedFor_;
    }

    uint64_t returns() const override { return returns_.load(); }

    void whenGone(GoneHandler gone) override
    {
        std::lock_guard lock(goneMutex_);
        if (why_.empty())
            gone_ = std::move(gone);
        else if (gone)
            gone(why_);
    }

    // Before the first output: what a killed run left goes.
    void removeStale()
    {
        std::lock_guard lock(mutex_);
        const std::string removed = randr_.removeStale(ours_);
        if (!removed.empty())
            log_("x11-extend: X display \"" + control_->name() + "\": removed what an earlier run left: " + removed);
    }

    std::unique_ptr<DesktopOutput> light(int framebuffer, int width, int height, std::string& error) override
    {
        // Said once, when GNOME's window manager came.
        if (!refusedFor().empty()) {
            error = "GNOME's compositor owns the outputs of X display \"" + control_->name() + "\"";
            return nullptr;
        }
        X11LitOutput lit;
        {
            std::lock_guard lock(mutex_);
            X11OutputChoice choice{X11OutputsSetting(), {}};
            if (auto last = lastOutput_.find(framebuffer); last != lastOutput_.end())
                choice.ours.push_back(last->second);
            choice.ours.insert(choice.ours.end(), ours_.begin(), ours_.end());
            if (control_->lost() || !randr_.light(choice, framebuffer, width, height, lit, error)) {
                if (control_->lost())
                    error = "lost the connection to X display \"" + control_->name() + "\"";
                log_("display " + std::to_string(framebuffer) + ": " + error);
                return nullptr;
            }
            lastOutput_[framebuffer] = lit.name;
            ours_.insert(lit.name);
            origins_[framebuffer] = {double(lit.x), double(lit.y)};
        }
        std::unique_ptr<X11Connection> x = X11Connection::Open(control_->name(), error);
        int fixesEventBase = 0, randrEventBase = 0, randrErrorBase = 0;
        if (x && CheckShmCapture(*x, fixesEventBase, error) != SceneStatus::Ok)
            x.reset();
        if (x && !XRRQueryExtension(x->display(), &randrEventBase, &randrErrorBase)) {
            error = "X display \"" + control_->name() + "\" has no RandR extension";
            x.reset();
        }
        if (!x) {
            switchOff(framebuffer, lit);
            log_("display " + std::to_string(framebuffer) + ": " + error);
            return nullptr;
        }
        log_("display " + std::to_string(framebuffer) + ": output " + lit.name + " lit as monitor " + kX11NamePrefix
             + std::to_string(framebuffer) + ", " + std::to_string(width) + "x" + std::to_string(height) + "+"
             + std::to_string(lit.x) + "+" + std::to_string(lit.y));
        return std::make_unique<X11DesktopOutput>(shared_from_this(), framebuffer, lit, std::move(x), fixesEventBase,
                                                  randrEventBase);
    }

    void deliver(const PostedEvent& event, std::optional<DesktopPoint> pointer) override
    {
        // The tablet shows a notice then: its keys are not for this desktop.
        if (!refusedFor().empty())
            return;
        std::optional<CGPoint> root;
        if (pointer) {
            std::lock_guard lock(mutex_);
            if (auto origin = origins_.find(pointer->framebuffer); origin != origins_.end())
                root = CGPoint{origin->second.x + pointer->local.x, origin->second.y + pointer->local.y};
        }
        injector_->deliver(event, root);
    }

    bool relight(int framebuffer, X11LitOutput& lit, int width, int height, std::string& error)
    {
        std::lock_guard lock(mutex_);
        if (control_->lost() || !randr_.relight(lit, width, height, error)) {
            if (control_->lost())
                error = "lost the connection to X display \"" + control_->name() + "\"";
            return false;
        }
        log_("display " + std::to_string(framebuffer) + ": output " + lit.name + " lit again at "
             + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(lit.x) + "+"
             + std::to_string(lit.y));
        return true;
    }

    void switchOff(int framebuffer, const X11LitOutput& lit)
    {
        // What GNOME's compositor did to our output was in answer to us.
        const bool taken = !refusedFor().empty();
        std::lock_guard lock(mutex_);
        origins_.erase(framebuffer);
        randr_.switchOff(lit, taken);
    }

    // The user moved the output: input and the monitor follow, so the
    // window manager's heads stay where the outputs are.
    void moved(int framebuffer, const X11LitOutput& lit)
    {
        std::lock_guard lock(mutex_);
        origins_[framebuffer] = {double(lit.x), double(lit.y)};
        randr_.moveMonitor(lit);
    }

private:
    // The watch's thread, and Start's.
    void managerIs(const std::string& manager)
    {
        const std::string refused = OwnsTheOutputs(manager) ? "GNOME ON XORG" : "";
        {
            std::lock_guard lock(stateMutex_);
            if (refused == refusedFor_)
                return;
            refusedFor_ = refused;
        }
        const std::string display = "x11-extend: X display \"" + control_->name() + "\"";
        if (!refused.empty()) {
            log_(display + " runs GNOME (window manager \"" + manager
                 + "\"), whose compositor owns the outputs: GNOME on Xorg cannot be extended yet, so the display"
                   " shows a notice and nothing is lit (GNOME on Wayland or another X11 desktop can be extended)");
            return;
        }
        log_(display + ": GNOME's window manager left (now \"" + manager + "\"); the displays light again");
        ++returns_;
    }

    void ended(const std::string& why)
    {
        std::lock_guard lock(goneMutex_);
        why_ = why;
        if (gone_)
            std::exchange(gone_, nullptr)(why);
    }

    std::mutex mutex_;
    std::unique_ptr<X11Connection> control_;
    X11RandR randr_;
    std::unique_ptr<EventInjector> injector_;  // a connection of its own, safe from any thread
    DisplayLog log_;
    std::map<int, std::string> lastOutput_;  // by framebuffer, so a display comes back where it was
    std::set<std::string> ours_;             // outputs lit by us, now or earlier
    std::map<int, CGPoint> origins_;         // by framebuffer, in root coordinates

    mutable std::mutex stateMutex_;  // taken alone, never around another lock
    std::string refusedFor_;
    std::mutex goneMutex_;  // around the handler and its call
    std::string why_;       // why the desktop ended; empty while it lives
    GoneHandler gone_;
    std::atomic<uint64_t> returns_{0};
    std::unique_ptr<X11DesktopWatch> watch_;  // last made, first gone
};

X11DesktopOutput::X11DesktopOutput(std::shared_ptr<X11Desktop> desktop, int framebuffer, const X11LitOutput& lit,
                                   std::unique_ptr<X11Connection> x, int fixesEventBase, int randrEventBase)
    : desktop_(std::move(desktop)), framebuffer_(framebuffer), lit_(lit), x_(std::move(x)),
      root_(DefaultRootWindow(x_->display())), pointer_(*x_, fixesEventBase, root_), randrEventBase_(randrEventBase),
      damage_(*x_, root_)
{
    XRRSelectInput(x_->display(), root_, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
}

X11DesktopOutput::~X11DesktopOutput()
{
    // A move not yet read would make the output look like the user's.
    if (!x_->lost())
        readEvents();
    image_.reset();
    desktop_->switchOff(framebuffer_, lit_);
}

bool X11DesktopOutput::resize(int width, int height, std::string& error)
{
    readEvents();  // what came before belongs to the old size
    if (!gone_.empty()) {
        error = gone_;
        return false;
    }
    image_.reset();
    return desktop_->relight(framebuffer_, lit_, width, height, error);
}

void X11DesktopOutput::readEvents()
{
    pointer_.readEvents([this](const XEvent& event) {
        if (damage_.take(event))
            return;
        if (event.type == randrEventBase_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(const_cast<XEvent*>(&event));
            damage_.touch();
            return;
        }
        if (event.type != randrEventBase_ + RRNotify)
            return;
        damage_.touch();  // a move shows other pixels without drawing any
        const auto& change = reinterpret_cast<const XRRCrtcChangeNotifyEvent&>(event);
        if (change.subtype != RRNotify_CrtcChange || change.crtc != lit_.crtc)
            return;
        if (change.mode == None) {
            // xrandr switches a CRTC off for a moment, under its grab, when
            // the screen shrinks under it: the answer comes once it has lit
            // it again where the user moved it (an event that follows).
            if (!X11CrtcLit(*x_, lit_.crtc))
                gone_ = "output " + lit_.name + " of X display \"" + x_->name() + "\" was switched off";
        } else if (change.x != lit_.x || change.y != lit_.y) {
            lit_.x = change.x;
            lit_.y = change.y;
            desktop_->moved(framebuffer_, lit_);
        }
    });
}

SceneDraw X11DesktopOutput::capture(const SceneTarget& target, bool fresh, std::string& error)
{
    if (!x_->lost())
        readEvents();
    if (x_->lost())
        gone_ = "lost the connection to X display \"" + x_->name() + "\"";
    if (gone_.empty() && !desktop_->refusedFor().empty())
        gone_ = "GNOME's compositor took output " + lit_.name + " of X display \"" + x_->name() + "\"";
    if (!gone_.empty()) {
        error = gone_;
        return SceneDraw::Failed;
    }
    const int width = std::min(target.width, lit_.width);
    const int height = std::min(target.height, lit_.height);
    if (!image_ || image_->width() != width || image_->height() != height) {
        image_.reset();
        const int screen = DefaultScreen(x_->display());
        image_ = ShmImage::Create(*x_, DefaultVisual(x_->display(), screen), DefaultDepth(x_->display(), screen),
                                  width, height, error);
        if (!image_)
            return SceneDraw::Failed;
        fresh = true;
    }
    if (!fresh && !damage_.drawn()) {
        pointer_.update(lit_.x, lit_.y, width, height);
        return SceneDraw::Unchanged;
    }
    damage_.clear();
    if (!XShmGetImage(x_->display(), root_, image_->get(), lit_.x, lit_.y, AllPlanes)) {
        const int code = x_->sync();
        error = x_->lost() ? "lost the connection to X display \"" + x_->name() + "\""
                           : "XShmGetImage of output " + lit_.name + ": " + x_->errorText(code);
        return SceneDraw::Failed;
    }
    const bool changed = CopyChangedRows(*image_, target, width, height, fresh);
    pointer_.update(lit_.x, lit_.y, width, height);
    return changed ? SceneDraw::Changed : SceneDraw::Unchanged;
}

} // namespace

std::shared_ptr<Desktop> OpenX11Desktop(const std::string& name, DisplayLog log, std::string& error)
{
    std::unique_ptr<X11Connection> x = X11Connection::Open(name, error);
    if (!x)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(x->display(), &eventBase, &errorBase) || !XRRQueryVersion(x->display(), &major, &minor)
        || major < 1 || (major == 1 && minor < 5)) {
        error = "X display \"" + name + "\" has no RandR 1.5 (it has " + std::to_string(major) + "."
                + std::to_string(minor) + ")";
        return nullptr;
    }
    int fixesEventBase = 0;
    if (CheckShmCapture(*x, fixesEventBase, error) != SceneStatus::Ok)
        return nullptr;
    std::unique_ptr<EventInjector> injector = OpenXTestInjector(name, log, error);
    if (!injector)
        return nullptr;
    auto desktop = std::make_shared<X11Desktop>(std::move(x), std::move(injector), std::move(log));
    if (!desktop->watch(error))
        return nullptr;
    desktop->removeStale();
    return desktop;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplaySystem.h"

#include "Desktop.h"
#include "EventInjector.h"

#include <IOKit/IOKernelGate.h>
#include <IOKit/IORegistry.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

// Ties the framebuffers' connectors, the cursor and posted events together. Connector changes
// arrive through the listener and reach a display or adopt a new one; displays answer with
// presenceChanged(), which updates the layout and moves the cursor if it must. post() moves and
// logs under the locks, then delivers outside them. Locks are taken in the order gate, then
// state_, while endingMutex_ guards only the shutdown that follows the desktop's end. This flag
// admits one system at a time, because the framebuffer listener is process-wide.
std::atomic<bool> gRunning{false};

// DisplayLayout::clamp() cannot pull in NaN or infinity: no squared distance is then below its
// starting infinity, so it would return the point unchanged and the cursor would leave the
// displays.
bool IsFinite(CGPoint point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

} // namespace

DisplaySystem::DisplaySystem(Options options)
    : options_(std::move(options)), cursor_{kMainDisplayWidth / 2.0, kMainDisplayHeight / 2.0}
{
    // From here on options_.log can be called without a check.
    if (!options_.log)
        options_.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

std::unique_ptr<DisplaySystem> DisplaySystem::Create(Options options, std::string& error)
{
    const std::optional<SceneSetting> setting = ParseSceneSetting(options.scene);
    if (!setting) {
        // The parser gives no reason, so the scene is opened just for its error text.
        error = SceneSource::Create(options.scene).error;
        return nullptr;
    }
    // The exchange tests and sets in one step, so two simultaneous calls cannot both pass.
    if (gRunning.exchange(true)) {
        error = "a display system already runs in this process";
        return nullptr;
    }
    // From here the destructor clears gRunning, so the early returns below release it too.
    std::unique_ptr<DisplaySystem> system(new DisplaySystem(std::move(options)));
    system->injector_ = EventInjector::Create(*setting, system->options_.log, error);
    // A null injector with an empty error means the scene takes no input, which is no failure.
    if (!system->injector_ && !error.empty())
        return nullptr;
    // Opened now, so what a killed run left on the desktop goes before any display comes.
    if (setting->kind == SceneKind::X11Extend && !(system->desktop_ = Desktop::Open(*setting, system->options_.log, error)))
        return nullptr;
    // A GNOME session may come after us, or its compositor restart: say so
    // once and keep serving; each display tries again when it comes on.
    if (setting->kind == SceneKind::GnomeExtend && !(system->desktop_ = Desktop::Open(*setting, system->options_.log, error)))
        system->options_.log(error);
    if (system->desktop_)
        system->desktop_->whenGone([s = system.get()](const std::string& why) { s->desktopGone(why); });

    // Stays true when the registry holds no framebuffer yet; the system then starts empty and
    // connectChanged() adopts those that come later.
    bool adopted = true;
    {
        // Under the gate no connector can change before we listen.
        IOKernelGate::Hold gate;
        for (IOService* service : IORegistry::findServices("IOFramebuffer"))
            if (!(adopted = system->adopt(static_cast<IOFramebuffer*>(service), error)))
                break;
        if (adopted)
            IOFramebuffer::setListener(system.get());
    }
    // Not under the gate: the displays' threads may be waiting for it.
    if (!adopted)
        system.reset();
    return system;
}

DisplaySystem::~DisplaySystem()
{
    {
        // Callbacks run under the gate: once we hold it none is under way.
        IOKernelGate::Hold gate;
        IOFramebuffer::setListener(nullptr);
    }
    // Waits for a desktopGone() under way, so ending_ cannot be assigned after the joinable()
    // check below.
    if (desktop_)
        desktop_->whenGone(nullptr);
    {
        std::lock_guard lock(endingMutex_);
        // Set under the mutex so that awaitNotices() cannot miss it between testing the flag and
        // going to sleep.
        stopping_ = true;
    }
    endingWake_.notify_all();
    if (ending_.joinable())
        ending_.join();
    // Every display is stopped before one is destroyed, since presenceChanged() on a display's
    // thread leads to placeCursor(), which walks the whole list. The list no longer grows, as the
    // listener is gone.
    for (const std::unique_ptr<VirtualDisplay>& display : displays_)
        display->stop();
    displays_.clear();  // their monitors go off the desktop
    injector_.reset();
    desktop_.reset();
    // Last, so a new system can start only once the displays, the injector and our hold on the
    // desktop are released.
    gRunning = false;
}

bool DisplaySystem::adopt(IOFramebuffer* framebuffer, std::string& error)
{
    // Displays are never removed while the system runs, so the index matches the position in
    // displays_. A failed adoption leaves the index for the next framebuffer.
    const int index = static_cast<int>(displays_.size());
    if (const IOReturn status = framebuffer->open(); status != kIOReturnSuccess) {
        // The connector may still come; the display then finds no memory.
        options_.log("display " + std::to_string(index) + ": enableController answered " + Hex(status));
    }
    SceneSource::Opened scene = SceneSource::Create(options_.scene, index);
    if (!scene.source) {
        error = scene.error;
        return false;
    }
    // Told before anyone can light the display: the host lights a monitor of
    // the user's desktop only while a viewer shows it.
    framebuffer->displayExtendsDesktop(scene.source->capabilities().holdsDesktopOutput);
    auto display = std::make_unique<VirtualDisplay>(
        framebuffer, index, std::move(scene.source), static_cast<VirtualDisplay::Owner&>(*this),
        VirtualDisplay::Settings{options_.scene, options_.framesPerSecond, options_.log});
    std::lock_guard lock(state_);
    displays_.push_back(std::move(display));
    displays_.back()->start();
    return true;
}

void DisplaySystem::connectChanged(IOFramebuffer* framebuffer)
{
    {
        // Released before adopt() below, which locks state_ itself; the mutex is not recursive.
        std::lock_guard lock(state_);
        for (const std::unique_ptr<VirtualDisplay>& display : displays_)
            if (display->framebuffer() == framebuffer) {
                display->connectionChanged();
                return;
            }
    }
    // A framebuffer published after we started.
    std::string error;
    if (!adopt(framebuffer, error))
        options_.log("display " + std::to_string(displays_.size()) + ": cannot open the scene: " + error);
}

void DisplaySystem::presenceChanged(VirtualDisplay& display, const std::optional<DisplayMode>& mode)
{
    std::lock_guard lock(state_);
    if (mode)
        layout_.place(display.index(), mode->width, mode->height, mode->modelNumber);
    else
        layout_.remove(display.index());
    // Found exactly when `mode` is set, because the lines above have just placed or removed this
    // display; that makes reading `mode` here valid.
    if (const DisplayPlacement* placed = layout_.findFramebuffer(display.index()))
        options_.log("display " + std::to_string(display.index()) + ": " + std::to_string(mode->width) + " x "
                     + std::to_string(mode->height) + " at (" + std::to_string(int(placed->bounds.origin.x)) + ", "
                     + std::to_string(int(placed->bounds.origin.y)) + "), model " + Hex(placed->modelNumber));
    else
        options_.log("display " + std::to_string(display.index()) + ": gone");
    // The display under the cursor may have gone or shrunk: (2500, 400) becomes (1919, 400) when
    // the only virtual display leaves. If displays further right slide left, the cursor keeps its
    // global position and may end up on another one.
    cursor_ = layout_.clamp(cursor_);
    placeCursor();
}

void DisplaySystem::placeCursor()
{
    const DisplayPlacement* on = layout_.displayAt(cursor_);
    for (const std::unique_ptr<VirtualDisplay>& display : displays_) {
        std::optional<CGPoint> local;
        // Every display is told, so the one the cursor left gets nullopt. On the main display,
        // framebuffer -1 matches no index and all get nullopt. A cursor at (2000, 50) over a
        // display at x 1920 is local (80, 50).
        if (on && on->framebuffer == display->index())
            local = CGPoint{cursor_.x - on->bounds.origin.x, cursor_.y - on->bounds.origin.y};
        display->placeCursor(local);
    }
}

std::vector<DisplayPlacement> DisplaySystem::onlineDisplays() const
{
    std::lock_guard lock(state_);
    return layout_.displays();
}

CGPoint DisplaySystem::cursorLocation() const
{
    std::lock_guard lock(state_);
    return cursor_;
}

CGError DisplaySystem::moveCursor(CGPoint point)
{
    // Needs the gate and state_ held. A point off the displays is moved to the nearest one and
    // still counts as success.
    cursor_ = layout_.clamp(point);
    placeCursor();
    return kCGErrorSuccess;
}

CGError DisplaySystem::warpCursor(CGPoint point)
{
    if (!IsFinite(point))
        return kCGErrorIllegalArgument;
    // The gate comes first because driver callbacks already hold it when they take state_; the
    // opposite order could deadlock.
    IOKernelGate::Hold gate;
    std::lock_guard lock(state_);
    return moveCursor(point);
}

CGError DisplaySystem::moveCursorToPoint(CGDirectDisplayID id, CGPoint point)
{
    if (!IsFinite(point))
        return kCGErrorIllegalArgument;
    IOKernelGate::Hold gate;
    std::lock_guard lock(state_);
    const DisplayPlacement* display = layout_.find(id);
    if (!display)
        return kCGErrorIllegalArgument;
    // The point may lie outside the named display. (1300, 10) on a 1280 wide display at x 1920
    // becomes (3220, 10): on the right neighbour if there is one, else clamped to (3199, 10).
    return moveCursor({display->bounds.origin.x + point.x, display->bounds.origin.y + point.y});
}

CGError DisplaySystem::post(const PostedEvent& event)
{
    const bool mouse = IsMouseEventType(event.type);
    // Other events' locations are not used for the cursor, so they are not checked.
    if (mouse && !IsFinite(event.location))
        return kCGErrorIllegalArgument;
    std::optional<CGPoint> pointer;
    int framebuffer = -1;
    {
        IOKernelGate::Hold gate;
        std::lock_guard lock(state_);
        if (mouse)
            moveCursor(event.location);
        // Logged after the move, so the entry holds where the cursor landed, not where the event
        // asked for.
        events_.add(event, cursor_);
        const DisplayPlacement* on = layout_.displayAt(cursor_);
        // On the main display `pointer` stays empty, which tells the receivers that pointer events
        // have no target.
        if (on && on->framebuffer >= 0) {
            pointer = CGPoint{cursor_.x - on->bounds.origin.x, cursor_.y - on->bounds.origin.y};
            framebuffer = on->framebuffer;
        }
    }
    // XTest waits for the X server: not under the gate.
    if (injector_)
        injector_->deliver(event, pointer);
    if (desktop_)
        desktop_->deliver(event, pointer ? std::optional<DesktopPoint>(DesktopPoint{framebuffer, *pointer}) : std::nullopt);
    return kCGErrorSuccess;
}

std::vector<LoggedEvent> DisplaySystem::postedEvents(uint64_t after, size_t limit) const
{
    std::lock_guard lock(state_);
    return events_.since(after, limit);
}

const VirtualDisplay* DisplaySystem::display(int framebuffer) const
{
    std::lock_guard lock(state_);
    // The pointer outlives later adoptions: a growing vector moves the owning pointers, not the
    // displays.
    return framebuffer >= 0 && framebuffer < static_cast<int>(displays_.size()) ? displays_[framebuffer].get()
                                                                                  : nullptr;
}

void DisplaySystem::desktopGone(const std::string& why)
{
    std::lock_guard lock(endingMutex_);
    // A finished thread stays joinable until the destructor joins it, so a second call starts
    // nothing.
    if (stopping_ || ending_.joinable())
        return;
    // On its own thread, so the desktop's thread is not held for the seconds the wait may take.
    ending_ = std::thread([this, why] {
        awaitNotices();
        std::lock_guard lock(endingMutex_);
        // The handler below runs on this thread with endingMutex_ held, so it must not destroy the
        // system: the destructor takes that mutex and joins this thread.
        if (stopping_)
            return;
        if (options_.desktopEnded)
            options_.desktopEnded(why);
        else
            options_.log("the desktop ended: " + why);
    });
}

void DisplaySystem::awaitNotices()
{
    using namespace std::chrono_literals;
    // Each display learns of the end on its next frame; one that cannot
    // draw is not waited for long.
    constexpr auto kNoticeTimeout = 3s;
    // Then the host's frame loop reads the notice before the driver goes.
    constexpr auto kNoticeRead = 500ms;
    const auto deadline = std::chrono::steady_clock::now() + kNoticeTimeout;
    std::unique_lock lock(endingMutex_);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        // Let go while the displays are asked, so the destructor can set stopping_ meanwhile and
        // state_ is not taken under endingMutex_.
        lock.unlock();
        bool settled = true;
        {
            std::lock_guard state(state_);
            for (const std::unique_ptr<VirtualDisplay>& display : displays_)
                settled = settled && display->showsNoticeOrNothing();
        }
        lock.lock();
        if (settled)
            break;
        // Displays do not signal their notice, so they are polled; only the destructor's notify
        // cuts the pause short.
        endingWake_.wait_for(lock, 20ms);
    }
    // Reached with the lock held on each way out of the loop; returns at once when stopping.
    endingWake_.wait_for(lock, kNoticeRead, [this] { return stopping_; });
}

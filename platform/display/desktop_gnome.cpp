// SPDX-License-Identifier: GPL-3.0-or-later
// gnome-extend: each virtual display a monitor of the user's GNOME session on
// Wayland, where no client may add outputs or read the screen. mutter adds a
// virtual monitor while we consume a screen cast of it (MutterSession.h),
// sized by what our PipeWire consumer fixes (PipeWireStream.h), and takes
// input for it through the remote-desktop session.
#include "Desktop.h"
#include "MutterDisplayConfig.h"
#include "MouseButtons.h"
#include "MutterSession.h"
#include "PipeWireStream.h"
#include "keymap_x11.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// PipeWireStreamAdded comes about 15 ms after Start; a compositor that takes
// this long has not started the stream at all.
constexpr auto kStreamStartTimeout = 5s;
// The monitor joins the layout once the first frame is agreed on.
constexpr auto kMonitorAppearTimeout = 5s;
// A continuous scroll reports pixels; ten make one wheel click, as in GTK.
constexpr double kPixelsPerWheelClick = 10;

class GnomeDesktop;

class GnomeOutput final : public DesktopOutput, private PipeWireStream::Sink {
public:
    GnomeOutput(std::shared_ptr<GnomeDesktop> desktop, int framebuffer, std::unique_ptr<MutterSession> session)
        : desktop_(std::move(desktop)), framebuffer_(framebuffer), session_(std::move(session))
    {
    }
    ~GnomeOutput() override;

    bool connect(uint32_t node, int width, int height, std::string& error)
    {
        stream_ = PipeWireStream::Connect(node, width, height, *this, error);
        return stream_ != nullptr;
    }

    bool resize(int width, int height, std::string& error) override { return stream_->resize(width, height, error); }

    SceneDraw capture(const SceneTarget& target, bool fresh, std::string& error) override
    {
        std::lock_guard lock(mutex_);
        if (!ended_.empty() || session_->closed()) {
            error = ended_.empty() ? "the compositor closed the session of its virtual monitor" : ended_;
            return SceneDraw::Failed;
        }
        cursorState_ = cursor_;
        cursorState_.visible = cursor_.visible && cursor_.x >= 0 && cursor_.y >= 0 && cursor_.x < target.width
                               && cursor_.y < target.height;
        if (imageSerial_ != cursorImage_.serial)
            cursorImage_ = image_;
        // A frame of another size is from before a resize: the new one follows.
        if (latestWidth_ != target.width || latestHeight_ != target.height || (!fresh && !newFrame_))
            return SceneDraw::Unchanged;
        const size_t row = static_cast<size_t>(target.width) * 4;
        for (int y = 0; y < target.height; ++y)
            std::memcpy(target.row(y), latest_.data() + row * y, row);
        newFrame_ = false;
        return SceneDraw::Changed;
    }

    const SceneCursorImage* cursorImage() const override
    {
        // Until the compositor sends one, the framebuffer keeps its default arrow.
        return cursorImage_.width > 0 ? &cursorImage_ : nullptr;
    }
    SceneCursorState cursorState() const override { return cursorState_; }

    MutterSession& session() { return *session_; }

private:
    // PipeWire's thread.
    void frameArrived(const PipeWireFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        const size_t row = static_cast<size_t>(frame.width) * 4;
        latest_.resize(row * frame.height);
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(latest_.data() + row * y, frame.pixels + static_cast<size_t>(frame.stride) * y, row);
        latestWidth_ = frame.width;
        latestHeight_ = frame.height;
        newFrame_ = true;
    }

    void cursorChanged(const PipeWireCursor& cursor) override
    {
        std::lock_guard lock(mutex_);
        cursor_ = {cursor.x, cursor.y, cursor.visible};
        if (cursor.image) {
            image_ = *cursor.image;
            image_.serial = ++imageSerial_;
        }
    }

    void streamEnded(const std::string& reason) override
    {
        std::lock_guard lock(mutex_);
        ended_ = reason;
    }

    std::shared_ptr<GnomeDesktop> desktop_;
    const int framebuffer_;
    std::unique_ptr<MutterSession> session_;
    std::unique_ptr<PipeWireStream> stream_;

    // Shared with PipeWire's thread.
    std::mutex mutex_;
    std::vector<uint8_t> latest_;  // the newest picture, rows of width x 4 bytes
    int latestWidth_ = 0;
    int latestHeight_ = 0;
    bool newFrame_ = false;
    SceneCursorState cursor_;
    SceneCursorImage image_;
    uint64_t imageSerial_ = 0;
    std::string ended_;

    // The display thread's, handed out after a capture.
    SceneCursorState cursorState_;
    SceneCursorImage cursorImage_;
};

// The evdev button of a mouse event; 0 for none.
unsigned EvdevButtonOf(const PostedEvent& event)
{
    const int64_t number = PostedButtonNumber(event);
    switch (number) {
    case kCGMouseButtonLeft: return BTN_LEFT;
    case kCGMouseButtonRight: return BTN_RIGHT;
    case kCGMouseButtonCenter: return BTN_MIDDLE;
    // Then the side and extra buttons, as a five-button mouse has them.
    default: return number > kCGMouseButtonCenter && number < 8 ? static_cast<unsigned>(BTN_SIDE + number - 3) : 0;
    }
}

struct ModifierKey {
    CGEventFlags flag;
    unsigned evdev;
};
constexpr ModifierKey kModifiers[] = {
    {kCGEventFlagMaskShift, KEY_LEFTSHIFT},
    {kCGEventFlagMaskControl, KEY_LEFTCTRL},
    {kCGEventFlagMaskAlternate, KEY_LEFTALT},
    {kCGEventFlagMaskCommand, KEY_LEFTMETA},
};

// The names mutter serves a virtual monitor under; it is back once it owns all of them again.
constexpr const char* kMutterNames[] = {"org.gnome.Mutter.DisplayConfig", "org.gnome.Mutter.ScreenCast",
                                        "org.gnome.Mutter.RemoteDesktop"};

class GnomeDesktop final : public Desktop, public std::enable_shared_from_this<GnomeDesktop> {
public:
    GnomeDesktop(std::unique_ptr<DBusConnection> bus, DisplayLog log) : bus_(std::move(bus)), log_(std::move(log)) {}

    ~GnomeDesktop() override
    {
        bus_->whenLost(nullptr);
        ownerChanged_.reset();
    }

    // A session bus that closed does not come back on this connection: the
    // next session's is another bus (the service manager starts us anew).
    void whenGone(GoneHandler gone) override
    {
        if (!gone) {
            bus_->whenLost(nullptr);
            return;
        }
        bus_->whenLost([gone = std::move(gone)] { gone("the session bus closed"); });
    }

    // Follows mutter leaving the bus and coming back, from before it asks
    // who owns the names so that no change falls in between.
    bool follow(std::string& error)
    {
        ownerChanged_ = bus_->subscribe(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            [this](sd_bus_message* signal) {
                const char *name = nullptr, *from = nullptr, *to = nullptr;
                if (sd_bus_message_read(signal, "sss", &name, &from, &to) >= 0)
                    ownerIs(name, to);
            },
            error);
        if (!ownerChanged_)
            return false;
        for (const char* name : kMutterNames) {
            std::string owner, ignored;
            bus_->call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                [name](sd_bus_message* call) { return sd_bus_message_append(call, "s", name); },
                ReadText("s", owner), ignored);
            ownerIs(name, owner.c_str());
        }
        returns_ = 0;  // what it found now is no return
        return true;
    }

    uint64_t returns() const override { return returns_.load(); }

    std::unique_ptr<DesktopOutput> light(int framebuffer, int width, int height, std::string& error) override
    {
        auto output = tryLight(framebuffer, width, height, error);
        if (!output)
            log_("display " + std::to_string(framebuffer) + ": " + error);
        return output;
    }

    std::unique_ptr<DesktopOutput> tryLight(int framebuffer, int width, int height, std::string& error)
    {
        // One monitor at a time comes up, so the connector that appears is ours.
        std::lock_guard lighting(lightMutex_);
        MutterDisplayState before;
        if (!ReadMutterDisplayState(*bus_, before, error)) {
            error = "GNOME: cannot read the monitor layout (" + error + ")";
            return nullptr;
        }
        auto session = MutterSession::Start(*bus_, error);
        if (!session) {
            error = "GNOME: " + error;
            return nullptr;
        }
        const auto node = session->waitForNode(kStreamStartTimeout);
        if (!node) {
            error = session->closed() ? "GNOME: the compositor closed the screen cast before it started"
                                      : "GNOME: the compositor's screen cast of the virtual monitor never started";
            return nullptr;
        }
        auto output = std::make_unique<GnomeOutput>(shared_from_this(), framebuffer, std::move(session));
        if (!output->connect(*node, width, height, error)) {
            error = "GNOME: " + error;
            return nullptr;
        }
        const Placed placed = awaitNewMonitor(before, width, height);
        if (placed.connector.empty()) {
            error = "GNOME: the virtual monitor of " + std::to_string(width) + "x" + std::to_string(height)
                    + " did not join the layout";
            return nullptr;
        }
        log_("display " + std::to_string(framebuffer) + ": GNOME virtual monitor " + placed.connector + " at "
             + std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(placed.x) + "+"
             + std::to_string(placed.y));
        std::lock_guard lock(mutex_);
        outputs_[framebuffer] = output.get();
        return output;
    }

    void forget(int framebuffer, GnomeOutput* output)
    {
        std::lock_guard lock(mutex_);
        if (auto it = outputs_.find(framebuffer); it != outputs_.end() && it->second == output)
            outputs_.erase(it);
        if (pressedOn_ == output)
            pressedOn_ = nullptr, heldButtons_.clear();
        if (keysOn_ == output)
            keysOn_ = nullptr, heldKeys_.clear();
    }

    void deliver(const PostedEvent& event, std::optional<DesktopPoint> pointer) override
    {
        std::lock_guard lock(mutex_);
        GnomeOutput* target = nullptr;
        if (pointer)
            if (auto it = outputs_.find(pointer->framebuffer); it != outputs_.end())
                target = it->second;
        std::string error;
        bool sent = true;
        if (IsMouseEventType(event.type))
            sent = mouse(event, target, pointer, error);
        else if (event.type == kCGEventScrollWheel)
            sent = !target || scroll(event, *target, error);
        else if (event.type == kCGEventKeyDown || event.type == kCGEventKeyUp)
            sent = key(event, target, error);
        if (!sent)
            report("GNOME: an event did not reach the compositor: " + error);
    }

private:
    struct Placed {
        std::string connector;  // empty when none came
        int x = 0;
        int y = 0;
    };

    // Polls the layout until a monitor of W x H that was not there before shows.
    Placed awaitNewMonitor(const MutterDisplayState& before, int width, int height)
    {
        const auto deadline = std::chrono::steady_clock::now() + kMonitorAppearTimeout;
        std::string error;
        while (std::chrono::steady_clock::now() < deadline) {
            MutterDisplayState now;
            if (ReadMutterDisplayState(*bus_, now, error))
                for (const MutterMonitor& m : now.monitors)
                    if (const MutterLogicalMonitor* at = now.placement(m.connector);
                        at && !before.monitor(m.connector) && m.width == width && m.height == height)
                        return {m.connector, at->x, at->y};
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    bool mouse(const PostedEvent& event, GnomeOutput* target, const std::optional<DesktopPoint>& pointer,
               std::string& error)
    {
        if (target && !target->session().pointerMotion(pointer->local.x, pointer->local.y, error))
            return false;
        const unsigned button = EvdevButtonOf(event);
        if (!button)
            return true;
        if (IsButtonDown(event.type)) {
            // A press off our monitors belongs to another display.
            if (!target || (pressedOn_ && pressedOn_ != target) || !heldButtons_.insert(button).second)
                return true;
            pressedOn_ = target;
            return target->session().pointerButton(static_cast<int>(button), true, error);
        }
        // A release goes to the session that took the press, or the button would stick.
        if (!pressedOn_ || !heldButtons_.erase(button))
            return true;
        GnomeOutput* pressed = pressedOn_;
        if (heldButtons_.empty())
            pressedOn_ = nullptr;
        return pressed->session().pointerButton(static_cast<int>(button), false, error);
    }

    bool scroll(const PostedEvent& event, GnomeOutput& target, std::string& error)
    {
        // Axis 1 is vertical, positive up; axis 2 horizontal, positive left:
        // the other way round from the compositor's.
        const double dy = -static_cast<double>(event.field(kCGScrollWheelEventDeltaAxis1));
        const double dx = -static_cast<double>(event.field(kCGScrollWheelEventDeltaAxis2));
        if (dx == 0 && dy == 0)
            return true;
        if (event.field(kCGScrollWheelEventIsContinuous) != 0)
            return target.session().pointerAxis(dx, dy, false, error)
                   && target.session().pointerAxis(0, 0, true, error);
        // Wheel clicks as clicks; a wild delta must not flood the compositor.
        const auto clamp = [](double v) { return static_cast<int>(std::clamp(v, -100.0, 100.0)); };
        return (dy == 0 || target.session().pointerAxisDiscrete(0, clamp(dy), error))
               && (dx == 0 || target.session().pointerAxisDiscrete(1, clamp(dx), error));
    }

    bool key(const PostedEvent& event, GnomeOutput* target, std::string& error)
    {
        if (event.unicodeLength)
            return text(event, target, error);
        const int64_t code = event.field(kCGKeyboardEventKeycode);
        const unsigned evdev = EvdevKeyForKeyCode(static_cast<CGKeyCode>(code));
        if (!evdev) {
            if (unknownCodes_.insert(code).second)
                log_("events: key code " + std::to_string(code) + " has no Linux key");
            return true;
        }
        GnomeOutput* via = keysVia(target);
        if (!via)
            return true;
        MutterSession& session = via->session();
        if (event.type == kCGEventKeyUp) {
            heldKeys_.erase(evdev);
            if (heldKeys_.empty())
                keysOn_ = nullptr;
            return session.keyboardKeycode(evdev, false, error);
        }
        keysOn_ = via;
        // The event's flags hold for this key alone; modifier keys pressed
        // as keys of their own stay down until their key-up.
        std::vector<unsigned> pressed;
        bool ok = true;
        for (const ModifierKey& modifier : kModifiers)
            if ((event.flags & modifier.flag) && !heldKeys_.count(modifier.evdev) && modifier.evdev != evdev) {
                ok = ok && session.keyboardKeycode(modifier.evdev, true, error);
                pressed.push_back(modifier.evdev);
            }
        heldKeys_.insert(evdev);
        ok = ok && session.keyboardKeycode(evdev, true, error);
        for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
            ok = ok && session.keyboardKeycode(*it, false, error);
        return ok;
    }

    // Keys go to the focused window whichever monitor it is on; any of
    // our sessions can type, the one under the pointer first. A release goes
    // the way its press went.
    GnomeOutput* keysVia(GnomeOutput* target) const
    {
        return keysOn_ ? keysOn_ : target ? target : outputs_.empty() ? nullptr : outputs_.begin()->second;
    }

    // Text goes by its characters' symbols, whatever the layout has: the
    // whole of it on the key-down; its key-up has nothing left to release.
    bool text(const PostedEvent& event, GnomeOutput* target, std::string& error)
    {
        GnomeOutput* via = keysVia(target);
        if (!via || event.type != kCGEventKeyDown)
            return true;
        bool ok = true;
        for (KeySym keysym : X11KeysymsOfText(event))
            ok = ok && via->session().keyboardKeysym(static_cast<uint32_t>(keysym), true, error)
                 && via->session().keyboardKeysym(static_cast<uint32_t>(keysym), false, error);
        return ok;
    }

    void report(const std::string& problem)
    {
        if (problem != lastProblem_)
            log_(problem);
        lastProblem_ = problem;
    }

    // The bus's thread, or follow's before any signal: a name's new owner
    // ("" when it left). All of them owned anew is a return.
    void ownerIs(const char* name, const char* owner)
    {
        std::lock_guard lock(ownersMutex_);
        bool ours = false;
        for (size_t i = 0; i < std::size(kMutterNames); ++i)
            if (std::strcmp(name, kMutterNames[i]) == 0) {
                owners_[i] = owner;
                ours = true;
            }
        if (!ours)
            return;
        const bool all = std::all_of(std::begin(owners_), std::end(owners_), [](const std::string& o) { return !o.empty(); });
        if (all && !present_)
            ++returns_;
        present_ = all;
    }

    const std::unique_ptr<DBusConnection> bus_;
    DisplayLog log_;
    std::mutex lightMutex_;

    std::mutex ownersMutex_;
    std::string owners_[std::size(kMutterNames)];
    bool present_ = false;
    std::atomic<uint64_t> returns_{0};
    std::unique_ptr<BusSubscription> ownerChanged_;

    std::mutex mutex_;  // the posting thread's state, and the outputs it posts to
    std::map<int, GnomeOutput*> outputs_;
    GnomeOutput* pressedOn_ = nullptr;
    std::set<unsigned> heldButtons_;
    GnomeOutput* keysOn_ = nullptr;
    std::set<unsigned> heldKeys_;
    std::set<int64_t> unknownCodes_;
    std::string lastProblem_;
};

GnomeOutput::~GnomeOutput()
{
    desktop_->forget(framebuffer_, this);
    // No frame arrives once the stream is gone; stopping the session removes the monitor.
    stream_.reset();
    session_.reset();
}

} // namespace

std::shared_ptr<Desktop> OpenGnomeDesktop(DisplayLog log, std::string& error)
{
    auto bus = DBusConnection::OpenSession(error);
    if (!bus) {
        error = "GNOME: " + error;
        return nullptr;
    }
    // Another compositor, or none: say so now rather than at the first
    // display, and light the displays when mutter comes.
    std::string absent;
    if (!bus->call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.freedesktop.DBus.Peer", "Ping",
                   nullptr, nullptr, absent))
        log("GNOME: no mutter screen cast on the session bus (" + absent
            + "); gnome-extend needs a GNOME session on Wayland; the displays light when it comes");
    auto desktop = std::make_shared<GnomeDesktop>(std::move(bus), std::move(log));
    if (!desktop->follow(error)) {
        error = "GNOME: " + error;
        return nullptr;
    }
    return desktop;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The user's own desktop, which the virtual displays extend: each display
// that comes online becomes a real monitor of it, lit beside the user's own,
// so windows can be dragged and maximized onto it and the pointer and the
// keyboard reach it. What is particular to one desktop (how to light an
// output, capture it, inject input into it, follow the user's layout changes
// and restore the layout) lives behind this interface; the driver, the host
// and the wire never learn which desktop they serve.
//
//   std::string error;
//   std::shared_ptr<Desktop> desktop = Desktop::Open(setting, log, error);
//   std::unique_ptr<DesktopOutput> output = desktop->light(0, 1280, 800, error);
//   output->capture(target, true, error);     // about 60 times a second
//   desktop->deliver(event, DesktopPoint{0, {10, 20}});
//   output.reset();                           // switched off, layout restored
//
// Backends: X11 (RandR outputs, MIT-SHM, XTest; desktop_x11.cpp) for the
// setting x11-extend:DISPLAY; GNOME on Wayland (mutter's virtual monitors
// over D-Bus and PipeWire; desktop_gnome.cpp) for gnome-extend. A desktop
// portal path fits here too once portals offer virtual sources. One desktop object serves every display of a
// setting: Open hands out the same one while anyone holds it.
#pragma once

#include "SceneSource.h"
#include "DisplayLog.h"

#include <skervalin/PostedEvent.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// A point on a lit output: framebuffer n's display, in its own pixels from
// its top-left corner.
struct DesktopPoint {
    int framebuffer = 0;
    CGPoint local{};
};

// One output of the desktop lit for one virtual display. Destroying it
// switches the output off and puts the desktop's layout back as it was
// before (screen size, the user's monitors, no mode or monitor of ours left).
class DesktopOutput {
public:
    virtual ~DesktopOutput() = default;
    DesktopOutput(const DesktopOutput&) = delete;
    DesktopOutput& operator=(const DesktopOutput&) = delete;

    // The display's thread, for all of the operations below.

    // Lights the same output again at a new size. False with the reason when
    // the desktop refuses; the output is then off, and only destroying it is left.
    virtual bool resize(int width, int height, std::string& error) = 0;

    // Copies the output's picture into `target` (the output's size) and says
    // whether any byte changed since the last call. `fresh`: the target holds
    // nothing of ours, write every pixel. Follows the user's layout changes:
    // a moved output is captured where it now is. Failed, with the reason,
    // once the output is gone (switched off by the user, the desktop went
    // away); the display then says why once and shows a notice until it
    // comes anew.
    virtual SceneDraw capture(const SceneTarget& target, bool fresh, std::string& error) = 0;

    // After a capture: the desktop's pointer image, and where its hot spot is
    // in the output's pixels, visible only while it is inside the output.
    virtual const SceneCursorImage* cursorImage() const = 0;
    virtual SceneCursorState cursorState() const = 0;

protected:
    DesktopOutput() = default;
};

class Desktop {
public:
    // The desktop that `setting` names (SceneKind::X11Extend), opened or the
    // one already open. Opening it first removes what an earlier run that
    // was killed left behind (its modes, monitors and lit outputs). Null with
    // the reason when it cannot be reached.
    static std::shared_ptr<Desktop> Open(const SceneSetting& setting, DisplayLog log, std::string& error);

    virtual ~Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Display thread of framebuffer `framebuffer`: lights an output for it at
    // exactly width x height, to the right of the desktop's rightmost
    // monitor, tops aligned, the user's monitor staying the primary one.
    // Null with the reason (for one log line that says what to do) when no
    // output is free or the desktop refuses the mode.
    virtual std::unique_ptr<DesktopOutput> light(int framebuffer, int width, int height, std::string& error) = 0;

    // The posting thread: a posted event into the desktop. `pointer`: where
    // the display system's cursor is, nullopt while it is on no lit output;
    // pointer events go nowhere then, keys still go to the focused window.
    virtual void deliver(const PostedEvent& event, std::optional<DesktopPoint> pointer) = 0;

    // Any thread. Counts the desktop's comings back: its compositor left and
    // is there again (on the same bus). A display whose monitor went with it,
    // or that got none, lights again when the count changes.
    virtual uint64_t returns() const { return 0; }

    // Any thread. The desktop that may not be extended here, for the
    // display's notice ("GNOME ON XORG": its compositor owns the outputs and
    // would change ours); empty while none stands in the way.
    virtual std::string refusedFor() const { return {}; }

    // Called once, on a thread of the desktop's, when the desktop ended for
    // good (its X server went away, its session bus closed): nothing more
    // can be lit, and a service should end so that its manager's restart
    // rules apply. At once when it already ended; null stops the call,
    // waiting for one under way.
    using GoneHandler = std::function<void(const std::string& why)>;
    virtual void whenGone(GoneHandler gone) { (void)gone; }

protected:
    Desktop() = default;
};

// The X11 backend; `display` names the X server.
std::shared_ptr<Desktop> OpenX11Desktop(const std::string& display, DisplayLog log, std::string& error);

// The GNOME backend (mutter's virtual monitors, desktop_gnome.cpp), on the
// session bus of DBUS_SESSION_BUS_ADDRESS.
std::shared_ptr<Desktop> OpenGnomeDesktop(DisplayLog log, std::string& error);

// SPDX-License-Identifier: GPL-3.0-or-later
// The window-server stand-in inside platformd: it takes on every framebuffer
// in the registry, shows each virtual display whose connector is enabled
// (VirtualDisplay.h), lays the displays out beside a main display
// (DisplayLayout.h), owns the cursor and takes the events programs post.
//
//   std::string error;
//   auto displays = DisplaySystem::Create({.scene = "synthetic"}, error);
//
// Create it after the driver is loaded and destroy it before the driver is
// unloaded. The framebuffer listener is process-wide, so there is one at a time.
#pragma once

#include "DisplayLayout.h"
#include "EventLog.h"
#include <skervalin/PostedEvent.h>
#include "VirtualDisplay.h"

#include <CoreGraphics/CGError.h>
#include <IOKit/graphics/IOFramebuffer.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Desktop;
class EventInjector;

class DisplaySystem final : private IOFramebufferListener, private VirtualDisplay::Owner {
public:
    struct Options {
        std::string scene;  // a SKERVALIN_SCENE text; empty is the default scene
        DisplayLog log;     // one line per call; standard error when empty
        double framesPerSecond = 60;
        // A thread of the display system's, once: the desktop the scene
        // extends ended for good (Desktop::whenGone), and every display
        // showing it turned to its notice.
        std::function<void(const std::string& why)> desktopEnded = {};
    };

    // Null with the reason when the scene cannot be opened or another
    // display system runs in this process.
    static std::unique_ptr<DisplaySystem> Create(Options options, std::string& error);
    // Stops drawing and lets go of the framebuffers. Call without the gate.
    ~DisplaySystem() override;
    DisplaySystem(const DisplaySystem&) = delete;
    DisplaySystem& operator=(const DisplaySystem&) = delete;

    // Any thread, for the display and event calls of programs.
    std::vector<DisplayPlacement> onlineDisplays() const;
    CGPoint cursorLocation() const;
    // Global coordinates; the cursor stays on the displays.
    CGError warpCursor(CGPoint point);
    // Relative to the display's top-left corner.
    CGError moveCursorToPoint(CGDirectDisplayID display, CGPoint point);
    // A mouse event moves the cursor to its location first; every event is
    // logged, then delivered to what the displays show.
    CGError post(const PostedEvent& event);

    // The logged events after sequence `after`, oldest first.
    std::vector<LoggedEvent> postedEvents(uint64_t after, size_t limit = EventLog::kCapacity) const;

    // The display of framebuffer n (registry order), for tests and benchmarks.
    const VirtualDisplay* display(int framebuffer) const;

private:
    explicit DisplaySystem(Options options);

    // Inside driver code, gate held.
    void connectChanged(IOFramebuffer* framebuffer) override;
    // Display thread, gate held.
    void presenceChanged(VirtualDisplay& display, const std::optional<DisplayMode>& mode) override;

    // Gate held.
    bool adopt(IOFramebuffer* framebuffer, std::string& error);
    // Gate and state held: tell every display where the cursor now is.
    void placeCursor();
    CGError moveCursor(CGPoint point);

    // The desktop's thread: starts the wait for the displays' notices.
    void desktopGone(const std::string& why);
    // Until every display shows its notice or nothing, or the system stops.
    void awaitNotices();

    Options options_;
    std::unique_ptr<EventInjector> injector_;
    std::shared_ptr<Desktop> desktop_;  // the desktop the displays extend, if the scene names one

    mutable std::mutex state_;  // after the gate, before any display's mutex
    std::vector<std::unique_ptr<VirtualDisplay>> displays_;
    DisplayLayout layout_;
    CGPoint cursor_;
    EventLog events_;

    std::mutex endingMutex_;
    std::condition_variable endingWake_;
    bool stopping_ = false;  // under endingMutex_
    std::thread ending_;     // from the desktop's end to desktopEnded
};

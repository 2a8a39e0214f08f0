// SPDX-License-Identifier: GPL-3.0-or-later
// One virtual display as the window system drives it: when its connector
// says enabled, the display takes the framebuffer's current mode, maps the
// aperture and draws its scene there about 60 times a second on a thread of
// its own; when the connector goes, it stops touching the memory before the
// driver call that said so returns. It hands the framebuffer a cursor image
// and reports every cursor position and visibility change, never painting
// the pointer into the pixels.
//
// Locks, always taken in this order: the kernel gate, the display system's
// state, this display's mutex. Drawing holds only the mutex.
#pragma once

#include "DisplayLog.h"
#include "SceneSource.h"

#include <CoreGraphics/CGGeometry.h>
#include <IOKit/graphics/IOFramebuffer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// What a present display shows.
struct DisplayMode {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next
    uint32_t modelNumber = 0;
};

class VirtualDisplay {
public:
    class Owner {
    public:
        // Display thread, kernel gate held: the display came or changed
        // (mode) or went (nullopt).
        virtual void presenceChanged(VirtualDisplay& display, const std::optional<DisplayMode>& mode) = 0;

    protected:
        ~Owner() = default;
    };

    struct Settings {
        std::string scene;      // what to reopen the scene with after it failed
        double framesPerSecond = 60;
        DisplayLog log;
    };

    // Takes a reference on the framebuffer, which must be open.
    VirtualDisplay(IOFramebuffer* framebuffer, int index, std::unique_ptr<SceneSource> scene, Owner& owner,
                   Settings settings);
    // Stops first. Call without the gate.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    int index() const { return index_; }
    IOFramebuffer* framebuffer() const { return framebuffer_; }

    // Starts the display thread, which probes the connector first.
    void start();
    // Ends the thread and unmaps. Call without the gate.
    void stop();

    // Kernel gate held, inside driver code: the connector changed. Drawing
    // has stopped when this returns; the display thread probes again.
    void connectionChanged();

    // Kernel gate held: where the global cursor lies on this display, or
    // nullopt while it is on another one.
    void placeCursor(std::optional<CGPoint> local);

    // Any thread: the last frame handed over was the scene's notice, or the
    // display draws nothing.
    bool showsNoticeOrNothing() const
    {
        std::lock_guard lock(mutex_);
        return !drawing_ || noticeShown_;
    }

    // Any thread, for tests and benchmarks: frames drawn since start, and
    // the time the display thread spent drawing them and handing over the
    // scene's cursor.
    uint64_t framesDrawn() const { return framesDrawn_.load(); }
    std::chrono::steady_clock::duration busyTime() const
    {
        return std::chrono::steady_clock::duration(busyTicks_.load());
    }

private:
    struct CursorState {
        SInt32 x = 0;
        SInt32 y = 0;
        bool visible = false;
        bool operator==(const CursorState&) const = default;
    };

    void run();
    // Display thread; each takes the gate.
    void probe();
    // After a draw that changed pixels: the frame-ready signal. It tells the
    // framebuffer (and through it the host) that a whole new frame lies in
    // the memory, and whether it is a notice; a draw that changed nothing
    // costs the host nothing.
    void frameFinished(bool notice);
    void handOverSceneCursor();
    // Display thread, gate held.
    bool takeOn(DisplayMode& mode, IOMemoryMap*& map);
    void goAway();
    IOMemoryMap* mapAperture(const DisplayMode& mode);
    uint32_t readModelNumber();
    // Gate held.
    void sendCursorState(const CursorState& state);
    // Display thread: one log line per problem, not one per frame.
    void report(const std::string& problem);

    IOFramebuffer* const framebuffer_;
    const int index_;
    Owner& owner_;
    const Settings settings_;
    const bool sceneCursor_;  // the scene brings its own pointer (the X11 mirror)
    const bool ownPointer_;   // and that pointer moves on its own (the user's mouse on a desktop)
    const bool holdsOutput_;  // the scene lit a desktop's output, which goes with the display
    const std::chrono::steady_clock::duration period_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool probeRequested_ = false;
    bool drawing_ = false;
    bool noticeShown_ = false;  // the last frame handed over was a notice
    IOMemoryMap* map_ = nullptr;
    DisplayMode mode_;
    uint64_t frameNumber_ = 0;

    // Guarded by the gate.
    bool present_ = false;
    std::optional<CursorState> sentCursor_;
    std::atomic<bool> cursorHere_{false};  // also read by the display thread

    // The display thread's own.
    std::unique_ptr<SceneSource> scene_;
    std::unique_ptr<SceneSource> retired_;  // to destroy once the gate is let go: it talks to the desktop
    uint64_t sentImageSerial_ = 0;
    uint64_t framesChanged_ = 0;  // the frame-ready signal's sequence
    std::string lastProblem_;

    std::atomic<uint64_t> framesDrawn_{0};
    std::atomic<std::chrono::steady_clock::rep> busyTicks_{0};
    std::thread thread_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// One virtual monitor of GNOME's compositor (mutter) and the input that goes
// into it: a remote-desktop session with a screen-cast session tied to it,
// recording one virtual monitor. The monitor exists while a PipeWire
// consumer takes the stream's frames, at the size that consumer fixes; it
// goes with Stop, or by itself when our bus connection closes (platformd
// died), so nothing stale outlives us.
//
// One session per monitor, not one stream each in a shared session: mutter
// can stop a session but not a single stream, and each display comes and
// goes on its own.
#pragma once

#include "DBusConnection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class MutterSession {
public:
    // Creates and starts the sessions; nullptr with the reason when the bus
    // has no mutter (another compositor) or mutter refuses.
    static std::unique_ptr<MutterSession> Start(DBusConnection& bus, std::string& error);
    // Stops the session, which removes the monitor.
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // Waits for the stream's PipeWire node; nullopt when none came in time
    // or the session closed first.
    std::optional<uint32_t> waitForNode(std::chrono::milliseconds timeout);

    // Any thread: the compositor closed the session or left the bus, or the bus closed.
    bool closed() const { return closed_.load() || bus_.lost(); }

    // Any thread. Input into the monitor; false with the reason when it could
    // not be sent. Positions are in the monitor's own pixels; buttons and keys
    // are evdev codes.
    bool pointerMotion(double x, double y, std::string& error);
    bool pointerButton(int button, bool pressed, std::string& error);
    // Smooth scrolling in pixels, ended by a final event with `finish`.
    bool pointerAxis(double dx, double dy, bool finish, std::string& error);
    // Wheel clicks: axis 0 vertical, 1 horizontal.
    bool pointerAxisDiscrete(unsigned axis, int steps, std::string& error);
    bool keyboardKeycode(unsigned code, bool pressed, std::string& error);
    // A key symbol, which the compositor types on whatever key of its keymap has it.
    bool keyboardKeysym(uint32_t keysym, bool pressed, std::string& error);

    const std::string& streamPath() const { return streamPath_; }

private:
    explicit MutterSession(DBusConnection& bus) : bus_(bus) {}
    bool open(std::string& error);
    bool follow(std::string& error);
    bool notify(const char* member, const BusArguments& arguments, std::string& error);
    void markClosed();

    DBusConnection& bus_;
    std::string remotePath_;
    std::string castPath_;
    std::string streamPath_;
    bool started_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<uint32_t> node_;  // guarded by mutex_
    std::atomic<bool> closed_{false};

    std::unique_ptr<BusSubscription> remoteClosed_;
    std::unique_ptr<BusSubscription> castClosed_;
    std::unique_ptr<BusSubscription> streamAdded_;
    std::unique_ptr<BusSubscription> ownerChanged_;
};

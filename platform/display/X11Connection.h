// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to an X display that survives the display's failures: a
// protocol error is recorded for the caller instead of ending the process
// (Xlib's default), and a lost connection marks the object lost instead of
// calling exit. Displays opened any other way keep Xlib's usual handling.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

class X11Connection {
public:
    // nullptr when the display cannot be opened; `error` then says why.
    static std::unique_ptr<X11Connection> Open(const std::string& name, std::string& error);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

    // The server went away (or the socket broke); every later request fails.
    bool lost() const { return lost_; }

    // Waits for the server to answer everything sent so far and returns the
    // first protocol error code since the last call (0: none).
    int sync();
    // The error text of a code, for a log line.
    std::string errorText(int code) const;

private:
    X11Connection(Display* display, std::string name) : display_(display), name_(std::move(name)) {}
    friend struct X11ConnectionHandlers;

    Display* display_;
    std::string name_;
    bool lost_ = false;
    int firstError_ = 0;
};

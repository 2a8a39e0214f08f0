// SPDX-License-Identifier: GPL-3.0-or-later
// Follows an X desktop on a connection and a thread of its own: which window
// manager runs (the name on the _NET_SUPPORTING_WM_CHECK window, as window
// managers publish it), and the server going away, which the displays'
// connections only learn when they next ask something.
#pragma once

#include "X11Connection.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class X11DesktopWatch {
public:
    struct Handlers {
        // The window manager's name, "" for none: once from Start on the
        // caller's thread, then from the watch's thread on every change.
        std::function<void(const std::string& manager)> managerChanged;
        // The watch's thread, once: the server went away; the watch ends.
        std::function<void()> lost;
    };

    // nullptr with the reason when the display cannot be opened.
    static std::unique_ptr<X11DesktopWatch> Start(const std::string& display, Handlers handlers, std::string& error);
    // Stops the thread; no handler runs after this returns.
    ~X11DesktopWatch();
    X11DesktopWatch(const X11DesktopWatch&) = delete;
    X11DesktopWatch& operator=(const X11DesktopWatch&) = delete;

private:
    X11DesktopWatch(std::unique_ptr<X11Connection> x, Handlers handlers, int wakeFd);
    void run();
    // Reads the manager's name and follows the window that carries it.
    std::string readManager();

    std::unique_ptr<X11Connection> x_;
    Handlers handlers_;
    const int wakeFd_;
    unsigned long checkAtom_ = 0;
    unsigned long nameAtom_ = 0;
    unsigned long utf8Atom_ = 0;
    std::string manager_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

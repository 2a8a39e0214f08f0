// SPDX-License-Identifier: GPL-3.0-or-later
// An X client for the display tests: one window at a known place in a known
// colour that listens for the pointer and the keys.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <utility>

inline constexpr int kWindowX = 100;
inline constexpr int kWindowY = 120;
inline constexpr int kWindowWidth = 200;
inline constexpr int kWindowHeight = 100;
inline constexpr unsigned long kWindowColour = 0xFF8040;

class XClient {
public:
    explicit XClient(const std::string& name);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // Maps the window at that root point, raised and focused.
    Window openWindow(int x = kWindowX, int y = kWindowY);
    // The next event of the type within a few seconds; for keys, the next
    // one that is not a modifier.
    std::optional<XEvent> next(int type);
    // Waits for a press and a release of the button at the root point, in
    // the window; "" when they came, else what came instead.
    std::string awaitClick(unsigned button, int x, int y);
    // Forgets every event so far.
    void drain();
    // The pointer on the root window.
    std::pair<int, int> pointer() const;

private:
    Display* display_;
    Window window_ = 0;
    int x_ = kWindowX;
    int y_ = kWindowY;
};

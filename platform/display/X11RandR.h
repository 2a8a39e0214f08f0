// SPDX-License-Identifier: GPL-3.0-or-later
// The RandR side of the X11 desktop: lighting a spare output as a monitor of
// ours, switching it off again, and clearing what a killed run left behind.
// Each operation runs under one server grab, so no client sees a half-built
// layout, on the desktop's control connection (the caller serialises them).
#pragma once

#include "X11Connection.h"

#include <X11/extensions/Xrandr.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

// Our names start with this: monitors "Skervalin-N", modes "Skervalin-OUTPUT-WxH".
inline constexpr const char* kX11NamePrefix = "Skervalin-";

// The platform setting naming the outputs that may be lit, in order of preference.
inline constexpr const char* kX11OutputsVariable = "SKERVALIN_X11_OUTPUTS";

struct X11LitOutput {
    std::string name;  // the output's, "DUMMY1", "HDMI-1"
    RROutput output = 0;
    RRCrtc crtc = 0;
    RRMode mode = 0;
    Atom monitor = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct X11OutputChoice {
    std::vector<std::string> named;  // from the setting; when not empty, only these
    std::vector<std::string> ours;   // lit by us before, first the one this display had
};

// `SKERVALIN_X11_OUTPUTS` as a list of names.
std::vector<std::string> X11OutputsSetting();

// Whether `crtc` is lit, as the server says now: a question asked during
// another client's grab is answered once the grab is over.
bool X11CrtcLit(X11Connection& x, RRCrtc crtc);

class X11RandR {
public:
    // `x` must have RandR 1.5 (monitors). The screen's size now is what
    // switching our outputs off returns it to.
    explicit X11RandR(X11Connection& x);

    // Lights an output for display `framebuffer` at width x height right of
    // the rightmost lit CRTC, tops aligned. False with the reason when none
    // is free or the server refuses; nothing of ours is then left.
    bool light(const X11OutputChoice& choice, int framebuffer, int width, int height, X11LitOutput& lit,
               std::string& error);
    // Lights `lit`'s output again at a new size, in place.
    bool relight(X11LitOutput& lit, int width, int height, std::string& error);
    // The monitor over `lit`'s rectangle again, after the user moved the output.
    void moveMonitor(const X11LitOutput& lit);
    // CRTC off, the screen back, the monitor and the mode deleted. The CRTC
    // is ours while it drives lit's output in our mode, or in one of its
    // timings where we put it; otherwise the user took it, and it stays.
    // `whateverItShows`: the desktop's own manager changed it in answer to
    // our lighting it, so it goes off however it is lit.
    void switchOff(const X11LitOutput& lit, bool whateverItShows = false);

    // Switches off every CRTC in a mode named like ours (or in its timings
    // on its output where a monitor named like ours is), deletes those modes
    // and monitors, and shrinks the screen to what the lit CRTCs then need;
    // returns what it did for a log line ("" for nothing) and adds the
    // outputs it found to `outputs`.
    std::string removeStale(std::set<std::string>& outputs);

private:
    bool configure(X11LitOutput& lit, int width, int height, std::string& error);
    void setMonitor(const X11LitOutput& lit);
    void shrinkScreen();
    void setScreenSize(int width, int height);
    std::pair<int, int> screenSize();

    X11Connection& x_;
    const Window root_;
    double millimetresPerPixel_ = 0;
    int originalWidth_ = 0;
    int originalHeight_ = 0;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// What a test checks of an X desktop's layout through RandR: the screen's
// size, the monitors, the lit CRTCs and the modes, read in one go.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct XRect {
    std::string name;  // the monitor's, or the output's of a lit CRTC
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const XRect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const XRect& rect);

struct XDesktopLayout {
    int width = 0;
    int height = 0;
    std::vector<XRect> monitors;
    std::vector<XRect> litOutputs;       // each lit CRTC as its first output's name
    std::vector<std::string> modeNames;  // every mode the server knows
    std::string primary;                 // the primary output's name, "" for none

    // The monitor named so, if there is one.
    std::optional<XRect> monitor(const std::string& name) const;
    // How many mode names start with `prefix`.
    size_t modesNamed(const std::string& prefix) const;
};

XDesktopLayout ReadDesktopLayout(Display* display);

// Has the server probe its outputs, as a desktop's display settings do and
// as any Qt program does when it starts on the display: the dummy driver
// then reports an output it lit before as connected, with its standard
// modes.
void ProbeOutputs(Display* display);

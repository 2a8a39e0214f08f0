// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK window of the GNOME tests (gtk-probe): started in a GnomeSession,
// full screen on the monitor whose left edge is at `left`, its event lines
// read back from its log; stopped by its pid when this goes.
#pragma once

#include "GnomeSession.h"

#include <chrono>
#include <string>
#include <vector>

class GtkProbe {
public:
    // `mode`: "", "animate" or "press-toggles" (see gtk-probe).
    GtkProbe(const GnomeSession& session, int left, const std::string& colour, const std::string& mode = "");
    ~GtkProbe();
    GtkProbe(const GtkProbe&) = delete;
    GtkProbe& operator=(const GtkProbe&) = delete;

    pid_t pid() const { return pid_; }
    std::vector<std::string> lines() const;
    bool said(const std::string& line) const;
    bool waitFor(const std::string& line, std::chrono::milliseconds timeout) const;
    // Every line, for a failing test's message.
    std::string output() const;

private:
    std::string log_;
    pid_t pid_;
};

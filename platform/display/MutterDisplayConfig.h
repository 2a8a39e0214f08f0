// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor layout as GNOME's compositor reports it
// (org.gnome.Mutter.DisplayConfig): where each monitor lies in the global
// layout and at which mode. Input and capture of a virtual monitor are in
// its own pixels, so a user who moves it in Settings changes nothing of ours.
#pragma once

#include "DBusConnection.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct MutterMonitor {
    std::string connector;  // "Meta-1", say
    std::string vendor;
    std::string product;
    std::string serial;
    int width = 0;  // of the current mode; 0 when none is current
    int height = 0;
};

struct MutterLogicalMonitor {
    int x = 0;
    int y = 0;
    double scale = 1;
    uint32_t transform = 0;
    bool primary = false;
    std::vector<std::string> connectors;
};

struct MutterDisplayState {
    uint32_t serial = 0;
    std::vector<MutterMonitor> monitors;
    std::vector<MutterLogicalMonitor> logicalMonitors;

    const MutterMonitor* monitor(const std::string& connector) const;
    // The logical monitor that shows `connector`.
    const MutterLogicalMonitor* placement(const std::string& connector) const;
};

// GetCurrentState; false with the reason.
bool ReadMutterDisplayState(DBusConnection& bus, MutterDisplayState& state, std::string& error);

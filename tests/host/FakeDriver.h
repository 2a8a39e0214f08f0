// SPDX-License-Identifier: GPL-3.0-or-later
// A driver in place of the driver client library: it keeps a mode table and
// framebuffer states like the real one and records every request, so a test
// sees what the controller asked for and in which order.
#pragma once

#include <SkervalinDriverInterface.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FakeDriver {
    bool present = true;
    bool openFails = false;
    std::vector<std::pair<uint32_t, uint32_t> > modes {{1024, 768}, {1280, 1024}, {1920, 1080}};
    uint64_t selected = 0;
    int32_t state[kSkervalinFramebufferCount] = {};
    // The selected framebuffer's pixel memory as the host maps it; empty: mapping fails.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(4096);
    // platformd went away: every request on the connection fails as a
    // dropped socket does, until the connection is opened again.
    bool lost = false;
    // Overrides the state query's answer when set.
    bool forceState = false;
    int32_t forcedState = 0;
    // The selected framebuffer's frame counter; without it the driver is one
    // that predates the frame-ready signal.
    bool hasFrameCounter = false;
    SkervalinFrameCounter frameCounter {};
    // The frame port as the host last set it (MACH_PORT_NULL: none), and the
    // counter's mappings; apart from `requests`, which they would crowd.
    uint32_t framePort = 0;
    int frameCounterMappings = 0;

    // "SetFirstMode 800 600", "ClearModes", "AddMode 1920 1080",
    // "SelectFramebuffer 0", "Enable 1", "Disable", "Map", "Unmap",
    // "State", "ModeCount", "ModeInfo 3", "Open 0", "Close", "Release".
    std::vector<std::string> requests;
    std::vector<DriverCommand> commands;

    // The requests that change something: the queries left out.
    std::vector<std::string> changes() const;
    void clearLog();
};

// The one fake the functions of the client library talk to; a fresh one per call.
FakeDriver& ResetFakeDriver();
FakeDriver& TheFakeDriver();

// What quitting asks of the driver: every framebuffer off, each after its own selection.
inline const std::vector<std::string> kQuitRequests = {
    "SelectFramebuffer 0", "Disable", "SelectFramebuffer 1", "Disable",
    "SelectFramebuffer 2", "Disable", "SelectFramebuffer 3", "Disable"};

// A frame finished: the counter moves and the host's frame port is rung.
void FinishFakeFrame();

// The connection handle the fake hands out.
inline constexpr uint32_t kFakeConnection = 0x4242;

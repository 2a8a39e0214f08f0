// SPDX-License-Identifier: GPL-3.0-or-later
// The display system in-process with the real driver, as in platformd: the
// driver loaded from its personality, the display system taking on its
// framebuffers, and a host connection that makes the driver calls the host
// makes (under the kernel gate, as the socket server does) and maps memory
// as the host does.
#pragma once

#include "DisplaySystem.h"
#include "DriverHarness.h"
#include "SceneReference.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ModeSize {
    uint32_t width;
    uint32_t height;
};

class DisplayTest : public DriverTest {
protected:
    void TearDown() override;

    // Loads the driver (after edit), opens the host's connection, registers
    // `modes` (mode numbers 1, 2, ...) and starts the display system.
    void start(const std::string& scene, const std::vector<ModeSize>& modes,
               const std::function<void(OSDictionary*)>& edit = {});

    // The host's calls on framebuffer `index`, each under the gate.
    IOReturn connect(int index, uint32_t mode);
    IOReturn disconnect(int index);
    // The framebuffer's pixel (0) or cursor (1) memory as the host maps it.
    std::unique_ptr<HostMapping> map(int index, UInt32 type = kSkervalinMemoryPixels);
    // GetCursorState of the framebuffer: x, y, visible.
    std::vector<int64_t> cursorState(int index);
    std::pair<uint64_t, uint64_t> cursorSize(int index);
    IOReturn enableCursorEvents();
    // The cursor notification values received so far.
    std::vector<uint64_t> notifications();

    // Waits for the framebuffer to be drawn at this size (its frame stamp
    // readable at the mode's stride) and returns the stamp.
    std::optional<uint32_t> waitForFrame(const HostMapping& pixels, int width, int height);

    // Display-system log lines so far, and whether one contains the text.
    std::vector<std::string> displayLog();
    size_t countLogged(const std::string& text);

    const DisplayPlacement* placement(CGDirectDisplayID id);

    // Posts a left button's press and release at a global point, as the host does.
    void postClick(CGPoint location);

    std::unique_ptr<DisplaySystem> system;
    Connection* host = nullptr;

private:
    std::mutex logMutex_;
    std::vector<std::string> displayLog_;
    std::vector<DisplayPlacement> placements_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The CoreGraphics calls against a real platformd of the test's own (on a
// private socket, stopped by its pid), with the host's driver client library
// connecting the virtual displays, as the host does.
#pragma once

#include "ChildProcess.h"
#include "SceneReference.h"
#include "SkervalinFrameBuffer.h"

#include <CoreGraphics/CoreGraphics.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CgTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts platformd with the scene and further settings, and opens the
    // host's connection to the driver with `modes` as its mode table.
    void start(const std::string& scene, const std::vector<std::pair<uint32_t, uint32_t>>& modes = {{1440, 900}},
               const std::map<std::string, std::string>& settings = {});
    // Stops platformd; the socket path stays for a restart.
    void stopPlatformd();
    std::string kernelLog() const;

    IOReturn command(uint64_t code, uint64_t arg1 = 0, uint64_t arg2 = 0);
    IOReturn connectDisplay(int index, int32_t mode);
    IOReturn disconnectDisplay(int index);
    // The framebuffer's pixels as the host maps them (read-only), or null.
    const unsigned char* mapPixels(int index);

    // Display ids as CGGetOnlineDisplayList gives them.
    std::vector<CGDirectDisplayID> online();
    // Waits until that many displays are online.
    bool waitForDisplays(size_t count);
    // The first online display with the model number, 0 for none (the host's lookup).
    CGDirectDisplayID displayWithModel(uint32_t model);
    CGPoint cursor();
    // A typed key as the host posts it: down (with the shift when asked), then up without flags.
    static void typeKey(CGKeyCode code, bool shift);

    std::string directory;
    std::string socketPath;
    std::unique_ptr<ChildProcess> platformd;
    io_connect_t host = IO_OBJECT_NULL;

private:
    std::vector<std::pair<io_connect_t, unsigned char*>> mappings_;
};

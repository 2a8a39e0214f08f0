// SPDX-License-Identifier: GPL-3.0-or-later
// What stands in for the display system when a test asks for it: it opens
// every framebuffer, as the system does once they start, so that their
// memory exists. Two settings serve tests (SKERVALIN_PLATFORM_TEST_DISPLAY):
// "closed" leaves the framebuffers unopened, without memory; "pattern" also
// paints TestPatternPixel into each framebuffer that gets connected and then
// gives it a cursor image and a position.
#pragma once

#include <cstdint>
#include <memory>

enum class DisplayStandIn { Open, Closed, TestPattern };

// SKERVALIN_PLATFORM_TEST_DISPLAY; Open unless it says otherwise. With Open
// platformd runs the display system instead (platform/display).
DisplayStandIn DisplayStandInSetting();

// The pixel the test pattern puts at (x, y): different for every pixel of a
// display of up to 4096 x 4096, top byte unused.
inline uint32_t TestPatternPixel(uint32_t x, uint32_t y)
{
    return (y & 0xFFF) << 12 | (x & 0xFFF);
}

// The cursor the test pattern shows.
inline constexpr uint32_t kTestCursorSize = 8;
inline constexpr int32_t kTestCursorX = 10;
inline constexpr int32_t kTestCursorY = 20;

class Displays {
public:
    // Opens the framebuffers (not for Closed). Call with the kernel gate held.
    static std::unique_ptr<Displays> Start(DisplayStandIn mode);
    // Stops painting. Call without the gate.
    ~Displays();

private:
    class Painter;
    explicit Displays(std::unique_ptr<Painter> painter);
    std::unique_ptr<Painter> painter_;
};

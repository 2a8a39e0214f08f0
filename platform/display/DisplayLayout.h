// SPDX-License-Identifier: GPL-3.0-or-later
// Where the displays lie in global coordinates: a main display at the
// origin, which stands in for the computer's own monitor and shows nothing,
// and each present virtual display to its right, in framebuffer order, tops
// aligned. The cursor lives in these coordinates.
#pragma once

#include <CoreGraphics/CGDirectDisplay.h>

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr CGDirectDisplayID kMainDisplayID = 1;
inline constexpr int kMainDisplayWidth = 1920;
inline constexpr int kMainDisplayHeight = 1080;
// Not a model the virtual displays report (0x6638 + index).
inline constexpr uint32_t kMainDisplayModelNumber = 0xA050;

// Framebuffer n appears as display kVirtualDisplayFirstID + n.
inline constexpr CGDirectDisplayID kVirtualDisplayFirstID = 2;

struct DisplayPlacement {
    CGDirectDisplayID id = 0;
    uint32_t modelNumber = 0;
    CGRect bounds = CGRectZero;
    int framebuffer = -1;  // -1 for the main display
};

class DisplayLayout {
public:
    DisplayLayout();

    // A virtual display came (or changed size) or went.
    void place(int framebuffer, int width, int height, uint32_t modelNumber);
    void remove(int framebuffer);

    // Main display first, then the virtual displays left to right.
    const std::vector<DisplayPlacement>& displays() const { return displays_; }
    const DisplayPlacement* find(CGDirectDisplayID id) const;
    const DisplayPlacement* findFramebuffer(int framebuffer) const;
    // The display under a global point, or null between and beside them.
    const DisplayPlacement* displayAt(CGPoint point) const;

    // Where the cursor lands when sent to `point`: the point itself on a
    // display, else the nearest pixel of the nearest display.
    CGPoint clamp(CGPoint point) const;

private:
    struct Entry {
        int framebuffer;
        int width;
        int height;
        uint32_t modelNumber;
    };
    void arrange();

    std::vector<Entry> virtual_;  // by framebuffer
    std::vector<DisplayPlacement> displays_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's own picture: a frame reduced once, on the CPU, to no more
// than the view shows of it, so the texture upload and the drawing cost what
// the view's size costs and not what the display's does.
#pragma once

#include <cstdint>
#include <vector>

struct PreviewPicture {
    int32_t width = 0;
    int32_t height = 0;
    // Rows of `width` 32-bit pixels in the framebuffer's layout, packed.
    std::vector<uint32_t> pixels;

    // Takes a frame of width x height pixels with rows lineSize bytes apart,
    // reduced to fit within fitWidth x fitHeight with its aspect kept, as it
    // is when it already fits (never enlarged: the drawing does that).
    void take(const void* frame, int32_t width, int32_t height, int32_t lineSize,
              int32_t fitWidth, int32_t fitHeight);
};

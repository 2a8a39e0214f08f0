// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer drawn over a picture of the display: into a copy of the
// framebuffer's rows, or into the striped encoder's converted stripes, so
// that the pixel memory itself never holds it.
#pragma once

#include <cstdint>

#include "Array.h"

struct mtEncoder;

// The pointer as it shows on one picture. The image is the driver's cursor
// image: rows of `width` 32-bit words, alpha in the top byte and the colours
// premultiplied by it (0xAARRGGBB; in memory blue, green, red, alpha, the
// framebuffer's own order), as the X server and the compositor's cursor
// metadata hand it to the display system. `x`, `y` is where its top-left
// corner lies on the picture: the display system hands the driver the
// pointer's position less the image's hot spot, so the hot spot is already
// counted in and the driver keeps none.
struct CursorPicture {
    const uint32_t* pixels = nullptr;  // null: no pointer on this picture
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    uint64_t serial = 0;  // a new value for every new image

    bool shown() const { return pixels != nullptr; }
    // Whether pictures with either pointer look alike: no pointer on both,
    // or the same image in the same place.
    bool operator==(const CursorPicture& other) const
    {
        if (shown() != other.shown()) return false;
        return !shown() || (x == other.x && y == other.y && serial == other.serial);
    }
};

// The pointer over `width` x `height` pixels of rows `stride` bytes apart
// (blue, green, red, unused), clipped to them.
void DrawCursor(const CursorPicture& pointer, uint8_t* pixels, int width, int height, int stride);

// Between the encoder's Convert of `frame` and its EncConverted: the pixels
// under the pointer, from `frame`, with the pointer over them, converted
// again into the stripes. Only the pointer's rectangle (widened to even
// columns and rows) is read, copied and converted.
void DrawCursorConverted(const CursorPicture& pointer, mtEncoder& encoder, const uint8_t* frame, int stride,
                         int width, int height);

// The encoder's Enc (or, with `converted`, EncConverted of what Convert
// converted from `frame`) with the pointer drawn in: a frame without one is
// encoded straight from its rows.
void EncodeWithCursor(mtEncoder& encoder, const CursorPicture& pointer, unsigned char* frame, int stride, int width,
                      int height, bool converted, Array<Array<unsigned char> >& out, int& keyFrame);

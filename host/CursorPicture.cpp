// SPDX-License-Identifier: GPL-3.0-or-later
#include "CursorPicture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "VideoCoder.h"

namespace {

// Blends the pointer image over a picture, clipped to its edges. EncodeWithCursor chooses the
// path: an unconverted frame without a pointer goes straight to Enc; otherwise the frame is
// converted if it was not yet, DrawCursorConverted blends the pointer into a small copy of the
// pixels beneath it and converts that patch into the stripes, and EncConverted finishes. On this
// path the frame's own rows are only read here, whereas DrawCursor writes to the rows it is given.
struct Span {
    int first;
    int end;
    bool empty() const { return end <= first; }
};

Span Clip(int start, int length, int limit)
{
    // Start -5, length 32, limit 1920 gives 0 to 27; a range wholly outside ends at or before its
    // first, which empty() catches.
    return {std::max(start, 0), std::min(start + length, limit)};
}

// c + d x (255 - a) / 255, rounded; an image whose colours exceed its alpha
// (not premultiplied after all) saturates rather than wraps.
inline uint8_t Over(uint32_t c, uint32_t d, uint32_t inverseAlpha)
{
    // Divides by 255 with shifts: d = 200 and inverse alpha 127 give t = 25528, then (25528 + 99)
    // >> 8 = 100, for 99.6.
    const uint32_t t = d * inverseAlpha + 128;
    return uint8_t(std::min<uint32_t>(255, c + ((t + (t >> 8)) >> 8)));
}

} // namespace

void DrawCursor(const CursorPicture& pointer, uint8_t* pixels, int width, int height, int stride)
{
    if (!pointer.shown()) return;
    const Span columns = Clip(pointer.x, pointer.width, width);
    const Span rows = Clip(pointer.y, pointer.height, height);
    if (columns.empty() || rows.empty()) return;
    for (int y = rows.first; y < rows.end; ++y) {
        // Skips the clipped part of the image: at x = -5 each row starts from its sixth word.
        const uint32_t* source =
            pointer.pixels + size_t(y - pointer.y) * size_t(pointer.width) + size_t(columns.first - pointer.x);
        uint8_t* row = pixels + ptrdiff_t(y) * stride;
        for (int x = columns.first; x < columns.end; ++x) {
            const uint32_t s = *source++;
            const uint32_t alpha = s >> 24;
            // Only an all-zero word is skipped; zero alpha with colour bits still adds its colour
            // to the pixel.
            if (alpha == 0 && (s & 0xFFFFFFu) == 0) continue;
            uint8_t* p = row + 4 * x;
            const uint32_t inverse = 255 - alpha;
            p[0] = Over(s & 0xFF, p[0], inverse);
            p[1] = Over(s >> 8 & 0xFF, p[1], inverse);
            p[2] = Over(s >> 16 & 0xFF, p[2], inverse);
        }
    }
}

void DrawCursorConverted(const CursorPicture& pointer, mtEncoder& encoder, const uint8_t* frame, int stride,
                         int width, int height)
{
    if (!pointer.shown()) return;
    // The conversion takes pixels in pairs both ways; an odd last column or
    // row of the frame is left without the pointer.
    const int evenWidth = width & ~1;
    const int evenHeight = height & ~1;
    const Span columns = Clip(pointer.x, pointer.width, evenWidth);
    const Span rows = Clip(pointer.y, pointer.height, evenHeight);
    if (columns.empty() || rows.empty()) return;
    const int left = columns.first & ~1;
    const int top = rows.first & ~1;
    // Ends round up as starts round down: columns 5 to 9 become 4 to 10. The limit is even, so the
    // patch stays inside the frame.
    const int right = std::min(columns.end + 1, evenWidth) & ~1;
    const int bottom = std::min(rows.end + 1, evenHeight) & ~1;
    const int patchWidth = right - left;
    const int patchHeight = bottom - top;
    const int patchStride = patchWidth * 4;

    // Kept from frame to frame: at most 322 x 322 pixels of the largest image.
    static std::vector<uint8_t> patch;
    patch.resize(size_t(patchStride) * size_t(patchHeight));
    for (int y = 0; y < patchHeight; ++y)
        std::memcpy(patch.data() + size_t(y) * patchStride, frame + ptrdiff_t(top + y) * stride + 4 * left,
                    size_t(patchStride));
    // Moves the pointer into the patch's coordinates: x = 101 with left = 100 becomes 1, while a
    // negative x stays negative and DrawCursor clips it again.
    CursorPicture shifted = pointer;
    shifted.x -= left;
    shifted.y -= top;
    DrawCursor(shifted, patch.data(), patchWidth, patchHeight, patchStride);
    encoder.ConvertPatch(patch.data(), patchStride, left, top, patchWidth, patchHeight);
}

void EncodeWithCursor(mtEncoder& encoder, const CursorPicture& pointer, unsigned char* frame, int stride, int width,
                      int height, bool converted, Array<Array<unsigned char> >& out, int& keyFrame)
{
    // Once converted, even a frame without a pointer must finish through EncConverted;
    // DrawCursorConverted then returns at once.
    if (!pointer.shown() && !converted) {
        encoder.Enc(frame, stride, width, height, out, keyFrame);
        return;
    }
    if (!converted) encoder.Convert(frame, stride, width, height);
    DrawCursorConverted(pointer, encoder, frame, stride, width, height);
    encoder.EncConverted(out, keyFrame);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PreviewPicture.h"

#include <algorithm>
#include <cstring>

namespace {

// The mean of two pixels, each channel on its own, without unpacking them:
// the halves of two words are added with the low bits of each byte dropped
// first, so no byte carries into the next.
inline uint32_t Average(uint32_t a, uint32_t b)
{
    return (a & b) + (((a ^ b) & 0xFEFEFEFEu) >> 1);
}

} // namespace

void PreviewPicture::take(const void* frame, int32_t frameWidth, int32_t frameHeight,
                          int32_t lineSize, int32_t fitWidth, int32_t fitHeight)
{
    const auto* bytes = static_cast<const uint8_t*>(frame);
    const double scale = std::min({1.0, double(std::max(fitWidth, 1)) / frameWidth,
                                   double(std::max(fitHeight, 1)) / frameHeight});
    width = std::max(1, int32_t(frameWidth * scale + 0.5));
    height = std::max(1, int32_t(frameHeight * scale + 0.5));
    pixels.resize(size_t(width) * size_t(height));

    if (width == frameWidth && height == frameHeight) {
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(&pixels[size_t(y) * size_t(width)], bytes + size_t(y) * size_t(lineSize),
                        size_t(width) * 4);
        return;
    }
    // Each pixel is the mean of the two source pixels at its place in one
    // row: enough to keep text and edges from flickering at the reductions a
    // window preview takes, while reading no more rows than it shows.
    std::vector<int32_t> columns(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
        columns[size_t(x)] = int32_t(int64_t(x) * frameWidth / width);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = int32_t(int64_t(y) * frameHeight / height);
        const auto* row = reinterpret_cast<const uint32_t*>(bytes + size_t(sy) * size_t(lineSize));
        uint32_t* out = &pixels[size_t(y) * size_t(width)];
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = columns[size_t(x)];
            out[x] = Average(row[sx], row[std::min(sx + 1, frameWidth - 1)]);
        }
    }
}

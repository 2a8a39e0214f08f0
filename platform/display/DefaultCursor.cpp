// SPDX-License-Identifier: GPL-3.0-or-later
#include "DefaultCursor.h"

#include <string_view>

namespace {

// K black, W white, blank transparent.
constexpr std::string_view kArrow[] = {
    "K",
    "KK",
    "KWK",
    "KWWK",
    "KWWWK",
    "KWWWWK",
    "KWWWWWK",
    "KWWWWWWK",
    "KWWWWWWWK",
    "KWWWWWWWWK",
    "KWWWWWKKKKK",
    "KWWKWWK",
    "KWK KWWK",
    "KK  KWWK",
    "K    KWWK",
    "     KWWK",
    "      KWWK",
    "      KWWK",
    "       KK",
};
// Must be at least the longest row, here the 11 characters of "KWWWWWKKKKK", because MakeArrow
// indexes by row length without checking it against the width.
constexpr int kArrowWidth = 11;
constexpr int kArrowHeight = sizeof kArrow / sizeof kArrow[0];

SceneCursorImage MakeArrow()
{
    SceneCursorImage image{kArrowWidth, kArrowHeight, 0, 0, {}, 1};
    // Starts out fully transparent, so blanks and the missing ends of short rows need no writing.
    image.pixels.assign(static_cast<size_t>(kArrowWidth) * kArrowHeight, 0);
    // Pixels are stored row by row: the W in the third row, "KWK", is y 2 and x 1, so it lands at
    // 2 * 11 + 1 = 23.
    for (int y = 0; y < kArrowHeight; ++y)
        for (size_t x = 0; x < kArrow[y].size(); ++x)
            if (kArrow[y][x] != ' ')
                image.pixels[static_cast<size_t>(y) * kArrowWidth + x] = kArrow[y][x] == 'K' ? 0xFF000000u : 0xFFFFFFFFu;
    return image;
}

} // namespace

const SceneCursorImage& DefaultCursorImage()
{
    static const SceneCursorImage arrow = MakeArrow();
    return arrow;
}

IOFramebufferCursorImage FramebufferCursorImage(const SceneCursorImage& image)
{
    // Four bytes a pixel make 44 a row for the arrow. The pixels are borrowed, so `image` must
    // outlive the record.
    return {static_cast<UInt32>(image.width), static_cast<UInt32>(image.height), image.hotX, image.hotY,
            static_cast<UInt32>(image.width) * 4, image.pixels.data()};
}

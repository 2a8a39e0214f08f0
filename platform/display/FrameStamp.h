// SPDX-License-Identifier: GPL-3.0-or-later
// The frame number that every synthetic picture carries in its top-left
// corner, so a viewer or a benchmark can tell from the decoded pixels alone
// which frame it shows (latency and order, end to end).
//
// The stamp is a grid of 16 x 16 grey cells, black or white, aligned to the
// codec's macroblocks: an aligned flat block survives MPEG-4 coding at any
// quantiser, and grey stays grey whichever way a reader orders the colour
// bytes (the stream carries red and blue exchanged). Each cell row starts with
// a fixed black/white pair the reader calibrates its threshold on; 32 number
// bits follow, then a CRC-8 over them, so a picture without a stamp is refused.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr int kFrameStampCell = 16;
inline constexpr int kFrameStampColumns = 12;
inline constexpr int kFrameStampRows = 4;
inline constexpr int kFrameStampWidth = kFrameStampCell * kFrameStampColumns;  // 192
inline constexpr int kFrameStampHeight = kFrameStampCell * kFrameStampRows;    // 64

// Writes the stamp of `frameNumber` at (0, 0) of a picture of 32-bit pixels
// (blue, green, red, unused in memory), clipped to width x height.
void FrameStampWrite(uint8_t* pixels, int stride, int width, int height, uint32_t frameNumber);

// Reads the stamp back. `bytesPerPixel` is 4 for 32-bit pixels in either
// colour order (B,G,R,X or R,G,B,A: the colour bytes are the first three) or 1
// for an 8-bit luma plane. nullopt when the picture is too small, carries no
// stamp, or the stamp is damaged beyond certainty.
std::optional<uint32_t> FrameStampRead(const uint8_t* pixels, int stride, int width, int height,
                                       int bytesPerPixel = 4);

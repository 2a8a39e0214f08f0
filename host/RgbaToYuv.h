// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// RGBA pictures (bytes R, G, B, A) to planar YUV 4:2:0, bit for bit what the
// library's point scaler gives at equal sizes, five to seven times faster and
// with no copy of the rows first: luma of every pixel in limited-range
// BT.601, chroma from each horizontal pair of the odd row. Pictures of even
// width and height only, whose rows hold 4 x width readable bytes.
void RgbaToYuv420(const uint8_t* src, int srcLineSize, int width, int height,
                  uint8_t* const planes[3], const int lineSizes[3]);

// Whether the linked libswscale converts exactly as RgbaToYuv420 does,
// checked once on a probe picture; another build may round differently.
bool RgbaToYuv420MatchesScaler();

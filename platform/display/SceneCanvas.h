// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing primitives for the synthetic scenes: 32-bit pixels (blue, green,
// red, unused in memory, i.e. 0xXXRRGGBB as a word), clipped to the canvas.
#pragma once

#include <cstdint>
#include <string_view>

struct SceneRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    SceneRect clipped(int canvasWidth, int canvasHeight) const;
    bool operator==(const SceneRect&) const = default;
};

struct SceneCanvas {
    uint32_t* pixels;
    int width;
    int height;
    int pitch;  // pixels from one row to the next

    uint32_t* row(int y) const { return pixels + static_cast<size_t>(y) * pitch; }
};

constexpr uint32_t SceneRgb(int r, int g, int b)
{
    return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// (a x (256 - t) + b x t) / 256 per colour channel, t in 0..256; opaque.
inline uint32_t SceneMix(uint32_t a, uint32_t b, int t)
{
    const uint32_t s = static_cast<uint32_t>(256 - t);
    const uint32_t u = static_cast<uint32_t>(t);
    const uint32_t redBlue = ((a & 0xFF00FF) * s + (b & 0xFF00FF) * u) >> 8 & 0xFF00FF;
    const uint32_t green = ((a & 0xFF00) * s + (b & 0xFF00) * u) >> 8 & 0xFF00;
    return 0xFF000000u | redBlue | green;
}

void FillRect(const SceneCanvas& canvas, SceneRect rect, uint32_t colour);
void FillVerticalGradient(const SceneCanvas& canvas, SceneRect rect, uint32_t top, uint32_t bottom);
// Darkens by `amount`/256, for drop shadows.
void ShadeRect(const SceneCanvas& canvas, SceneRect rect, int amount);
// Copies `rect` from `source` to the same place in `canvas`; both the same size.
void CopyRect(const SceneCanvas& canvas, const SceneCanvas& source, SceneRect rect);

// A 5 x 7 pixel font of digits, capitals (lower case drawn as capitals), ':', '-', '.', ' '.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;
int TextWidth(std::string_view text, int scale);
void DrawText(const SceneCanvas& canvas, int x, int y, std::string_view text, int scale, uint32_t colour);

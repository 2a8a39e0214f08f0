// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPicture.h"

#include <cmath>
#include <cstdint>

namespace {

struct Bgr {
  uint8_t b, g, r;
};

// Saturated patches in both orders, so a red/blue mix-up cannot cancel out.
constexpr Bgr kPatches[] = {
    {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255},
    {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0},
};

Bgr PixelAt(int x, int y, int width, int height, int frame) {
  const int sx = x + 4 * frame;  // the scene scrolls 4 pixels a frame
  // Top band: colour patches 64 pixels wide.
  if (y < height / 6) return kPatches[(sx / 64) % 8];
  // A checkerboard of 16-pixel squares: edges in both directions.
  if (x >= width / 2 && y >= height / 2 && y < height * 3 / 4) {
    const bool light = ((sx / 16) + (y / 16)) % 2 == 0;
    return light ? Bgr{230, 230, 230} : Bgr{20, 20, 20};
  }
  // A filled circle that moves across the picture.
  const int cx = (width / 4 + 8 * frame) % width;
  const int cy = height * 2 / 3;
  const int radius = height / 8;
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < radius * radius) return {40, 200, 250};
  // Elsewhere smooth gradients, a different one in each colour.
  return {static_cast<uint8_t>(255 * y / height), static_cast<uint8_t>(255 * (x + y) / (width + height)),
          static_cast<uint8_t>(255 * (sx % width) / width)};
}

}  // namespace

void DrawTestPicture(unsigned char* dst, int width, int height, int lineSize, int frame) {
  for (int y = 0; y < height; ++y) {
    unsigned char* row = dst + static_cast<long>(y) * lineSize;
    for (int x = 0; x < width; ++x) {
      const Bgr p = PixelAt(x, y, width, height, frame);
      row[4 * x + 0] = p.b;
      row[4 * x + 1] = p.g;
      row[4 * x + 2] = p.r;
      row[4 * x + 3] = 0;
    }
  }
}

double Psnr(const unsigned char* a, int aLineSize, const unsigned char* b, int bLineSize,
            int width, int height) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* ra = a + static_cast<long>(y) * aLineSize;
    const unsigned char* rb = b + static_cast<long>(y) * bLineSize;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = ra[4 * x + c] - rb[4 * x + c];
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * width * height);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "CodecFixtures.h"
#include "CursorPicture.h"
#include "VideoCoder.h"

namespace {

// One framebuffer pixel (blue, green, red, unused) under one pointer pixel
// (premultiplied 0xAARRGGBB) and what the picture then shows, as 0xRRGGBB.
struct Blend {
  // Becomes the test's name, so it must be unique and made of letters and digits only.
  const char* what;
  uint32_t under;
  uint32_t pointer;
  uint32_t shown;
};

// Runs the blend on a picture of a single pixel, so that each case is plain arithmetic on three
// channels.
class PointerOver : public testing::TestWithParam<Blend> {};

TEST_P(PointerOver, OnePixelShowsThePremultipliedBlend) {
  const Blend& c = GetParam();
  // The lowest byte goes first: 0x20C040 is stored as 0x40, 0xC0, 0x20. The fourth byte gets a
  // value of its own, so that a write to it shows.
  uint8_t pixel[4] = {uint8_t(c.under), uint8_t(c.under >> 8), uint8_t(c.under >> 16), 0x5A};
  const uint32_t image[1] = {c.pointer};
  DrawCursor({image, 1, 1, 0, 0, 1}, pixel, 1, 1, 4);
  // Puts the stored bytes back into 0xRRGGBB order, the reverse of how the pixel was filled.
  EXPECT_EQ(uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0], c.shown);
  EXPECT_EQ(pixel[3], 0x5A) << "the unused byte is the framebuffer's";
}

// HalfWhite leaves 127/255 of what lies below: red 0x20 gives 128 + 16 = 0x90. In NotPremultiplied
// red would be 255 + 127 = 382 and stops at 255, green reaches exactly 255, and blue is 0 + 127 =
// 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Codec, PointerOver,
    testing::Values(Blend{"Transparent", 0x20C040, 0x00000000, 0x20C040},
                    Blend{"Opaque", 0x20C040, 0xFFFF00FF, 0xFF00FF},
                    // 0x80 + channel x 127 / 255, rounded.
                    Blend{"HalfWhite", 0x20C040, 0x80808080, 0x90E0A0},
                    // Colours above their alpha saturate rather than wrap.
                    Blend{"NotPremultiplied", 0xFFFFFF, 0x80FF8000, 0xFFFF7F}),
    [](const testing::TestParamInfo<Blend>& info) { return std::string(info.param.what); });

// A pointer, its place and the frame under it.
struct Placement {
  const char* what;
  int width;
  int height;
  // The pointer's left column in the frame. It may be negative or beyond the right edge, as y may
  // be for the rows.
  int x;
  int y;
  // Side of the square pointer image in pixels.
  int size;
};

// Each pixel of the pointer its own alpha and colour, premultiplied.
std::vector<uint32_t> PointerImage(int size) {
  std::vector<uint32_t> pixels(size_t(size) * size);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // 37 is odd, so any 256 pixels in a row take every alpha once, from transparent to opaque.
    // Each colour is a fraction of at most 1 of the alpha, which keeps the image premultiplied:
    // pixel 1 has alpha 37, red 18, green 9 and blue 6.
    const uint32_t alpha = (i * 37) % 256;
    pixels[i] = alpha << 24 | (alpha * (i % 3) / 2) << 16 | (alpha * (i % 5) / 4) << 8 | (alpha * (i % 7) / 6);
  }
  return pixels;
}

// Compares the YUV pictures inside both encoders, stripe by stripe, and names the first row that
// differs, or returns "" when all are equal. Only the picture's width is compared, because the
// bytes that pad a line carry no picture.
std::string FirstDifference(mtEncoder& a, mtEncoder& b, int height) {
  for (int s = 0; s < 2; ++s) {
    const AVFrame* pa = a.encoders[s].ctx->yuvFrame;
    const AVFrame* pb = b.encoders[s].ctx->yuvFrame;
    // The bottom stripe takes the rows the top one leaves, so the two together cover the height
    // exactly.
    const int rows = s == 0 ? TopStripeHeight(height) : height - TopStripeHeight(height);
    for (int p = 0; p < 3; ++p) {
      // The two chroma planes have half the rows and half the width of luma.
      for (int r = 0; r < (p == 0 ? rows : rows / 2); ++r) {
        if (memcmp(pa->data[p] + r * pa->linesize[p], pb->data[p] + r * pb->linesize[p],
                   p == 0 ? pa->width : pa->width / 2) != 0) {
          return "stripe " + std::to_string(s) + " plane " + std::to_string(p) + " row " + std::to_string(r);
        }
      }
    }
  }
  return "";
}

// Each case compares two ways to the same stripes: patching the pointer into converted planes, and
// converting a frame that already holds it.
class PointerIntoStripes : public testing::TestWithParam<Placement> {};

// Only the pointer's rectangle is converted again, and the stripes then hold
// what converting the whole frame with the pointer drawn in gives.
TEST_P(PointerIntoStripes, AreTheFrameWithThePointerConverted) {
  const Placement& c = GetParam();
  Frame frame = Frame::Framebuffer(c.width, c.height, 3);
  const std::vector<uint32_t> image = PointerImage(c.size);
  const CursorPicture pointer{image.data(), c.size, c.size, c.x, c.y, 1};

  mtEncoder patched;
  // The clean frame has to be converted first, since the patch replaces only the part of these
  // planes that the pointer touches.
  patched.Convert(frame.bytes.data(), frame.lineSize, c.width, c.height);
  const std::vector<unsigned char> before = frame.bytes;
  DrawCursorConverted(pointer, patched, frame.bytes.data(), frame.lineSize, c.width, c.height);
  EXPECT_EQ(frame.bytes, before) << "the frame itself holds no pointer";

  // Copied from the frame without the pointer. Were the pointer already in it, its translucent
  // pixels would be blended twice.
  Frame drawn = frame;
  DrawCursor(pointer, drawn.bytes.data(), c.width, c.height, drawn.lineSize);
  mtEncoder whole;
  whole.Convert(drawn.bytes.data(), drawn.lineSize, c.width, c.height);
  EXPECT_EQ(FirstDifference(patched, whole, c.height), "");
}

// Odd places make the pointer's edge cut through the 2 x 2 pixel blocks that share a chroma
// sample, so pixels beside the pointer count too. Partly off the top left 19 x 17 pixels remain
// visible, off the bottom right 11 x 9. At x = 1440 the pointer starts just past the last column,
// and nothing may change.
INSTANTIATE_TEST_SUITE_P(Codec, PointerIntoStripes,
                         testing::Values(Placement{"AcrossTheSeamAtOddPlaces", 1920, 1080, 951, 527, 24},
                                         Placement{"PartlyOffTheTopLeft", 1920, 1080, -5, -7, 24},
                                         Placement{"PartlyOffTheBottomRight", 1920, 1080, 1909, 1071, 24},
                                         Placement{"LargestInTheBottomStripe", 1440, 900, 601, 555, 320},
                                         Placement{"WhollyOffThePicture", 1440, 900, 1440, 20, 24}),
                         [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.what); });

}  // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "RgbaToYuv.h"

namespace {

struct Planes {
  AVFrame* frame = av_frame_alloc();
  Planes(int width, int height) {
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 32);
  }
  ~Planes() { av_frame_free(&frame); }
};

// The encoder's reference path: the scaler of the codec context on the
// picture's rows.
void Scale(const std::vector<uint8_t>& src, int lineSize, int width, int height, Planes& out) {
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* const planes[4] = {src.data(), nullptr, nullptr, nullptr};
  const int lineSizes[4] = {lineSize, 0, 0, 0};
  sws_scale(scaler, planes, lineSizes, 0, height, out.frame->data, out.frame->linesize);
  sws_freeContext(scaler);
}

// The first differing row, as "plane p row r", or "" when all are equal.
std::string FirstDifference(const Planes& a, const Planes& b, int width, int height) {
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? height : height / 2;
    const int bytes = p == 0 ? width : width / 2;
    for (int r = 0; r < rows; ++r) {
      if (memcmp(a.frame->data[p] + r * a.frame->linesize[p], b.frame->data[p] + r * b.frame->linesize[p],
                 bytes) != 0) {
        return "plane " + std::to_string(p) + " row " + std::to_string(r);
      }
    }
  }
  return "";
}

TEST(RgbaToYuv420, TheLinkedScalerConvertsTheSameWay) {
  // Without it every frame takes the slow path; the tests below say where.
  EXPECT_TRUE(RgbaToYuv420MatchesScaler());
}

// Widths around the 16-pixel step and the host's stripe sizes; rows padded
// as the framebuffer's are.
TEST(RgbaToYuv420, SameAsTheScalerOnNoise) {
  const struct {
    int width, height;
  } sizes[] = {{2, 2},     {14, 4},    {16, 2},    {18, 6},     {34, 8},    {1080, 720},
               {1136, 320}, {1440, 452}, {1920, 540}, {3840, 1080}};
  std::mt19937 random(11);
  for (const auto& s : sizes) {
    const int lineSize = s.width * 4 + 32;
    std::vector<uint8_t> src(static_cast<size_t>(lineSize) * s.height);
    for (uint8_t& b : src) b = uint8_t(random());
    Planes ours(s.width, s.height), theirs(s.width, s.height);
    Scale(src, lineSize, s.width, s.height, theirs);
    RgbaToYuv420(src.data(), lineSize, s.width, s.height, ours.frame->data, ours.frame->linesize);
    EXPECT_EQ(FirstDifference(ours, theirs, s.width, s.height), "") << s.width << " x " << s.height;
  }
}

// Every colour once: luma of all of them, chroma of pairs that differ in red.
TEST(RgbaToYuv420, SameAsTheScalerForEveryColour) {
  constexpr int kSide = 4096;
  std::vector<uint8_t> src(static_cast<size_t>(kSide) * kSide * 4);
  for (uint32_t c = 0; c < kSide * kSide; ++c) {
    uint8_t* p = &src[size_t(c) * 4];
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
    p[3] = uint8_t(c * 37);
  }
  Planes ours(kSide, kSide), theirs(kSide, kSide);
  Scale(src, kSide * 4, kSide, kSide, theirs);
  RgbaToYuv420(src.data(), kSide * 4, kSide, kSide, ours.frame->data, ours.frame->linesize);
  EXPECT_EQ(FirstDifference(ours, theirs, kSide, kSide), "");
}

}  // namespace

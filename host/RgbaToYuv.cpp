// SPDX-License-Identifier: GPL-3.0-or-later
#include "RgbaToYuv.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SKERVALIN_HAVE_AVX2 1
#endif

#include <cstddef>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// The scaler's coefficients, 15 fractional bits.
constexpr int kRY = 8414, kGY = 16519, kBY = 3208;
constexpr int kRU = -4865, kGU = -9528, kBU = 14392;
constexpr int kRV = 14392, kGV = -12061, kBV = -2332;
// 16 and 128 with the scaler's two roundings folded into one: its
// intermediate picture has 6 more bits than the output.
constexpr int kYRound = (16 << 15) + (1 << 14) + (1 << 8);
constexpr int kCRound = (128 << 16) + (1 << 15) + (1 << 9);

inline uint8_t Luma(const uint8_t* p) {
  return uint8_t((kRY * p[0] + kGY * p[1] + kBY * p[2] + kYRound) >> 15);
}

// Pixels from `from` to the end of one row; u and v are null on rows that
// give no chroma. Every sum stays positive, so no clipping is needed.
void RowScalar(const uint8_t* src, int from, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  for (int x = from; x < width; x += 2) {
    const uint8_t* p = src + 4 * x;
    y[x] = Luma(p);
    y[x + 1] = Luma(p + 4);
    if (u == nullptr) continue;
    const int r = p[0] + p[4], g = p[1] + p[5], b = p[2] + p[6];
    u[x / 2] = uint8_t((kRU * r + kGU * g + kBU * b + kCRound) >> 16);
    v[x / 2] = uint8_t((kRV * r + kGV * g + kBV * b + kCRound) >> 16);
  }
}

void RowPortable(const uint8_t* src, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  RowScalar(src, 0, width, y, u, v);
}

#ifdef SKERVALIN_HAVE_AVX2
constexpr int32_t Pair(int low, int high) {
  return int32_t((uint32_t(uint16_t(high)) << 16) | uint16_t(low));
}

// One dot product per pixel: (R, B) and (G, A) as 16-bit pairs against
// (cr, cb) and (cg, 0).
__attribute__((target("avx2"))) inline __m256i Dot(__m256i rb, __m256i ga, __m256i crb,
                                                   __m256i cga) {
  return _mm256_add_epi32(_mm256_madd_epi16(rb, crb), _mm256_madd_epi16(ga, cga));
}

// 16 pixels a step, the rest as RowScalar does them.
__attribute__((target("avx2"))) void RowAvx2(const uint8_t* src, int width, uint8_t* y, uint8_t* u,
                                             uint8_t* v) {
  const __m256i bytes02 = _mm256_set1_epi32(0x00FF00FF);
  const __m256i yRB = _mm256_set1_epi32(Pair(kRY, kBY)), yGA = _mm256_set1_epi32(Pair(kGY, 0));
  const __m256i uRB = _mm256_set1_epi32(Pair(kRU, kBU)), uGA = _mm256_set1_epi32(Pair(kGU, 0));
  const __m256i vRB = _mm256_set1_epi32(Pair(kRV, kBV)), vGA = _mm256_set1_epi32(Pair(kGV, 0));
  const __m256i yRound = _mm256_set1_epi32(kYRound), cRound = _mm256_set1_epi32(kCRound);
  // hadd works within 128-bit halves; this puts its pair sums back in order.
  const __m256i pairOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    const __m256i rbA = _mm256_and_si256(a, bytes02);
    const __m256i gaA = _mm256_and_si256(_mm256_srli_epi32(a, 8), bytes02);
    const __m256i rbB = _mm256_and_si256(b, bytes02);
    const __m256i gaB = _mm256_and_si256(_mm256_srli_epi32(b, 8), bytes02);

    const __m256i yA = _mm256_srli_epi32(_mm256_add_epi32(Dot(rbA, gaA, yRB, yGA), yRound), 15);
    const __m256i yB = _mm256_srli_epi32(_mm256_add_epi32(Dot(rbB, gaB, yRB, yGA), yRound), 15);
    const __m256i y16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(yA, yB), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(y16), _mm256_extracti128_si256(y16, 1)));
    if (u == nullptr) continue;

    // Chroma is linear in the pair's sum: add the two pixels' dot products.
    const __m256i uSum = _mm256_permutevar8x32_epi32(
        _mm256_hadd_epi32(Dot(rbA, gaA, uRB, uGA), Dot(rbB, gaB, uRB, uGA)), pairOrder);
    const __m256i vSum = _mm256_permutevar8x32_epi32(
        _mm256_hadd_epi32(Dot(rbA, gaA, vRB, vGA), Dot(rbB, gaB, vRB, vGA)), pairOrder);
    const __m256i u32 = _mm256_srli_epi32(_mm256_add_epi32(uSum, cRound), 16);
    const __m256i v32 = _mm256_srli_epi32(_mm256_add_epi32(vSum, cRound), 16);
    const __m128i uv = _mm_packus_epi16(
        _mm_packs_epi32(_mm256_castsi256_si128(u32), _mm256_extracti128_si256(u32, 1)),
        _mm_packs_epi32(_mm256_castsi256_si128(v32), _mm256_extracti128_si256(v32, 1)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), _mm_unpackhi_epi64(uv, uv));
  }
  RowScalar(src, x, width, y, u, v);
}

#endif

using RowFunction = void (*)(const uint8_t*, int, uint8_t*, uint8_t*, uint8_t*);

RowFunction PickRow() {
#ifdef SKERVALIN_HAVE_AVX2
  if (__builtin_cpu_supports("avx2")) return RowAvx2;
#endif
  return RowPortable;
}

// Converts `src` both ways and compares the planes.
bool SameAsScaler(const uint8_t* src, int width, int height) {
  AVFrame* ours = av_frame_alloc();
  AVFrame* theirs = av_frame_alloc();
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height,
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  bool same = ours != nullptr && theirs != nullptr && scaler != nullptr;
  for (AVFrame* f : {ours, theirs}) {
    if (!same) break;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    same = av_frame_get_buffer(f, 32) >= 0;
  }
  if (same) {
    const uint8_t* const srcPlanes[4] = {src, nullptr, nullptr, nullptr};
    const int srcLineSizes[4] = {4 * width, 0, 0, 0};
    sws_scale(scaler, srcPlanes, srcLineSizes, 0, height, theirs->data, theirs->linesize);
    RgbaToYuv420(src, 4 * width, width, height, ours->data, ours->linesize);
    for (int plane = 0; plane < 3 && same; ++plane) {
      const int rows = plane == 0 ? height : height / 2;
      const int bytes = plane == 0 ? width : width / 2;
      for (int r = 0; r < rows && same; ++r) {
        same = memcmp(ours->data[plane] + static_cast<ptrdiff_t>(r) * ours->linesize[plane],
                      theirs->data[plane] + static_cast<ptrdiff_t>(r) * theirs->linesize[plane],
                      bytes) == 0;
      }
    }
  }
  sws_freeContext(scaler);
  av_frame_free(&ours);
  av_frame_free(&theirs);
  return same;
}

}  // namespace

void RgbaToYuv420(const uint8_t* src, int srcLineSize, int width, int height,
                  uint8_t* const planes[3], const int lineSizes[3]) {
  static const RowFunction row = PickRow();
  for (int r = 0; r < height; ++r) {
    const bool chroma = (r & 1) == 1;
    uint8_t* u = chroma ? planes[1] + static_cast<ptrdiff_t>(r / 2) * lineSizes[1] : nullptr;
    uint8_t* v = chroma ? planes[2] + static_cast<ptrdiff_t>(r / 2) * lineSizes[2] : nullptr;
    row(src + static_cast<ptrdiff_t>(r) * srcLineSize, width,
        planes[0] + static_cast<ptrdiff_t>(r) * lineSizes[0], u, v);
  }
}

bool RgbaToYuv420MatchesScaler() {
  static const bool matches = [] {
    // Wide enough for the vector loop and a tail on both sides, pseudo-random
    // so that every rounding path is met; the extremes in the first row.
    constexpr int kWidth = 56, kHeight = 6;
    std::vector<uint8_t> probe(4 * kWidth * kHeight);
    uint32_t state = 12345;
    for (uint8_t& byte : probe) {
      state = state * 1664525u + 1013904223u;
      byte = uint8_t(state >> 24);
    }
    for (int i = 0; i < 16; ++i) probe[i] = (i & 4) ? 255 : 0;
    return SameAsScaler(probe.data(), kWidth, kHeight);
  }();
  return matches;
}

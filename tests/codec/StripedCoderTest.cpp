// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CodecFixtures.h"
#include "VideoCoder.h"

namespace {

TEST(StripeSplit, TopIsFourTimesAnEighthBottomTakesTheRest) {
  const struct {
    int height, top, bottom;
  } cases[] = {{2160, 1080, 1080}, {1440, 720, 720}, {1080, 540, 540}, {1081, 540, 541},
               {900, 448, 452},    {768, 384, 384},  {15, 4, 11},      {8, 4, 4},
               {7, 0, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(TopStripeHeight(c.height), c.top) << c.height;
    EXPECT_EQ(c.height - TopStripeHeight(c.height), c.bottom) << c.height;
  }
}

struct Size {
  int width, height, lineSize;
};

// Encodes frames with the striped encoder and decodes them three ways: with
// the striped decoder, and stripe by stripe with two plain decoders.
class RoundTrip : public testing::TestWithParam<Size> {};

TEST_P(RoundTrip, StripesComeBackInPlaceAndInFramebufferOrder) {
  const Size s = GetParam();
  mtEncoder enc;
  mtDecoder dec;
  VideoDecoder topRef, bottomRef;
  const int top = TopStripeHeight(s.height);
  const int bottom = s.height - top;
  const int refLine = s.width * 4;
  std::vector<unsigned char> dst(static_cast<size_t>(s.lineSize) * s.height, 0x5A);
  std::vector<unsigned char> topPicture(static_cast<size_t>(refLine) * top);
  std::vector<unsigned char> bottomPicture(static_cast<size_t>(refLine) * bottom);
  Array<Array<unsigned char> > packets;

  for (int i = 0; i < 3; ++i) {
    Frame frame(s.width, s.height, s.lineSize, i);
    int key = -1;
    enc.Enc(frame.bytes.data(), s.lineSize, s.width, s.height, packets, key);
    ASSERT_EQ(enc.topHeight, top);
    ASSERT_EQ(packets.length, 2);
    dec.Dec(packets, s.width, s.height, dst.data(), s.lineSize);
    ASSERT_TRUE(topRef.Dec(packets.data[0], s.width, top, topPicture.data(), refLine));
    ASSERT_TRUE(bottomRef.Dec(packets.data[1], s.width, bottom, bottomPicture.data(), refLine));

    for (int r = 0; r < s.height; ++r) {
      const unsigned char* want = r < top ? topPicture.data() + static_cast<size_t>(r) * refLine
                                          : bottomPicture.data() + static_cast<size_t>(r - top) * refLine;
      const unsigned char* got = dst.data() + static_cast<size_t>(r) * s.lineSize;
      ASSERT_EQ(memcmp(got, want, refLine), 0) << "frame " << i << " row " << r;
      ASSERT_TRUE(std::all_of(got + refLine, got + s.lineSize, [](unsigned char b) { return b == 0x5A; }))
          << "row padding written, row " << r;
    }
    EXPECT_GT(Psnr(frame.bytes.data(), s.lineSize, dst.data(), s.lineSize, s.width, s.height), 32)
        << "frame " << i;
  }

  // Saturated patches in the top band: blue, green and red bytes each come
  // back in their own place.
  Frame last(s.width, s.height, s.lineSize, 2);
  for (int patch : {0, 1, 2, 5}) {
    const int x = 64 * patch + 32 - 8;  // the scene has scrolled 8 pixels
    const int y = s.height / 12;
    const unsigned char* want = last.pixel(x, y);
    const unsigned char* got = dst.data() + static_cast<size_t>(y) * s.lineSize + 4 * x;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 12) << "patch " << patch << " byte " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(Codec, RoundTrip,
                         testing::Values(Size{1920, 1080, 1920 * 4 + 32}, Size{1440, 900, 1440 * 4 + 32},
                                         Size{1001, 777, 1001 * 4}),
                         [](const testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Framebuffer bytes are read as R, G, B, A: the stream carries red and blue
// exchanged, which is what viewers expect.
TEST(StripedStream, CarriesRedAndBlueExchanged) {
  const int w = 256, h = 64, line = w * 4;
  std::vector<unsigned char> picture(line * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = picture.data() + y * line + 4 * x;
      const bool framebufferBlue = x < w / 2;
      p[0] = framebufferBlue ? 255 : 0;
      p[1] = 0;
      p[2] = framebufferBlue ? 0 : 255;
      p[3] = 0;
    }
  }
  mtEncoder enc;
  mtDecoder dec;
  Array<Array<unsigned char> > packets;
  int key = 0;
  enc.Enc(picture.data(), line, w, h, packets, key);
  dec.Dec(packets, w, h, nullptr, 0);
  Array<unsigned char> yuv;
  dec.GetYUV(yuv);

  // Chroma of the left (framebuffer blue, read as red) and right halves.
  const unsigned char* cbRow = yuv.data + 8 * (2 * w) + w;
  const unsigned char* crRow = yuv.data + (h / 2 + 8) * (2 * w) + w;
  EXPECT_GT(crRow[w / 8], 200);
  EXPECT_LT(cbRow[w / 8], 128);
  EXPECT_GT(cbRow[3 * w / 8], 200);
  EXPECT_LT(crRow[3 * w / 8], 128);
}

class StripedEncoder : public testing::Test {
 protected:
  int Encode(int width, int height, int index) {
    Frame frame = Frame::Framebuffer(width, height, index);
    int key = -1;
    enc.Enc(frame.bytes.data(), frame.lineSize, width, height, packets, key);
    return key;
  }
  const AVCodecContext& Context(int stripe) { return *enc.encoders[stripe].ctx->codecCtx; }

  mtEncoder enc;
  Array<Array<unsigned char> > packets;
};

TEST_F(StripedEncoder, StartsOpenAt128AndAtTheStartOfItsGroup) {
  EXPECT_EQ(Context(0).width, 128);
  EXPECT_EQ(Context(1).height, 128);
  EXPECT_FALSE(enc.busy.busy());
  EXPECT_EQ(enc.getGopDis(), 0.0f);
}

TEST_F(StripedEncoder, KeyFlagAndGroupPositionOver61Frames) {
  for (int k = 1; k <= 61; ++k) {
    const int key = Encode(1920, 1080, k);
    const bool expectKey = (k - 1) % 30 == 0;
    EXPECT_EQ(key, expectKey ? 1 : 0) << "call " << k;
    EXPECT_FLOAT_EQ(enc.getGopDis(), static_cast<float>(k % 30) / 30) << "call " << k;
    // The flag must agree with what the library actually coded, in both stripes.
    EXPECT_EQ(VopType(packets.data[0]), expectKey ? 'I' : 'P') << "call " << k;
    EXPECT_EQ(VopType(packets.data[1]), expectKey ? 'I' : 'P') << "call " << k;
    if (k == 1) {
      EXPECT_EQ(Context(0).width, 1920);
      EXPECT_EQ(Context(0).height, 540);
      EXPECT_EQ(Context(1).height, 540);
    }
  }
}

// The worker sleeps until a job is posted: over idle stretches its wait does
// not return at all, and each frame wakes it exactly once.
TEST(StripedCoders, WorkersWakeOncePerFrameAndNeverWithoutWork) {
  mtEncoder enc;
  mtDecoder dec;
  Array<Array<unsigned char> > packets;
  const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  idle();
  EXPECT_EQ(enc.busy.workerWakeups(), 0u);
  EXPECT_EQ(dec.busy.workerWakeups(), 0u);

  Frame frame = Frame::Framebuffer(320, 240, 0);
  std::vector<unsigned char> picture(static_cast<size_t>(320) * 4 * 240);
  for (int k = 1; k <= 5; ++k) {
    int key = 0;
    enc.Enc(frame.bytes.data(), frame.lineSize, 320, 240, packets, key);
    dec.Dec(packets, 320, 240, picture.data(), 320 * 4);
    EXPECT_FALSE(enc.busy.busy());
    EXPECT_FALSE(dec.busy.busy());
    idle();
    EXPECT_EQ(enc.busy.workerWakeups(), static_cast<uint64_t>(k));
    EXPECT_EQ(dec.busy.workerWakeups(), static_cast<uint64_t>(k));
  }
}

TEST_F(StripedEncoder, NewSizeRestartsBothStripes) {
  for (int k = 0; k < 5; ++k) Encode(1920, 1080, k);
  EXPECT_EQ(Encode(1440, 900, 5), 1);
  EXPECT_FLOAT_EQ(enc.getGopDis(), 1.0f / 30);
  EXPECT_EQ(Context(0).height, 448);
  EXPECT_EQ(Context(1).height, 452);
  EXPECT_EQ(VopType(packets.data[1]), 'I');
  EXPECT_EQ(Encode(1440, 900, 6), 0);
}

TEST_F(StripedEncoder, ExtraRowRebuildsOnlyTheBottomStripe) {
  for (int k = 0; k < 5; ++k) Encode(1920, 1080, k);

  EXPECT_EQ(Encode(1920, 1081, 5), 0);  // the flag follows the top stripe
  // Frame counters: the top stream goes on, the bottom one starts again.
  EXPECT_EQ(enc.encoders[0].ctx->yuvFrame->pts, 6);
  EXPECT_EQ(enc.encoders[1].ctx->yuvFrame->pts, 1);
  EXPECT_EQ(Context(1).height, 541);
  EXPECT_FLOAT_EQ(enc.getGopDis(), 6.0f / 30);
  EXPECT_EQ(VopType(packets.data[0]), 'P');
  EXPECT_EQ(VopType(packets.data[1]), 'I');
}

// A group started mid-way (a viewer joins): the frame converted before it is
// coded on its own in both stripes, with the flag, whole enough for a
// decoder that has seen nothing else; the groups then run on from it. Both
// stripes start, also when only the bottom one was rebuilt before.
TEST_F(StripedEncoder, GroupsStartedAfterConvertCodeTheConvertedFrameAsAKeyFrame) {
  const int w = 640, h = 480;
  for (int k = 0; k < 7; ++k) Encode(w, h, k);
  Encode(w, h + 1, 7);  // the bottom stripe's counter starts again, the top's goes on
  Frame frame = Frame::Framebuffer(w, h + 1, 8);
  enc.Convert(frame.bytes.data(), frame.lineSize, w, h + 1);
  enc.StartGroups();
  int key = -1;
  enc.EncConverted(packets, key);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(VopType(packets.data[0]), 'I');
  EXPECT_EQ(VopType(packets.data[1]), 'I');
  EXPECT_FLOAT_EQ(enc.getGopDis(), 1.0f / 30);

  mtDecoder fresh;
  std::vector<unsigned char> picture(frame.bytes.size());
  fresh.Dec(packets, w, h + 1, picture.data(), frame.lineSize);
  EXPECT_GT(Psnr(frame.bytes.data(), frame.lineSize, picture.data(), frame.lineSize, w, h + 1), 32);

  for (int k = 1; k <= 30; ++k) {
    const int keyNow = Encode(w, h + 1, 8 + k);
    const bool expectKey = k == 30;
    EXPECT_EQ(keyNow, expectKey ? 1 : 0) << "frame " << k << " of the new group";
    EXPECT_EQ(VopType(packets.data[0]), expectKey ? 'I' : 'P') << "frame " << k;
    EXPECT_EQ(VopType(packets.data[1]), expectKey ? 'I' : 'P') << "frame " << k;
  }
}

// Each entry holds exactly what a plain encoder makes of its stripe: the top
// from the first row, the bottom from row topHeight, whatever `out` held.
TEST_F(StripedEncoder, PacketsAreExactlyTheStripesEncodings) {
  const int w = 1440, h = 900;
  VideoEncoder topRef, bottomRef;
  packets.resize(5);
  packets.length = 5;
  const unsigned char stale[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  packets.data[0].append(stale, 10);
  packets.data[0].resize(1 << 20);  // longer than any packet of this test

  for (int i = 0; i < 3; ++i) {
    Frame frame = Frame::Framebuffer(w, h, i);
    int key = 0, refKey = 0;
    enc.Enc(frame.bytes.data(), frame.lineSize, w, h, packets, key);
    Array<unsigned char> topWant, bottomWant;
    topRef.Enc(frame.bytes.data(), frame.lineSize, w, 448, topWant, refKey);
    bottomRef.Enc(frame.row(448), frame.lineSize, w, 452, bottomWant, refKey);

    ASSERT_EQ(packets.length, 2);
    EXPECT_EQ(enc.bottomSrc, frame.row(448));
    EXPECT_EQ(Bytes(packets.data[0]), Bytes(topWant)) << "frame " << i;
    EXPECT_EQ(Bytes(packets.data[1]), Bytes(bottomWant)) << "frame " << i;
  }
}

// Convert reads a frame once for both the change test and the stripes: its
// checksum is the whole frame's, row padding included, on either conversion
// path, and EncConverted then codes exactly what Enc codes.
struct ConvertCase {
  const char* label;
  int width;
  int height;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.label; }

class ConvertThenEncode : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertThenEncode, ChecksumsTheWholeFrameAndCodesWhatEncCodes) {
  const ConvertCase c = GetParam();
  mtEncoder converting, whole;
  Array<Array<unsigned char> > got, want;
  for (int i = 0; i < 3; ++i) {
    Frame frame = Frame::Framebuffer(c.width, c.height, i);
    // The padding after the first row and after the last one.
    frame.bytes[static_cast<size_t>(frame.lineSize) - 1] = static_cast<unsigned char>(11 * i + 1);
    frame.bytes.back() = static_cast<unsigned char>(13 * i + 2);

    const uint32_t checksum = converting.Convert(frame.bytes.data(), frame.lineSize, c.width, c.height);
    EXPECT_EQ(checksum, adler32(0, frame.bytes.data(), static_cast<uInt>(frame.bytes.size()))) << "frame " << i;
    int key = -1, wantKey = -1;
    converting.EncConverted(got, key);
    whole.Enc(frame.bytes.data(), frame.lineSize, c.width, c.height, want, wantKey);
    EXPECT_EQ(key, wantKey) << "frame " << i;
    ASSERT_EQ(got.length, 2);
    EXPECT_EQ(Bytes(got.data[0]), Bytes(want.data[0])) << "frame " << i;
    EXPECT_EQ(Bytes(got.data[1]), Bytes(want.data[1])) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Codec, ConvertThenEncode, testing::Values(
    ConvertCase{"FullHd", 1920, 1080},
    // Stripes of 448 and 452 rows: the last rows are fewer than a chunk.
    ConvertCase{"StripesEndingMidChunk", 1440, 900},
    // An odd bottom stripe goes through the copy and the scaler.
    ConvertCase{"OddBottomStripe", 640, 481},
    ConvertCase{"OddWidth", 321, 240}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.label); });

class StripedDecoder : public testing::Test {
 protected:
  // Encodes frame `index` into `packets`.
  void Encode(int width, int height, int index) {
    Frame frame = Frame::Framebuffer(width, height, index);
    int key = 0;
    enc.Enc(frame.bytes.data(), frame.lineSize, width, height, packets, key);
  }

  mtEncoder enc;
  mtDecoder dec;
  Array<Array<unsigned char> > packets;
};

// Luma on the left, Cb above Cr on the right, each stripe's rows from its
// own decoder; the rest of the buffer keeps its bytes.
TEST_F(StripedDecoder, GetYUVJoinsBothStripesInto2WByH) {
  for (const Size s : {Size{1920, 1080, 0}, Size{1001, 777, 0}}) {
    const int w = s.width, h = s.height, top = TopStripeHeight(h);
    Encode(w, h, 0);
    dec.Dec(packets, w, h, nullptr, 0);

    Array<unsigned char> out;
    out.resize(2 * w * h);
    memset(out.data, 0xC3, 2 * w * h);
    dec.GetYUV(out);
    ASSERT_EQ(out.length, 2 * w * h);

    Array<unsigned char*> planes[2];
    Array<int> lines[2];
    dec.decoders[0].GetYUV(planes[0], lines[0]);
    dec.decoders[1].GetYUV(planes[1], lines[1]);
    auto source = [&](int plane, int row, int stripeRows) {
      const int s = row < stripeRows ? 0 : 1;
      const int r = s == 0 ? row : row - stripeRows;
      return planes[s].data[plane] + static_cast<size_t>(r) * lines[s].data[plane];
    };
    for (int r = 0; r < h; ++r) {
      const unsigned char* row = out.data + static_cast<size_t>(r) * 2 * w;
      ASSERT_EQ(memcmp(row, source(0, r, top), w), 0) << w << " luma row " << r;
      const int chromaPlane = r < h / 2 ? 1 : 2;
      const int chromaRow = r < h / 2 ? r : r - h / 2;
      const bool hasChroma = chromaRow < h / 2;
      if (hasChroma) {
        ASSERT_EQ(memcmp(row + w, source(chromaPlane, chromaRow, top / 2), w / 2), 0)
            << w << " chroma plane " << chromaPlane << " row " << chromaRow;
      }
      const unsigned char* untouched = row + w + (hasChroma ? w / 2 : 0);
      ASSERT_TRUE(std::all_of(untouched, row + 2 * w, [](unsigned char b) { return b == 0xC3; }))
          << w << " row " << r;
    }
    if (w == 1920) {
      EXPECT_EQ(out.length, 4147200);
    }
  }
}

TEST_F(StripedDecoder, FailedStripeLeavesItsRowsAndGetYUVUntouched) {
  const int w = 320, h = 240, line = w * 4, top = TopStripeHeight(h);
  Encode(w, h, 0);
  packets.data[0].clear();  // the top stripe gives no picture

  std::vector<unsigned char> dst(line * h, 0x5A);
  dec.Dec(packets, w, h, dst.data(), line);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + top * line, [](unsigned char b) { return b == 0x5A; }));
  EXPECT_FALSE(std::all_of(dst.begin() + top * line, dst.end(), [](unsigned char b) { return b == 0x5A; }));

  Array<unsigned char> out;
  out.resize(2 * w * h);
  memset(out.data, 0xC3, 2 * w * h);
  dec.GetYUV(out);
  EXPECT_EQ(out.length, 2 * w * h);
  EXPECT_TRUE(std::all_of(out.data, out.data + out.length, [](unsigned char b) { return b == 0xC3; }));
}

TEST_F(StripedDecoder, FrameWithoutTwoPacketsIsRefused) {
  const int w = 320, h = 240, line = w * 4;
  Encode(w, h, 0);
  packets.length = 1;
  std::vector<unsigned char> dst(line * h, 0x5A);
  testing::internal::CaptureStderr();
  dec.Dec(packets, w, h, dst.data(), line);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error while decoding frame \n");
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](unsigned char b) { return b == 0x5A; }));
}

}  // namespace

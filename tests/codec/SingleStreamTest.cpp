// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CodecFixtures.h"
#include "VideoCoder.h"

namespace {

// One stream to set up and the bit rate expected of it, which is six bits for each pixel: 128 x
// 128 x 6 = 98304.
struct ContextCase {
  int isDecoder;
  int width;
  int height;
  int64_t bitRate;
};

// Opens one context per case and reads the settings back from the codec and from both frames, for
// encoder and decoder alike.
class ContextParameters : public testing::TestWithParam<ContextCase> {};

TEST_P(ContextParameters, MatchTheStreamConfiguration) {
  const ContextCase& c = GetParam();
  SContex ctx;
  // The role must be set before UpdateContext, which opens the codec for it.
  ctx.isDecoder = c.isDecoder;
  ctx.UpdateContext(c.width, c.height);
  ASSERT_NE(ctx.codecCtx, nullptr);
  // Valid only until DeleteEncContext below, which releases the codec context it refers to.
  const AVCodecContext& cc = *ctx.codecCtx;
  EXPECT_EQ(cc.codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(av_codec_is_decoder(cc.codec) != 0, c.isDecoder == 1);
  EXPECT_EQ(cc.width, c.width);
  EXPECT_EQ(cc.height, c.height);
  EXPECT_EQ(cc.bit_rate, c.bitRate);
  EXPECT_EQ(cc.time_base.num, 1);
  EXPECT_EQ(cc.time_base.den, 25);
  EXPECT_EQ(cc.gop_size, 30);
  EXPECT_EQ(cc.pix_fmt, AV_PIX_FMT_YUV420P);
  // Asked for 2; the low-delay decoder drops its frame threads, and mpeg4
  // decoding has no others.
  EXPECT_EQ(cc.thread_count, c.isDecoder ? 1 : 2);
  EXPECT_EQ(cc.max_b_frames, 0);
  // Low delay is asked of the decoder only, so that it hands out a picture without waiting for
  // later packets.
  EXPECT_EQ((cc.flags & AV_CODEC_FLAG_LOW_DELAY) != 0, c.isDecoder == 1);

  EXPECT_EQ(ctx.yuvFrame->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(ctx.yuvFrame->pts, 0);
  EXPECT_EQ(ctx.rgbaFrame->format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(ctx.rgbaFrame->width, c.width);
  EXPECT_EQ(ctx.rgbaFrame->height, c.height);
  EXPECT_GE(ctx.rgbaFrame->linesize[0], 4 * c.width);
  // Lines are padded to a multiple of 32 bytes: the 1001-pixel case has 4004 bytes of pixels and
  // so needs a line of at least 4032.
  EXPECT_EQ(ctx.rgbaFrame->linesize[0] % 32, 0);
  EXPECT_NE(ctx.toYuv, nullptr);
  EXPECT_NE(ctx.toRgba, nullptr);

  ctx.DeleteEncContext();
  // The pointer is cleared as well as the context released, so the null shows that no codec is
  // open.
  EXPECT_EQ(ctx.codecCtx, nullptr);
}

// The 1001 x 389 decoder covers odd sizes, where width and height cannot be halved evenly for
// chroma.
INSTANTIATE_TEST_SUITE_P(Codec, ContextParameters,
                         testing::Values(ContextCase{0, 128, 128, 98304},
                                         ContextCase{1, 128, 128, 98304},
                                         ContextCase{0, 1920, 540, 6220800},
                                         ContextCase{1, 1001, 389, 1001 * 389 * 6}),
                         [](const testing::TestParamInfo<ContextCase>& info) {
                           const ContextCase& c = info.param;
                           return std::string(c.isDecoder ? "Decoder" : "Encoder") +
                                  std::to_string(c.width) + "x" + std::to_string(c.height);
                         });

// The frame's pts counts the pictures encoded since the context was opened. Three frames bring it
// to 3, and the new height makes a new stream that starts again at 0.
TEST(SContex, RebuildAtNewSizeRestartsFrameCounter) {
  VideoEncoder enc;
  Frame frame(64, 48, 64 * 4);
  Array<unsigned char> out;
  int key = -1;
  for (int i = 0; i < 3; ++i) enc.Enc(frame.bytes.data(), frame.lineSize, 64, 48, out, key);
  EXPECT_EQ(enc.ctx->yuvFrame->pts, 3);
  enc.ctx->UpdateContext(64, 32);
  EXPECT_EQ(enc.ctx->yuvFrame->pts, 0);
  EXPECT_EQ(enc.ctx->codecCtx->height, 32);
}

// The picture's rows are 416 bytes for a width of 100. Rows the fast
// converter cannot read in place (shorter than the pixels, or an odd height)
// go through that picture: only the shorter of both row lengths is copied,
// never past a source row.
TEST(VideoEncoder, CopiesTheShorterOfBothRowLengths) {
  // 392 bytes are two pixels short of the 400 that a width of 100 needs. 480 bytes are enough, but
  // 15 rows are an odd height.
  const struct {
    int lineSize, height;
  } cases[] = {{392, 16}, {480, 15}};
  for (const auto& c : cases) {
    VideoEncoder enc;
    // Opening the context at the final size creates the picture before Enc runs, so that it can be
    // marked. Enc at another size would rebuild it and lose the marks.
    enc.ctx->UpdateContext(100, c.height);
    AVFrame* rgba = enc.ctx->rgbaFrame;
    const int pictureLine = rgba->linesize[0];
    ASSERT_EQ(pictureLine, 416);
    // Marks the whole picture, padding included, so that bytes the copy did not touch can be told
    // from copied ones.
    for (int r = 0; r < c.height; ++r) memset(rgba->data[0] + r * pictureLine, 0xEE, pictureLine);

    std::vector<unsigned char> src(static_cast<size_t>(c.lineSize) * c.height);
    // The pattern changes along a row and from row to row, so a row copied from the wrong place
    // does not match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + i / 400);
    Array<unsigned char> out;
    int key = 0;
    enc.Enc(src.data(), c.lineSize, 100, c.height, out, key);

    // With 392 source bytes all 392 are copied and the last 24 of the 416 keep their mark. With
    // 480 the copy stops at 416 and no marked byte is left.
    const int copied = std::min(c.lineSize, pictureLine);
    for (int r = 0; r < c.height; ++r) {
      const unsigned char* row = rgba->data[0] + r * pictureLine;
      ASSERT_EQ(memcmp(row, src.data() + r * c.lineSize, copied), 0) << c.lineSize << " row " << r;
      for (int i = copied; i < pictureLine; ++i) ASSERT_EQ(row[i], 0xEE) << c.lineSize << " row " << r;
    }
  }
}

// Rows read in place: what lies between the end of one row's pixels and the
// next row is never part of the picture.
TEST(VideoEncoder, PaddingBetweenRowsChangesNothing) {
  Frame packed(100, 16, 400, 1);
  Frame padded(100, 16, 480, 1);
  // Fills the 80 bytes after each row's 400 bytes of pixels with a value that differs from row to
  // row, from 1 up to 196.
  for (int r = 0; r < 16; ++r) memset(padded.row(r) + 400, r * 13 + 1, 80);
  // Two fresh encoders, so that both packets are the first of their stream and can be compared
  // byte for byte.
  VideoEncoder a, b;
  Array<unsigned char> outA, outB;
  int key = 0;
  a.Enc(packed.bytes.data(), 400, 100, 16, outA, key);
  b.Enc(padded.bytes.data(), 480, 100, 16, outB, key);
  // Two empty packets would be equal too, so the comparison counts only once there is output.
  EXPECT_GT(outA.length, 0);
  EXPECT_EQ(Bytes(outA), Bytes(outB));
}

// A copy into a block that ends at the packet's last byte: the decoder must
// not read past it (an address-sanitizer build shows it).
Array<unsigned char> ExactCopy(const Array<unsigned char>& packet) {
  // Appending to an empty array allocates exactly the packet's length, which leaves no spare bytes
  // behind it.
  Array<unsigned char> copy;
  copy.append(packet.data, packet.length);
  return copy;
}

// Holds one encoder and one decoder for a whole test. Packets must be decoded in the order they
// were encoded, since a later one may be predicted from the pictures before it.
class SingleStream : public testing::Test {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;

  // Encodes frame `index` of the test picture.
  Array<unsigned char> Encode(int index) {
    Frame frame(kWidth, kHeight, kWidth * 4, index);
    Array<unsigned char> out;
    int key = 0;
    encoder.Enc(frame.bytes.data(), frame.lineSize, kWidth, kHeight, out, key);
    return ExactCopy(out);
  }

  VideoEncoder encoder;
  VideoDecoder decoder;
};

TEST_F(SingleStream, EveryPacketGivesItsPictureAtOnce) {
  std::vector<unsigned char> dst(kWidth * 4 * kHeight);
  for (int i = 0; i < 4; ++i) {
    Array<unsigned char> packet = Encode(i);
    ASSERT_GT(packet.length, 0);
    // Stops the test on failure, because the following packets may build on this picture.
    ASSERT_TRUE(decoder.Dec(packet, kWidth, kHeight, dst.data(), kWidth * 4)) << "packet " << i;
    // Drawn again from the same index, as Encode keeps no copy of its source. The codec is lossy,
    // so the pictures are compared by signal-to-noise ratio and not byte for byte.
    Frame original(kWidth, kHeight, kWidth * 4, i);
    EXPECT_GT(Psnr(original.bytes.data(), kWidth * 4, dst.data(), kWidth * 4, kWidth, kHeight), 28)
        << "packet " << i;
  }
}

// Without a destination Dec still reports success and leaves the picture in the decoder's own YUV
// frame.
TEST_F(SingleStream, NullDestinationKeepsPictureForGetYUV) {
  Array<unsigned char> packet = Encode(0);
  ASSERT_TRUE(decoder.Dec(packet, kWidth, kHeight, nullptr, 0));

  Array<unsigned char*> planes;
  Array<int> lineSizes;
  // The second call reuses the filled arrays and must replace their entries: the lengths stay 3
  // and do not grow to 6.
  for (int call = 0; call < 2; ++call) {
    decoder.GetYUV(planes, lineSizes);
    ASSERT_EQ(planes.length, 3);
    ASSERT_EQ(lineSizes.length, 3);
    const AVFrame* yuv = decoder.ctx->yuvFrame;
    for (int i = 0; i < 3; ++i) {
      // GetYUV hands out pointers into the decoder's frame and not copies, so they must not be
      // freed and hold only as long as that frame does.
      EXPECT_EQ(planes.data[i], yuv->data[i]);
      EXPECT_EQ(lineSizes.data[i], yuv->linesize[i]);
    }
    // A line may be longer than the picture is wide, so readers have to step by the line size.
    EXPECT_GE(lineSizes.data[0], kWidth);
    EXPECT_GE(lineSizes.data[1], kWidth / 2);
    EXPECT_EQ(lineSizes.data[1], lineSizes.data[2]);
  }
}

// A packet that gives no picture leaves the destination alone and GetYUV
// without planes, and the stream still decodes afterwards.
struct BadPacket {
  const char* name;
  // A function, so that the packet is built when its test runs and not while the cases are being
  // registered.
  Array<unsigned char> (*make)();
  // True when Dec must also print its decoding error. False leaves stderr unchecked.
  bool reported;
};

Array<unsigned char> EmptyPacket() { return {}; }

Array<unsigned char> Noise() {
  Array<unsigned char> a;
  // Neighbouring bytes differ by 37, so two zeros never follow each other and the start code 00 00
  // 01 cannot occur. The same bytes come out on every run.
  for (int i = 0; i < 300; ++i) a.push(static_cast<unsigned char>(i * 37 + 11));
  return a;
}

// A well-formed key frame of another size than the stream was set up for.
Array<unsigned char> OtherSize() {
  VideoEncoder enc;
  Frame frame(64, 48, 64 * 4);
  Array<unsigned char> out;
  int key = 0;
  enc.Enc(frame.bytes.data(), frame.lineSize, 64, 48, out, key);
  return ExactCopy(out);
}

class RefusedPackets : public testing::TestWithParam<BadPacket> {};

TEST_P(RefusedPackets, GiveNoPictureAndLeaveTheStreamUsable) {
  const int w = 160, h = 120;
  VideoDecoder decoder;
  // The fill value makes any write to the destination visible.
  std::vector<unsigned char> dst(w * 4 * h, 0x5A);

  Array<unsigned char> bad = GetParam().make();
  // Captures stderr around this one Dec call only, so that messages from the good packet later do
  // not mix in.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(decoder.Dec(bad, w, h, dst.data(), w * 4));
  const std::string err = testing::internal::GetCapturedStderr();
  if (GetParam().reported) {
    EXPECT_NE(err.find("Error while decoding frame \n"), std::string::npos) << err;
  }
  // Every byte must still hold the fill value, so not even part of a picture may be written.
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0x5A), static_cast<long>(dst.size()));
  Array<unsigned char*> planes;
  Array<int> lineSizes;
  decoder.GetYUV(planes, lineSizes);
  // The planes array must have an entry even when there is no picture, and its null is how a
  // caller can tell.
  EXPECT_EQ(planes.data[0], nullptr);

  // A new encoder starts with a key frame, so the decoder needs no earlier picture to recover. It
  // is the same decoder that refused the bad packet.
  VideoEncoder enc;
  Frame frame(w, h, w * 4);
  Array<unsigned char> good;
  int key = 0;
  enc.Enc(frame.bytes.data(), frame.lineSize, w, h, good, key);
  EXPECT_TRUE(decoder.Dec(good, w, h, dst.data(), w * 4));
  EXPECT_GT(Psnr(frame.bytes.data(), w * 4, dst.data(), w * 4, w, h), 28);
}

// OtherSize is the case that must be reported: its packet is valid, but for 64 x 48 and not for
// 160 x 120.
INSTANTIATE_TEST_SUITE_P(Codec, RefusedPackets,
                         testing::Values(BadPacket{"Empty", EmptyPacket, false},
                                         BadPacket{"Noise", Noise, false},
                                         BadPacket{"OtherSize", OtherSize, true}),
                         [](const testing::TestParamInfo<BadPacket>& info) { return info.param.name; });

}  // namespace

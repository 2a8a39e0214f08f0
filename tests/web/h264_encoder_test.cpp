// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers' H.264: decoded back with the library's own decoder, each
// picture is one access unit in Annex B form, key frames come when asked
// for and carry their parameter sets, and the colours are what the
// framebuffer held, tagged as the conversion made them.
#include "H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Picture {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> bytes;
};

// A picture of one colour in the framebuffer's layout (blue, green, red, unused).
Picture Filled(int width, int height, uint8_t red, uint8_t green, uint8_t blue)
{
    Picture picture {width, height, width * 4 + 32, {}};
    picture.bytes.assign(size_t(picture.stride) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &picture.bytes[size_t(y) * size_t(picture.stride) + size_t(x) * 4];
            pixel[0] = blue;
            pixel[1] = green;
            pixel[2] = red;
        }
    return picture;
}

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const QByteArray& unit)
{
    std::vector<int> types;
    const auto* bytes = reinterpret_cast<const uint8_t*>(unit.constData());
    for (qsizetype i = 0; i + 3 < unit.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) types.push_back(bytes[i + 3] & 0x1f);
    return types;
}

class Decoder {
public:
    Decoder()
        : context_(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))),
          frame_(av_frame_alloc()),
          packet_(av_packet_alloc())
    {
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        EXPECT_EQ(avcodec_open2(context_.get(), nullptr, nullptr), 0);
    }

    // The picture of one access unit, null when none came out at once.
    AVFrame* decode(const QByteArray& unit)
    {
        av_packet_unref(packet_.get());
        EXPECT_EQ(av_new_packet(packet_.get(), int(unit.size())), 0);
        std::copy(unit.begin(), unit.end(), packet_->data);
        if (avcodec_send_packet(context_.get(), packet_.get()) < 0) return nullptr;
        return avcodec_receive_frame(context_.get(), frame_.get()) == 0 ? frame_.get() : nullptr;
    }

private:
    struct ContextFree {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FrameFree {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct PacketFree {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    std::unique_ptr<AVCodecContext, ContextFree> context_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

TEST(H264Encoder, EachPictureIsOneAccessUnitAndKeyFramesComeWhenAskedFor)
{
    H264Encoder encoder;
    Decoder decoder;
    Picture grey = Filled(320, 240, 128, 128, 128);
    H264Encoder::Unit unit;
    // pictures 0..5: the first is a key frame (a new encoder), then the 4th asked for.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        grey.bytes[size_t(i) * 4] ^= 0xff;  // a change
        ASSERT_TRUE(encoder.encode(grey.bytes.data(), grey.stride, grey.width, grey.height, i == 3, unit));
        EXPECT_TRUE(unit.bytes.startsWith(QByteArray("\0\0\0\1", 4)) || unit.bytes.startsWith(QByteArray("\0\0\1", 3)));
        const bool key = i == 0 || i == 3;
        EXPECT_EQ(unit.key, key);
        const std::vector<int> types = NalTypes(unit.bytes);
        // A key frame: parameter sets (7, 8) before an IDR slice (5).
        if (key) {
            EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end());
            EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end());
            EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end());
        } else {
            EXPECT_EQ(std::find(types.begin(), types.end(), 5), types.end());
        }
        AVFrame* picture = decoder.decode(unit.bytes);
        ASSERT_NE(picture, nullptr) << "one picture out for each in, at once";
        EXPECT_EQ(picture->width, 320);
        EXPECT_EQ(picture->height, 240);
    }
    EXPECT_TRUE(encoder.isOpen());
    encoder.close();
    EXPECT_FALSE(encoder.isOpen());
    ASSERT_TRUE(encoder.encode(grey.bytes.data(), grey.stride, grey.width, grey.height, false, unit));
    EXPECT_TRUE(unit.key) << "opened afresh, it starts with a key frame";
}

TEST(H264Encoder, ASizeChangeStartsAfreshWithAKeyFrameAndOddSizesAreRefused)
{
    H264Encoder encoder;
    H264Encoder::Unit unit;
    Picture small = Filled(64, 48, 0, 0, 0);
    Picture large = Filled(128, 96, 0, 0, 0);
    ASSERT_TRUE(encoder.encode(small.bytes.data(), small.stride, 64, 48, false, unit));
    ASSERT_TRUE(encoder.encode(small.bytes.data(), small.stride, 64, 48, false, unit));
    EXPECT_FALSE(unit.key);
    ASSERT_TRUE(encoder.encode(large.bytes.data(), large.stride, 128, 96, false, unit));
    EXPECT_TRUE(unit.key);
    EXPECT_EQ(encoder.width(), 128);
    Decoder decoder;
    AVFrame* picture = decoder.decode(unit.bytes);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 128);
    EXPECT_FALSE(encoder.encode(large.bytes.data(), large.stride, 127, 96, false, unit));
}

// BT.601 limited range: what the browser's decoder is told, and what the
// planes hold, for pure colours.
TEST(H264Encoder, ColoursAreBt601LimitedRangeAndTaggedSo)
{
    struct Case {
        const char* name;
        uint8_t red, green, blue;
        int y, u, v;
    };
    const Case cases[] = {
        {"red", 255, 0, 0, 81, 90, 240},
        {"green", 0, 255, 0, 145, 54, 34},
        {"blue", 0, 0, 255, 41, 240, 110},
        {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        H264Encoder encoder;
        Decoder decoder;
        Picture picture = Filled(64, 64, c.red, c.green, c.blue);
        H264Encoder::Unit unit;
        ASSERT_TRUE(encoder.encode(picture.bytes.data(), picture.stride, 64, 64, false, unit));
        AVFrame* decoded = decoder.decode(unit.bytes);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->color_range, AVCOL_RANGE_MPEG);
        EXPECT_EQ(decoded->colorspace, AVCOL_SPC_SMPTE170M);
        EXPECT_EQ(decoded->color_primaries, AVCOL_PRI_SMPTE170M);
        EXPECT_NEAR(decoded->data[0][32 * decoded->linesize[0] + 32], c.y, 3);
        EXPECT_NEAR(decoded->data[1][16 * decoded->linesize[1] + 16], c.u, 3);
        EXPECT_NEAR(decoded->data[2][16 * decoded->linesize[2] + 16], c.v, 3);
    }
}

} // namespace

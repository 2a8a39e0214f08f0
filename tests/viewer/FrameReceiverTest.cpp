// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameReceiver.h"

#include "FrameStamp.h"
#include "HostStream.h"

#include <gtest/gtest.h>

#include <QColor>

#include <string>

namespace {

using Kind = FrameReceiver::Kind;

double PicturePsnr(HostPicture& source, const QImage& picture, int firstRow, int rows)
{
    return Psnr(source.bytes.data() + size_t(firstRow) * source.lineSize, source.lineSize,
                picture.constBits() + size_t(firstRow) * picture.bytesPerLine(), int(picture.bytesPerLine()),
                source.width, rows);
}

Kind Deliver(FrameReceiver& receiver, const HostFrame& frame)
{
    EXPECT_EQ(receiver.header(frame.header).kind, Kind::HeaderAccepted);
    return receiver.sample(frame.data).kind;
}

struct Size {
    int width, height;
};

class Decoding : public testing::TestWithParam<Size> {};

// What the host's frame loop sends comes out as the picture it encoded, the
// bottom stripe placed at the top stripe's height.
TEST_P(Decoding, FramePairsBecomeTheHostsPicture)
{
    const Size s = GetParam();
    const int top = TopStripeHeight(s.height);
    HostStream host;
    FrameReceiver receiver;
    for (int i = 0; i < 3; ++i) {
        HostPicture source(s.width, s.height, i);
        const HostFrame frame = host.encode(source);
        ASSERT_EQ(Deliver(receiver, frame), Kind::Frame) << "frame " << i;
        const QImage& picture = receiver.picture();
        ASSERT_EQ(picture.size(), QSize(s.width, s.height));
        ASSERT_EQ(picture.format(), QImage::Format_RGB32);
        EXPECT_GT(PicturePsnr(source, picture, 0, s.height), 30) << "frame " << i;
        // The rows on both sides of the join, on their own.
        EXPECT_GT(PicturePsnr(source, picture, top - 8, 16), 28) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Viewer, Decoding, testing::Values(Size{320, 240}, Size{1440, 900}, Size{1001, 777}),
                         [](const testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The framebuffer holds blue, green, red; so must the picture, read as colours.
TEST(Decoding, ColoursComeBackTheRightWayRound)
{
    HostPicture source(256, 128);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const QColor c = colours[x / 64];
            unsigned char* p = source.pixel(x, y);
            p[0] = static_cast<unsigned char>(c.blue());
            p[1] = static_cast<unsigned char>(c.green());
            p[2] = static_cast<unsigned char>(c.red());
            p[3] = 0;
        }
    HostStream host;
    FrameReceiver receiver;
    ASSERT_EQ(Deliver(receiver, host.encode(source)), Kind::Frame);
    for (int i = 0; i < 4; ++i)
        for (const int y : {20, 100}) {  // one point in each stripe
            const QColor got = receiver.picture().pixelColor(64 * i + 32, y);
            EXPECT_NEAR(got.red(), colours[i].red(), 10) << i << " at row " << y;
            EXPECT_NEAR(got.green(), colours[i].green(), 10) << i << " at row " << y;
            EXPECT_NEAR(got.blue(), colours[i].blue(), 10) << i << " at row " << y;
        }
}

TEST(Decoding, ReadsTheFrameNumberOfAStampedPicture)
{
    HostStream host;
    FrameReceiver receiver;
    HostPicture plain(320, 240);
    ASSERT_EQ(Deliver(receiver, host.encode(plain)), Kind::Frame);
    EXPECT_FALSE(receiver.sample(std::nullopt).stamp);

    for (const uint32_t number : {41u, 42u, 7000000u}) {
        HostPicture source(320, 240, int(number));
        FrameStampWrite(source.bytes.data(), source.lineSize, source.width, source.height, number);
        const HostFrame frame = host.encode(source);
        receiver.header(frame.header);
        const FrameReceiver::Outcome outcome = receiver.sample(frame.data);
        ASSERT_EQ(outcome.kind, Kind::Frame);
        EXPECT_EQ(outcome.stamp, number);
        EXPECT_EQ(outcome.bytes, size_t(frame.data.size()));
        EXPECT_GE(outcome.decodeSeconds, 0);
    }
}

// A 101 is a frame only with a payload and directly after a good 102.
class Pairing : public testing::Test {
protected:
    FrameReceiver receiver;
    HostStream host;
    HostFrame first = host.encode(320, 240, 0);
    HostFrame second = host.encode(320, 240, 1);
};

TEST_F(Pairing, AbsentPayloadOrNoHeaderIsAGreetingReply)
{
    EXPECT_EQ(receiver.sample(std::nullopt).kind, Kind::GreetingReply);
    EXPECT_EQ(receiver.sample(first.data).kind, Kind::GreetingReply);
    EXPECT_TRUE(receiver.picture().isNull());

    // A reply between a header and its data leaves the header waiting.
    ASSERT_EQ(receiver.header(first.header).kind, Kind::HeaderAccepted);
    EXPECT_EQ(receiver.sample(std::nullopt).kind, Kind::GreetingReply);
    EXPECT_EQ(receiver.sample(first.data).kind, Kind::Frame);
    // The header is used up by its data.
    EXPECT_EQ(receiver.sample(second.data).kind, Kind::GreetingReply);
}

TEST_F(Pairing, DataOfARefusedHeaderIsRefusedWithIt)
{
    const FrameReceiver::Outcome header = receiver.header(QByteArray("320,7,1,30,10"));
    EXPECT_EQ(header.kind, Kind::Rejected);
    EXPECT_EQ(header.error, FrameError::HeightOutOfRange);
    const FrameReceiver::Outcome data = receiver.sample(first.data);
    EXPECT_EQ(data.kind, Kind::Rejected);
    EXPECT_EQ(data.error, FrameError::HeightOutOfRange);
    EXPECT_EQ(receiver.header(std::nullopt).error, FrameError::NotFiveIntegers);
    // The next pair is read as usual.
    EXPECT_EQ(Deliver(receiver, first), Kind::Frame);
}

TEST_F(Pairing, ANewerHeaderReplacesOneStillWaiting)
{
    receiver.header(QByteArray("640,480,1,30,5"));
    EXPECT_EQ(Deliver(receiver, first), Kind::Frame);
    EXPECT_EQ(receiver.picture().size(), QSize(320, 240));
}

TEST_F(Pairing, TopLengthMustSplitThePayload)
{
    const struct {
        QByteArray header;
        FrameError error;
    } cases[] = {
        {"320,240,1,30," + QByteArray::number(first.data.size() + 1), FrameError::TopLengthBeyondPayload},
        {"320,240,1,30," + QByteArray::number(first.data.size()), FrameError::EmptyStripe},
        {"320,240,1,30,0", FrameError::EmptyStripe},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(receiver.header(c.header).kind, Kind::HeaderAccepted);
        const FrameReceiver::Outcome outcome = receiver.sample(first.data);
        EXPECT_EQ(outcome.kind, Kind::Rejected) << c.header.constData();
        EXPECT_EQ(outcome.error, c.error) << c.header.constData();
    }
    EXPECT_TRUE(receiver.picture().isNull());
}

// Until a key frame a stream cannot be decoded; its frames are skipped, not
// reported as errors. A new size, or a new connection, starts over.
TEST(KeyFrames, DecodingStartsAtAKeyFrame)
{
    HostStream host;
    std::vector<HostFrame> frames;
    for (int i = 0; i < 32; ++i)
        frames.push_back(host.encode(320, 240, i));
    ASSERT_EQ(frames[0].keyFrame, 1);
    ASSERT_EQ(frames[30].keyFrame, 1);

    FrameReceiver receiver;
    EXPECT_EQ(Deliver(receiver, frames[5]), Kind::Skipped);
    EXPECT_EQ(Deliver(receiver, frames[29]), Kind::Skipped);
    EXPECT_TRUE(receiver.picture().isNull());
    EXPECT_EQ(Deliver(receiver, frames[30]), Kind::Frame);
    EXPECT_EQ(Deliver(receiver, frames[31]), Kind::Frame);

    receiver.restart();
    EXPECT_EQ(Deliver(receiver, frames[1]), Kind::Skipped);
    EXPECT_EQ(Deliver(receiver, frames[0]), Kind::Frame);
}

TEST(KeyFrames, ANewSizeWaitsForItsKeyFrameUnlessOnlyTheBottomStripeChanged)
{
    HostStream host;
    FrameReceiver receiver;
    ASSERT_EQ(Deliver(receiver, host.encode(640, 480, 0)), Kind::Frame);

    // A header that announces a new width before the key frame of that size.
    HostFrame late = host.encode(640, 480, 1);
    late.header.replace(0, 3, "800");
    EXPECT_EQ(Deliver(receiver, late), Kind::Skipped);
    EXPECT_EQ(Deliver(receiver, host.encode(800, 600, 2)), Kind::Frame);
    EXPECT_EQ(receiver.picture().size(), QSize(800, 600));

    // 600 to 601 rows keeps the top stripe (300 rows) and its stream going;
    // only the bottom encoder starts again, with a key frame of its own.
    const HostFrame extraRow = host.encode(800, 601, 3);
    ASSERT_EQ(extraRow.keyFrame, 0);
    EXPECT_EQ(Deliver(receiver, extraRow), Kind::Frame);
    EXPECT_EQ(receiver.picture().size(), QSize(800, 601));
}

// Frame data that is not what the header says must not take the viewer down.
TEST(Hostile, GarbageAndMismatchedFramesAreDecodeErrorsAndTheStreamRecovers)
{
    HostStream host;
    FrameReceiver receiver;
    const HostFrame good = host.encode(320, 240, 0);

    QByteArray noise(4000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) >> 3);
    const QByteArray headers[] = {"320,240,1,30,2000", "1920,1080,1,30,2000"};
    for (const QByteArray& header : headers) {
        ASSERT_EQ(receiver.header(header).kind, Kind::HeaderAccepted);
        EXPECT_EQ(receiver.sample(noise).kind, Kind::DecodeError) << header.constData();
    }
    EXPECT_EQ(Deliver(receiver, good), Kind::Frame);
}

// The library takes the size from the packets; the pictures must still be
// converted at the size the header announced, or not at all.
TEST(Hostile, PacketsOfAnotherSizeThanAnnouncedAreRefusedAndTheNextFrameDecodes)
{
    HostStream host;
    const HostFrame good = host.encode(320, 240, 0);
    HostFrame mismatched = good;
    mismatched.header.replace(0, 7, "640,480");

    FrameReceiver fresh;
    EXPECT_EQ(Deliver(fresh, mismatched), Kind::DecodeError);
    EXPECT_EQ(Deliver(fresh, good), Kind::Frame);

    FrameReceiver going;
    EXPECT_EQ(Deliver(going, good), Kind::Frame);
    EXPECT_EQ(Deliver(going, mismatched), Kind::DecodeError);
    EXPECT_EQ(Deliver(going, good), Kind::Frame);
    EXPECT_EQ(going.picture().size(), QSize(320, 240));
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureChecks.h"

#include "qt_test_support.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <QColor>

namespace {

struct ChannelMeans {
    double red = 0, green = 0, blue = 0;
};

ChannelMeans MeansOfPicture(const QImage& picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    ChannelMeans means;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            means.red += qRed(row[x]);
            means.green += qGreen(row[x]);
            means.blue += qBlue(row[x]);
        }
    }
    const double pixels = double(rgb.width()) * rgb.height();
    return {means.red / pixels, means.green / pixels, means.blue / pixels};
}

ChannelMeans MeansOfFrame(const std::vector<uint8_t>& frame, int width, int height, int stride)
{
    ChannelMeans means;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = frame.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            means.blue += row[x * 4];
            means.green += row[x * 4 + 1];
            means.red += row[x * 4 + 2];
        }
    }
    const double pixels = double(width) * height;
    return {means.red / pixels, means.green / pixels, means.blue / pixels};
}

} // namespace

void ExpectPictureMatchesTheDisplay(ViewerProgram& viewer, int width, int height, const char* scene)
{
    // A frame the host read while the display was drawing it may carry no
    // readable number; the next one will.
    std::optional<Snapshot> shot;
    for (int attempt = 0; attempt < 5 && !(shot && shot->stamp); ++attempt) {
        if (attempt > 0)
            RunEventsFor(100);
        shot = viewer.snapshot();
    }
    ASSERT_TRUE(shot) << viewer.events();
    ASSERT_EQ(shot->picture.width(), width);
    ASSERT_EQ(shot->picture.height(), height);
    ASSERT_TRUE(shot->stamp) << "the picture carries no readable frame number";

    const int stride = width * 4 + 32;
    const std::vector<uint8_t> drawn = ReferenceFrame(scene, width, height, *shot->stamp);
    const int top = TopStripeHeight(height);
    const struct {
        const char* what;
        Rows rows;
    } regions[] = {
        {"whole picture", {0, height}},
        {"top stripe", {0, top}},
        {"bottom stripe", {top, height - top}},
        {"rows across the seam", {top - 16, 32}},
    };
    for (const auto& region : regions) {
        EXPECT_GE(PictureRowsPsnr(shot->picture, drawn, stride, region.rows), kMinimumPsnr)
            << region.what << " of frame " << *shot->stamp;
    }

    // Red and blue each the right way round, not just close on average.
    const ChannelMeans shown = MeansOfPicture(shot->picture);
    const ChannelMeans expected = MeansOfFrame(drawn, width, height, stride);
    EXPECT_NEAR(shown.red, expected.red, 3.0);
    EXPECT_NEAR(shown.green, expected.green, 3.0);
    EXPECT_NEAR(shown.blue, expected.blue, 3.0);
}

void ExpectFramesInOrder(const std::vector<FrameLine>& frames, double stampedShare)
{
    size_t i = 0;
    while (i < frames.size() && frames[i].status == "skipped")
        ++i;
    std::optional<uint32_t> previous;
    size_t stamped = 0;
    const size_t decoded = frames.size() - i;
    for (; i < frames.size(); ++i) {
        const FrameLine& frame = frames[i];
        ASSERT_EQ(frame.status, "ok") << "frame " << frame.seq;
        if (!frame.stamp)
            continue;
        ++stamped;
        if (previous) {
            ASSERT_GE(*frame.stamp, *previous) << "frame " << frame.seq;
        }
        previous = frame.stamp;
    }
    EXPECT_GE(stamped, size_t(double(decoded) * stampedShare)) << "too few frames carry a readable number";
}

bool NearColour(QRgb pixel, uint32_t rgb)
{
    auto close = [](int x, int y) { return std::abs(x - y) < 24; };
    return close(qRed(pixel), int(rgb >> 16 & 0xFF)) && close(qGreen(pixel), int(rgb >> 8 & 0xFF))
           && close(qBlue(pixel), int(rgb & 0xFF));
}

bool ShowsTheNotice(ViewerProgram& viewer, int width, int height)
{
    constexpr uint32_t kNoticeBackground = 0x282830;
    const std::optional<Snapshot> shot = viewer.snapshot();
    return shot && shot->picture.width() == width && shot->picture.height() == height
           && NearColour(shot->picture.pixel(2, 2), kNoticeBackground)
           && NearColour(shot->picture.pixel(width - 3, height - 3), kNoticeBackground);
}

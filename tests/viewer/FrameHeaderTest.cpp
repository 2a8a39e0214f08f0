// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameHeader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FrameHeader, ReadsTheFiveFieldsInOrder)
{
    FrameHeader h;
    ASSERT_EQ(ParseFrameHeader("1920,1080,1,30,51234", h), FrameError::None);
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1080);
    EXPECT_EQ(h.keyFrame, 1);
    EXPECT_EQ(h.fps, 30);
    EXPECT_EQ(h.topLength, 51234);
}

TEST(FrameHeader, RefusesAnythingButFiveIntegersInBounds)
{
    const struct {
        const char* text;
        FrameError error;
    } cases[] = {
        {"16,16,0,0,0", FrameError::None},
        {"8192,8192,1,1000,2147483647", FrameError::None},
        {"", FrameError::NotFiveIntegers},
        {"1920,1080,1,30", FrameError::NotFiveIntegers},
        {"1920,1080,1,30,5,6", FrameError::NotFiveIntegers},
        {"1920,1080,1,30,", FrameError::NotFiveIntegers},
        {"1920, 1080,1,30,5", FrameError::NotFiveIntegers},
        {" 1920,1080,1,30,5", FrameError::NotFiveIntegers},
        {"1920,1080,1,30,5\n", FrameError::NotFiveIntegers},
        {"1920,,1,30,5", FrameError::NotFiveIntegers},
        {"1920.0,1080,1,30,5", FrameError::NotFiveIntegers},
        {"0x780,1080,1,30,5", FrameError::NotFiveIntegers},
        {"+1920,1080,1,30,5", FrameError::NotFiveIntegers},
        {"1920,1080,1,30,99999999999", FrameError::NotFiveIntegers},  // beyond int
        {"1920,1080,1,30,2147483648", FrameError::NotFiveIntegers},
        {"15,1080,1,30,5", FrameError::WidthOutOfRange},
        {"8193,1080,1,30,5", FrameError::WidthOutOfRange},
        {"-1920,1080,1,30,5", FrameError::WidthOutOfRange},
        {"1920,7,1,30,5", FrameError::HeightOutOfRange},  // the decoder would end the process
        {"1920,0,1,30,5", FrameError::HeightOutOfRange},
        {"1920,8193,1,30,5", FrameError::HeightOutOfRange},
        {"1920,1080,2,30,5", FrameError::BadKeyFlag},
        {"1920,1080,-1,30,5", FrameError::BadKeyFlag},
        {"1920,1080,1,-1,5", FrameError::BadFrameRate},
        {"1920,1080,1,1001,5", FrameError::BadFrameRate},
        {"1920,1080,1,30,-5", FrameError::BadTopLength},
    };
    for (const auto& c : cases) {
        FrameHeader h{1, 2, 3, 4, 5};
        EXPECT_EQ(ParseFrameHeader(c.text, h), c.error) << '"' << c.text << '"';
        if (c.error != FrameError::None) {
            EXPECT_EQ(h.width, 1) << "a refused header leaves the output alone: " << c.text;
        }
    }
}

TEST(FrameHeader, RefusesOverlongTextAndEmbeddedZeroBytes)
{
    FrameHeader h;
    EXPECT_EQ(ParseFrameHeader(std::string(1000, '1'), h), FrameError::NotFiveIntegers);
    EXPECT_EQ(ParseFrameHeader(std::string("1920,1080,1,30,5\0", 17), h), FrameError::NotFiveIntegers);
    EXPECT_EQ(ParseFrameHeader("00000000000000000000000001920,1080,1,30,5", h), FrameError::NotFiveIntegers);
}

TEST(FrameHeader, PayloadMustHoldBothStripes)
{
    const FrameHeader h{1920, 1080, 1, 30, 100};
    const struct {
        size_t length;
        FrameError error;
    } cases[] = {
        {101, FrameError::None},
        {100000, FrameError::None},
        {100, FrameError::EmptyStripe},           // no bottom stripe
        {99, FrameError::TopLengthBeyondPayload},
        {0, FrameError::TopLengthBeyondPayload},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckFramePayload(h, c.length), c.error) << c.length;
    EXPECT_EQ(CheckFramePayload(FrameHeader{1920, 1080, 1, 30, 0}, 50), FrameError::EmptyStripe);
}

} // namespace

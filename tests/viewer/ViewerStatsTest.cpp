// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerStats.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using Kind = FrameReceiver::Kind;

// Feeds made-up receiver outcomes to ViewerStats and checks the line it prints. Frame() and
// Other() build the outcomes, and Fields() splits the line into a map, so the tests look values up
// by key and don't depend on field order. Calling line() with the time since the start also closes
// the current interval, so the order of record() and line() calls decides what the rates cover.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    words >> word;
    EXPECT_EQ(word, "stats");
    std::map<std::string, std::string> fields;
    while (words >> word) {
        const size_t equals = word.find('=');
        EXPECT_NE(equals, std::string::npos) << word;
        fields[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return fields;
}

FrameReceiver::Outcome Frame(size_t bytes, double decodeSeconds, std::optional<uint32_t> stamp = std::nullopt,
                             int key = 0)
{
    FrameReceiver::Outcome o;
    o.kind = Kind::Frame;
    o.header = FrameHeader{1920, 1080, key, 30, 10};
    o.bytes = bytes;
    o.decodeSeconds = decodeSeconds;
    o.stamp = stamp;
    return o;
}

FrameReceiver::Outcome Other(Kind kind)
{
    FrameReceiver::Outcome o;
    o.kind = kind;
    return o;
}

TEST(ViewerStats, TotalsFromStartRatesOverTheInterval)
{
    ViewerStats stats;
    stats.record(Other(Kind::Skipped));
    stats.record(Frame(1000, 0.002, std::nullopt, 1));
    stats.record(Frame(3000, 0.004));
    stats.record(Other(Kind::GreetingReply));
    stats.record(Other(Kind::Rejected));
    stats.record(Other(Kind::HeaderAccepted));
    // Over 2 seconds, two frames make 1.0 fps, and 4000 bytes are 32000 bits, so 16.0 kbps.
    // Decoding took 2 and 4 ms, hence the mean of 3.000 and the maximum of 4.000.
    auto f = Fields(stats.line(2.0));
    EXPECT_EQ(f["t"], "2.000");
    EXPECT_EQ(f["frames"], "2");
    EXPECT_EQ(f["fps"], "1.0");
    EXPECT_EQ(f["bytes"], "4000");
    EXPECT_EQ(f["kbps"], "16.0");
    EXPECT_EQ(f["decode_ms"], "3.000");
    EXPECT_EQ(f["decode_max_ms"], "4.000");
    EXPECT_EQ(f["size"], "1920x1080");
    EXPECT_EQ(f["host_fps"], "30");
    EXPECT_EQ(f["keys"], "1");
    EXPECT_EQ(f["replies"], "1");
    EXPECT_EQ(f["rejects"], "1");
    EXPECT_EQ(f["skipped"], "1");
    EXPECT_EQ(f["stamp"], "-");

    // The next interval starts empty; the totals stay.
    stats.record(Frame(500, 0.001));
    // The interval runs from 2.0 to 2.5, so one frame in half a second gives 2.0 fps. The maximum
    // falls from 4 to 1 ms because it belongs to the interval.
    f = Fields(stats.line(2.5));
    EXPECT_EQ(f["frames"], "3");
    EXPECT_EQ(f["fps"], "2.0");
    EXPECT_EQ(f["decode_max_ms"], "1.000");
    // With no frame in the interval, the mean decode time is 0 and not a division by zero.
    f = Fields(stats.line(3.5));
    EXPECT_EQ(f["fps"], "0.0");
    EXPECT_EQ(f["decode_ms"], "0.000");
}

TEST(ViewerStats, FrameNumbersGoingBackOrRepeatingAreCounted)
{
    ViewerStats stats;
    // The second 12 is a repeat, and 11 after 12 goes back. The jumps from 10 to 12 and from 11 to
    // 20 count as neither.
    for (const uint32_t stamp : {10u, 12u, 12u, 11u, 20u})
        stats.record(Frame(1, 0, stamp));
    stats.record(Frame(1, 0));  // a picture without a stamp
    auto f = Fields(stats.line(1));
    EXPECT_EQ(f["stamped"], "5");
    // The picture without a stamp leaves the last number seen in place.
    EXPECT_EQ(f["stamp"], "20");
    EXPECT_EQ(f["stamp_back"], "1");
    EXPECT_EQ(f["stamp_repeat"], "1");
}

TEST(ViewerStats, DecodeErrorsCountTheirBytesButNotAsFrames)
{
    ViewerStats stats;
    FrameReceiver::Outcome broken = Frame(700, 0.001);
    // Still carries its bytes and decode time, so the kind alone decides that it isn't counted as
    // a frame.
    broken.kind = Kind::DecodeError;
    stats.record(broken);
    auto f = Fields(stats.line(1));
    EXPECT_EQ(f["frames"], "0");
    EXPECT_EQ(f["decode_errors"], "1");
    EXPECT_EQ(f["bytes"], "700");
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel log: exact text, one sink call per message, stderr by default.
#include <IOKit/IOKernelGate.h>
#include <IOKit/IOLib.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

void record(const char* text, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

} // namespace

TEST(IOLog, HandsEachFormattedMessageToTheSink)
{
    std::vector<std::string> lines;
    IOLogSetSink(record, &lines);
    IOLog("Call: %llu,%llu,%llu,%llu\n", 2ull, 1024ull, 768ull, 0ull);
    IOLog("SkervalinFrameBuffer: %s\n", std::string(2000, 'x').c_str());
    IOLogSetSink(nullptr, nullptr);

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Call: 2,1024,768,0\n");
    EXPECT_EQ(lines[1], "SkervalinFrameBuffer: " + std::string(2000, 'x') + "\n");
}

TEST(IOLog, WritesToStandardErrorWithoutASink)
{
    ::testing::internal::CaptureStderr();
    IOLog("SkervalinFrameBuffer: enableController\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SkervalinFrameBuffer: enableController\n");
}

TEST(IOKernelGate, IsRecursiveAndExcludesOtherThreads)
{
    auto otherThreadGetsIn = [] {
        bool in = false;
        std::thread([&] {
            in = IOKernelGate::try_lock();
            if (in)
                IOKernelGate::unlock();
        }).join();
        return in;
    };
    {
        IOKernelGate::Hold outer;
        IOKernelGate::Hold inner; // a callback re-entering driver code
        EXPECT_FALSE(otherThreadGetsIn());
    }
    EXPECT_TRUE(otherThreadGetsIn());
}

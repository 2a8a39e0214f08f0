// SPDX-License-Identifier: GPL-3.0-or-later
// The driver client library against a recording kernel: which request each
// wrapper makes, and how it reads the answer.
#include "FakeKernel.h"
#include "SkervalinFrameBuffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

using namespace skervalin::server;

namespace {

// One recorded request. The two rooms are the output sizes as the wrapper offered them, before the
// answer replaced them.
struct Call {
    uint32_t selector;
    std::vector<uint64_t> scalars;
    uint32_t structureInputSize;
    uint32_t scalarRoom;
    uint32_t structureRoom;
};

// What the kernel answers a selector with.
struct Answer {
    IOReturn status = kIOReturnSuccess;
    std::vector<uint64_t> scalars;
    std::vector<unsigned char> structure;
};

// SetUp scripts the kernel to log each request in `calls` and to answer from `answers` by
// selector, so a test fills in answers, calls a wrapper, then checks its results or takes the log.
// `lock` covers the log, which the scripted method and the test both touch.
class FrameBufferClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the lookup below, since FakeKernel finds its service only under this name.
        platform.kernel.serviceClass = kSkervalinDriverClassName;
        platform.kernel.setMethod([this](FakeKernel::ClientId, MethodArguments& arguments) {
            std::lock_guard guard(lock);
            // Logged first, because the code below overwrites the room with the size of the
            // answer.
            calls.push_back({arguments.selector,
                             {arguments.scalarInput, arguments.scalarInput + arguments.scalarInputCount},
                             arguments.structureInputSize, arguments.scalarOutputCount,
                             arguments.structureOutputSize});
            // A selector without an entry gets a default Answer: success and no output.
            const Answer& answer = answers[arguments.selector];
            arguments.scalarOutputCount = (uint32_t)answer.scalars.size();
            // The answer alone sets how much is copied, so a test gives no more values than the
            // wrapper makes room for.
            std::copy(answer.scalars.begin(), answer.scalars.end(), arguments.scalarOutput);
            arguments.structureOutputSize = (uint32_t)answer.structure.size();
            std::copy(answer.structure.begin(), answer.structure.end(),
                      static_cast<unsigned char*>(arguments.structureOutput));
            return answer.status;
        });
        service = FindSkervalinFramebufferDriver();
        ASSERT_NE(service, IO_OBJECT_NULL);
        ASSERT_EQ(IOServiceOpen(service, mach_task_self(), kSkervalinConnectionType, &connect),
                  kIOReturnSuccess);
    }
    void TearDown() override
    {
        IOServiceClose(connect);
        IOObjectRelease(service);
    }

    std::vector<Call> takeCalls()
    {
        std::lock_guard guard(lock);
        // Leaves the log empty, so the next call returns only newer requests.
        return std::exchange(calls, {});
    }

    FakePlatform platform;
    std::mutex lock;
    std::vector<Call> calls;
    std::map<uint32_t, Answer> answers;
    io_service_t service = IO_OBJECT_NULL;
    io_connect_t connect = IO_OBJECT_NULL;
};

// Does nothing; only its address matters, as a scalar to compare or a registration to pass on.
void Callback(void*, IOReturn, void**, uint32_t) {}

TEST_F(FrameBufferClientTest, EachWrapperMakesItsRequest)
{
    // A negative int widened with its sign: -1 becomes all ones, and -2 one less.
    constexpr uint64_t kAllOnes = ~0ull;
    int reference;
    // Passed as eight words from `command` on: SelectFramebuffer, 2 and six zeros, each arriving
    // as one scalar.
    DriverCommand command{SelectFramebuffer, 2, 0, {}};
    SkervalinFramebufferModeInfo info;
    int32_t x, y, width, height;
    bool visible;
    uint32_t length;
    struct Case {
        const char* name;
        std::function<void(io_connect_t)> call;
        // In the order of Call: {5, {2}, 0, 0, 40} is selector 5, the scalar 2, no structure sent,
        // no room for scalars and room for a 40-byte structure.
        Call expected;
    } cases[] = {
        {"enable", [](io_connect_t c) { SkervalinFramebufferDriverEnableFramebuffer(c, 3); },
         {0, {3}, 0, 0, 0}},
        {"enable, negative mode keeps its sign",
         [](io_connect_t c) { SkervalinFramebufferDriverEnableFramebuffer(c, -1); }, {0, {kAllOnes}, 0, 0, 0}},
        {"disable", [](io_connect_t c) { SkervalinFramebufferDriverDisableFramebuffer(c); }, {1, {}, 0, 0, 0}},
        {"state", [](io_connect_t c) { SkervalinFramebufferDriverCheckFramebufferState(c); }, {2, {}, 0, 0, 0}},
        {"update", [](io_connect_t c) { SkervalinFramebufferDriverUpdateMemory(c); }, {3, {}, 0, 0, 0}},
        {"mode count", [](io_connect_t c) { SkervalinFramebufferDriverGetModeCount(c); }, {4, {}, 0, 0, 0}},
        {"mode info", [&](io_connect_t c) { SkervalinFramebufferDriverGetModeInfo(c, 2, &info); },
         {5, {2}, 0, 0, 40}},
        {"mode info, negative index keeps its sign",
         [&](io_connect_t c) { SkervalinFramebufferDriverGetModeInfo(c, -2, &info); },
         {5, {kAllOnes - 1}, 0, 0, 40}},
        {"cursor state", [&](io_connect_t c) { SkervalinFramebufferDriverGetCursorState(c, &x, &y, &visible); },
         {6, {}, 0, 3, 0}},
        {"cursor map asks for the image size",
         [&](io_connect_t c) { SkervalinFramebufferDriverMapCursor(c, &length, &width, &height); },
         {7, {}, 0, 2, 0}},
        {"cursor events",
         [&](io_connect_t c) { SkervalinFramebufferDriverEnableCursorEvents(c, MACH_PORT_NULL, Callback, &reference); },
         {8, {(uint64_t)(uintptr_t)Callback, (uint64_t)(uintptr_t)&reference}, 0, 0, 0}},
        {"no cursor events", [](io_connect_t c) { SkervalinFramebufferDriverDisableCursorEvents(c); },
         {9, {}, 0, 0, 0}},
        {"command", [&](io_connect_t c) { SkervalinCall(c, &command.command, 8); },
         {10, {SelectFramebuffer, 2, 0, 0, 0, 0, 0, 0}, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        c.call(connect);
        std::vector<Call> made = takeCalls();
        // One request and no more; the assertion also guards the reads of made[0].
        ASSERT_EQ(made.size(), 1u) << c.name;
        EXPECT_EQ(made[0].selector, c.expected.selector) << c.name;
        EXPECT_EQ(made[0].scalars, c.expected.scalars) << c.name;
        EXPECT_EQ(made[0].structureInputSize, 0u) << c.name;
        EXPECT_EQ(made[0].scalarRoom, c.expected.scalarRoom) << c.name;
        EXPECT_EQ(made[0].structureRoom, c.expected.structureRoom) << c.name;
    }
}

// State and count travel in the status word; so does every refusal.
TEST_F(FrameBufferClientTest, StatusWordsComeBackUnchanged)
{
    // These two are values, not errors: the wrapper must hand on 3 and 14 although neither equals
    // kIOReturnSuccess.
    answers[kSelectorCheckFramebufferState].status = 3;
    answers[kSelectorGetModeCount].status = 14;
    answers[kSelectorStartFramebuffer].status = kIOReturnStillOpen;
    answers[kSelectorCall].status = kIOReturnBadArgument;
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(connect), 3);
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(connect), 14);
    EXPECT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnStillOpen);
    uint64_t words[8] = {};
    EXPECT_EQ(SkervalinCall(connect, words, 7), kIOReturnBadArgument);
    // A negative count cannot become a huge one.
    EXPECT_EQ(SkervalinCall(connect, words, -1), kIOReturnBadArgument);
    // State, count, enable and the seven-word call; the call with -1 was turned down before it
    // reached the kernel.
    EXPECT_EQ(takeCalls().size(), 4u);
}

TEST_F(FrameBufferClientTest, ModeInfoFillsTheRecordOnlyOnSuccess)
{
    SkervalinFramebufferModeInfo mode{"1920 x 1080", 1920, 1080};
    // The answer is the record's raw bytes, name and both sizes.
    answers[kSelectorGetModeInfo].structure.assign(reinterpret_cast<unsigned char*>(&mode),
                                                   reinterpret_cast<unsigned char*>(&mode) + sizeof(mode));
    SkervalinFramebufferModeInfo info;
    // A fill that differs from the answer shows up wherever a byte was not replaced.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(SkervalinFramebufferDriverGetModeInfo(connect, 1, &info), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(&info, &mode, sizeof(mode)), 0);

    // The structure is still in the answer, so the fake method writes it even as it fails; the
    // untouched 0xEE bytes show that none of it came through.
    answers[kSelectorGetModeInfo].status = kIOReturnBadArgument;
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(SkervalinFramebufferDriverGetModeInfo(connect, 0, &info), kIOReturnBadArgument);
    for (size_t i = 0; i < sizeof(info); ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0xEE) << i;
}

// The three scalars are x, y and the visible word. 0xFFFFFFF6 is 2^32 - 10 and reads as -10 in 32
// signed bits; 1 << 40 counts as visible although its low half is zero.
TEST_F(FrameBufferClientTest, CursorStateReadsLowHalvesAndAnyVisibleBit)
{
    struct Case {
        Answer answer;
        int32_t x, y;
        bool visible;
    } cases[] = {
        {{kIOReturnSuccess, {0xFFFFFFF6, 20, 1}, {}}, -10, 20, true},
        // Only the low 32 bits carry a coordinate; any bit of word 2 is visible.
        {{kIOReturnSuccess, {0x1234567800000005ull, 0xFFFFFFFF00000007ull, 1ull << 40}, {}}, 5, 7, true},
        {{kIOReturnSuccess, {1, 2, 0}, {}}, 1, 2, false},
        // A failed query reads as 0, 0, hidden whatever the caller held.
        {{kIOReturnNotAttached, {1, 2, 3}, {}}, 0, 0, false},
    };
    for (const Case& c : cases) {
        answers[kSelectorGetCursorState] = c.answer;
        int32_t x = 99, y = 99;
        // Starts as the opposite of the expected value, and x and y as 99, so an output left
        // unwritten fails.
        bool visible = !c.visible;
        SkervalinFramebufferDriverGetCursorState(connect, &x, &y, &visible);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(visible, c.visible);
    }
}

TEST_F(FrameBufferClientTest, FramebufferMappingIsTheWholePixelMemory)
{
    // A value the wrapper has to clear: no memory of this type exists yet, so mapping fails.
    uint32_t length = 77;
    EXPECT_EQ(SkervalinFramebufferDriverMapFramebuffer(connect, &length), nullptr);
    EXPECT_EQ(length, 0u);

    unsigned char* pixels = platform.kernel.addMemory(kSkervalinMemoryPixels, 8192, 0, 8192);
    // First and last byte, so a mapping that is shifted or too short would be noticed.
    pixels[0] = 0x11;
    pixels[8191] = 0x22;
    unsigned char* mapped = SkervalinFramebufferDriverMapFramebuffer(connect, &length);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(length, 8192u);
    EXPECT_EQ(mapped[0], 0x11);
    EXPECT_EQ(mapped[8191], 0x22);
    SkervalinFramebufferDriverUnmapFramebuffer(connect, mapped);
    // msync fails on an address range that is not mapped, which shows that the unmap took effect.
    EXPECT_NE(msync(mapped, 4096, MS_ASYNC), 0);
}

TEST_F(FrameBufferClientTest, CursorMappingReportsTheImageSize)
{
    // The second value carries set high bits that must be ignored: its low half 0x30 is 48.
    answers[kSelectorGetCursorResolution].scalars = {32, 0xFFFFFFFF00000030ull};
    uint32_t length = 77;
    int32_t width = 99, height = 99;
    // No memory yet: null and 0, but the size is still asked for.
    EXPECT_EQ(SkervalinFramebufferDriverMapCursor(connect, &length, &width, &height), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 48);

    // The file is 4096 bytes longer than the area, so the length below has to come from the area.
    platform.kernel.addMemory(kSkervalinMemoryCursor, kSkervalinCursorMemorySize + 4096, 0,
                              kSkervalinCursorMemorySize);
    // The mapping comes from memoryForType, not from the scripted method, so it still succeeds
    // while the size query fails.
    answers[kSelectorGetCursorResolution].status = kIOReturnError;
    unsigned char* mapped = SkervalinFramebufferDriverMapCursor(connect, &length, &width, &height);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(length, (uint32_t)kSkervalinCursorMemorySize);
    // A failed size query reads as 0 x 0.
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    SkervalinFramebufferDriverUnmapCursor(connect, mapped);
    EXPECT_NE(msync(mapped, 4096, MS_ASYNC), 0);
}

TEST_F(FrameBufferClientTest, CursorEventBooleansCollapseFailures)
{
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    // With no answer set the request succeeds, and success reads as true.
    EXPECT_TRUE(SkervalinFramebufferDriverEnableCursorEvents(connect, IONotificationPortGetMachPort(port),
                                                             Callback, nullptr));
    // The port went to the kernel with the registration.
    EXPECT_TRUE(platform.kernel.clients().begin()->second.port);
    EXPECT_TRUE(SkervalinFramebufferDriverDisableCursorEvents(connect));

    // Two different failures, both of which have to read as false.
    answers[kSelectorEnableCursorEvents].status = kIOReturnBusy;
    answers[kSelectorDisableCursorEvents].status = kIOReturnNotAttached;
    EXPECT_FALSE(SkervalinFramebufferDriverEnableCursorEvents(connect, IONotificationPortGetMachPort(port),
                                                              Callback, nullptr));
    EXPECT_FALSE(SkervalinFramebufferDriverDisableCursorEvents(connect));
    IONotificationPortDestroy(port);
}

// Uses no fixture: serviceClass keeps its default, and the driver's class name finds nothing.
TEST(FrameBufferClientLookup, NoDriverIsZero)
{
    FakePlatform platform; // serves only a service of another class
    EXPECT_EQ(FindSkervalinFramebufferDriver(), IO_OBJECT_NULL);
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Thousands of seeded random requests on a raw connection to a real
// platformd (RandomRequests), with a client of the host's kind beside it.
// Afterwards the driver and the display system must be in a state the
// accepted requests explain, and still work.
#include "PlatformdFixture.h"
#include "RandomRequests.h"

#include <CoreGraphics/CGDirectDisplay.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

using namespace skervalin::protocol;

namespace {

constexpr int kRequests = 15000;

// The state the requests left, read by a fresh client of the host's kind.
void ExpectStateExplained(io_connect_t fresh, DriverModel& model, ModelClient& client)
{
    const std::vector<ModelMode> modes = model.modes();
    ASSERT_LE(modes.size(), DriverModel::kMaxModes);
    ASSERT_EQ(SkervalinFramebufferDriverGetModeCount(fresh), (IOReturn)modes.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        SkervalinFramebufferModeInfo info{};
        ASSERT_EQ(SkervalinFramebufferDriverGetModeInfo(fresh, (int32_t)i + 1, &info), kIOReturnSuccess) << i;
        EXPECT_EQ(std::string(info.name, strnlen(info.name, sizeof(info.name))),
                  ModeLabel(modes[i].width, modes[i].height)) << i;
        EXPECT_EQ(info.width, modes[i].width) << i;
        EXPECT_EQ(info.height, modes[i].height) << i;
    }
    for (uint64_t index = 0; index < kSkervalinFramebufferCount; ++index) {
        uint64_t words[8] = {SelectFramebuffer, index};
        ASSERT_EQ(SkervalinCall(fresh, words, 8), kIOReturnSuccess);
        model.call(client, kSelectorCall, words, 8, 0, 0, 0);
        const IOReturn state = SkervalinFramebufferDriverCheckFramebufferState(fresh);
        ModelAnswer expected = model.call(client, kSelectorCheckFramebufferState, nullptr, 0, 0, 0, 0);
        model.observedState(state);
        EXPECT_NE(std::find(expected.statuses.begin(), expected.statuses.end(), state), expected.statuses.end())
            << "framebuffer " << index << " answers " << Hex((uint32_t)state) << ", expected "
            << Statuses(expected.statuses);
    }
}

// The online displays as the platform's CoreGraphics calls give them.
std::vector<DisplayRecord> OnlineDisplays()
{
    CGDirectDisplayID ids[16];
    uint32_t count = 0;
    std::vector<DisplayRecord> displays;
    if (CGGetOnlineDisplayList(16, ids, &count) != kCGErrorSuccess)
        return displays;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        const CGRect bounds = CGDisplayBounds(ids[i]);
        displays.push_back({ids[i], CGDisplayModelNumber(ids[i]), bounds.origin.x, bounds.origin.y,
                            bounds.size.width, bounds.size.height});
    }
    return displays;
}

// SKERVALIN_TEST_SEED repeats a run; without it every run draws a seed.
uint64_t Seed()
{
    const char* fixed = std::getenv("SKERVALIN_TEST_SEED");
    return fixed ? std::strtoull(fixed, nullptr, 0) : std::random_device{}() * 0x100000001ull;
}

TEST_F(PlatformdTest, RandomRequestsGetOnlyTheAnswersTheDriverAllows)
{
    const uint64_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (SKERVALIN_TEST_SEED repeats it)");
    // A still picture, so drawing costs nothing while requests run.
    start("", {{"SKERVALIN_SCENE", "synthetic:static"}});
    const io_connect_t beside = open();
    RandomRequests requests(socketPath, seed);
    DriverModel& model = requests.model();
    ASSERT_FALSE(requests.start());

    for (int i = 0; i < kRequests; ++i) {
        Fault fault = requests.rawRequest();
        if (!fault && requests.chance(0.15))
            fault = requests.hostRequest(beside);
        ASSERT_FALSE(fault) << "request " << i << ": " << *fault << "\nmodel: " << model.describe()
                            << "\nlast requests:\n" << requests.recentRequests();
        ASSERT_EQ(waitpid(platformd->pid(), nullptr, WNOHANG), 0) << "platformd died at request " << i;
    }
    const Fault notified = requests.notifications();
    EXPECT_FALSE(notified) << *notified;
    ASSERT_FALSE(requests.drop());

    const io_connect_t fresh = open();
    ModelClient freshClient;
    ExpectStateExplained(fresh, model, freshClient);
    // The display system shows no display the driver does not have on.
    std::set<CGDirectDisplayID> on;
    for (int i = 0; i < kSkervalinFramebufferCount; ++i)
        if (model.framebuffers()[i].connected)
            on.insert(kFirstVirtualDisplay + i);
    std::vector<DisplayRecord> displays;
    EXPECT_TRUE(WaitUntil([&] {
        displays = OnlineDisplays();
        return !LayoutFault(displays)
            && std::all_of(displays.begin() + 1, displays.end(), [&](const DisplayRecord& d) { return on.count(d.id); });
    })) << model.describe() << "; " << LayoutFault(displays).value_or(std::to_string(displays.size()) + " displays");

    // The host's own sequence still works: every display off, the default
    // modes, display 0 on in 1920 x 1080, drawn and listed.
    ASSERT_EQ(command(fresh, DefaultModes), kIOReturnSuccess);
    for (uint64_t index = 0; index < kSkervalinFramebufferCount; ++index) {
        ASSERT_EQ(command(fresh, SelectFramebuffer, index), kIOReturnSuccess);
        const IOReturn status = SkervalinFramebufferDriverDisableFramebuffer(fresh);
        EXPECT_EQ(status, model.framebuffers()[index].connected ? kIOReturnSuccess : kIOReturnNotOpen) << index;
    }
    ASSERT_EQ(command(fresh, SelectFramebuffer, 0), kIOReturnSuccess);
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(fresh, 3), kIOReturnSuccess);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(fresh), 3);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(beside), 3);
    EXPECT_TRUE(WaitUntil([] {
        auto displays = OnlineDisplays();
        return !LayoutFault(displays) && displays.size() == 2 && displays[1].id == kFirstVirtualDisplay
            && displays[1].width == 1920 && displays[1].height == 1080;
    }));
    uint32_t length = 0;
    unsigned char* pixels = SkervalinFramebufferDriverMapFramebuffer(fresh, &length);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        return std::any_of(pixels, pixels + 1920 * 4, [](unsigned char byte) { return byte != 0; });
    })) << "nothing drawn into display 0";
    SkervalinFramebufferDriverUnmapFramebuffer(fresh, pixels);

    const int status = platformd->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "platformd ended with status " << status;
    const std::string log = logText();
    EXPECT_NE(log.find("platformd: stopped"), std::string::npos);
    for (const char* crash : {"AddressSanitizer", "runtime error", "platform server stops", "unable to reserve"})
        EXPECT_EQ(log.find(crash), std::string::npos) << crash;
}

} // namespace

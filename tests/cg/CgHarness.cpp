// SPDX-License-Identifier: GPL-3.0-or-later
#include "CgHarness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs a private platformd for one test and plays the host towards it through a driver connection
// and the CoreGraphics calls. Starting makes a temporary folder, points both this process and the
// child at the socket in it, waits for the driver's service and fills the mode table. The display
// helpers share that one connection, and each selects its framebuffer first, because the driver
// calls act on the selected one. Mappings are remembered so that stopping can undo them before the
// connection closes. Teardown stops platformd before it removes the folder holding its socket and
// log.
void CgTest::start(const std::string& scene, const std::vector<std::pair<uint32_t, uint32_t>>& modes,
                   const std::map<std::string, std::string>& settings)
{
    // A restart finds the folder already set and keeps it, so the new platformd serves on the same
    // path.
    if (directory.empty()) {
        directory = std::filesystem::temp_directory_path() / "skervalin-cg-XXXXXX";
        ASSERT_TRUE(mkdtemp(directory.data()));
        socketPath = directory + "/platformd.sock";
    }
    // The calls of this process find platformd by the same setting.
    setenv("SKERVALIN_PLATFORM_SOCKET", socketPath.c_str(), 1);
    // The socket and scene are written over the copy, so `settings` cannot replace either of them.
    std::map<std::string, std::string> environment = settings;
    environment["SKERVALIN_PLATFORM_SOCKET"] = socketPath;
    environment["SKERVALIN_SCENE"] = scene;
    platformd = std::make_unique<ChildProcess>(SKERVALIN_BINARY_DIR "/bin/platformd", std::vector<std::string>{},
                                               environment);
    ASSERT_TRUE(platformd->running());
    io_service_t service = IO_OBJECT_NULL;
    // The service reference found by the last poll stays in `service` and is released once the
    // connection is open.
    ASSERT_TRUE(WaitUntil([&] { return (service = FindSkervalinFramebufferDriver()) != IO_OBJECT_NULL; },
                          std::chrono::seconds(10)))
        << "platformd never served its driver:\n" << kernelLog();
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), kSkervalinConnectionType, &host), kIOReturnSuccess);
    IOObjectRelease(service);
    if (!modes.empty()) {
        // Clearing first makes the numbers follow `modes`: its first entry becomes mode 1, its
        // second mode 2. An empty list leaves the driver's own table alone.
        ASSERT_EQ(command(ClearModes), kIOReturnSuccess);
        for (const auto& [width, height] : modes)
            ASSERT_EQ(command(AddMode, width, height), kIOReturnSuccess);
    }
}

void CgTest::stopPlatformd()
{
    // Each mapping is undone through the connection that made it, so this must come before the
    // close.
    for (const auto& [connect, address] : mappings_)
        SkervalinFramebufferDriverUnmapFramebuffer(connect, address);
    mappings_.clear();
    if (host != IO_OBJECT_NULL)
        IOServiceClose(host);
    host = IO_OBJECT_NULL;
    platformd.reset();  // by its pid
}

void CgTest::TearDown()
{
    stopPlatformd();
    unsetenv("SKERVALIN_PLATFORM_SOCKET");
    if (!directory.empty())
        std::filesystem::remove_all(directory);
}

std::string CgTest::kernelLog() const
{
    std::ifstream file(directory + "/platformd.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

IOReturn CgTest::command(uint64_t code, uint64_t arg1, uint64_t arg2)
{
    // The five words not named here are zero; the driver's command method takes exactly eight
    // scalars.
    uint64_t words[8] = {code, arg1, arg2};
    return SkervalinCall(host, words, 8);
}

IOReturn CgTest::connectDisplay(int index, int32_t mode)
{
    command(SelectFramebuffer, static_cast<uint64_t>(index));
    return SkervalinFramebufferDriverEnableFramebuffer(host, mode);
}

IOReturn CgTest::disconnectDisplay(int index)
{
    command(SelectFramebuffer, static_cast<uint64_t>(index));
    return SkervalinFramebufferDriverDisableFramebuffer(host);
}

const unsigned char* CgTest::mapPixels(int index)
{
    command(SelectFramebuffer, static_cast<uint64_t>(index));
    uint32_t length = 0;
    unsigned char* pixels = SkervalinFramebufferDriverMapFramebuffer(host, &length);
    if (pixels)
        mappings_.emplace_back(host, pixels);
    return pixels;
}

std::vector<CGDirectDisplayID> CgTest::online()
{
    // Room for 100 displays; `count` says how many entries were filled.
    CGDirectDisplayID ids[100];
    uint32_t count = 0;
    EXPECT_EQ(CGGetOnlineDisplayList(100, ids, &count), kCGErrorSuccess);
    return std::vector<CGDirectDisplayID>(ids, ids + count);
}

bool CgTest::waitForDisplays(size_t count)
{
    return WaitUntil([&] { return online().size() == count; });
}

CGDirectDisplayID CgTest::displayWithModel(uint32_t model)
{
    for (CGDirectDisplayID id : online())
        if (CGDisplayModelNumber(id) == model)
            return id;
    return 0;
}

CGPoint CgTest::cursor()
{
    // A fresh event made without a source carries the current cursor position.
    CGEventRef event = CGEventCreate(nullptr);
    const CGPoint location = CGEventGetLocation(event);
    CFRelease(event);
    return location;
}

void CgTest::typeKey(CGKeyCode code, bool shift)
{
    CGEventRef down = CGEventCreateKeyboardEvent(nullptr, code, true);
    if (shift)
        CGEventSetFlags(down, kCGEventFlagMaskShift);
    // The release gets no flags even when the press had shift.
    CGEventRef up = CGEventCreateKeyboardEvent(nullptr, code, false);
    CGEventPost(kCGSessionEventTap, down);
    CGEventPost(kCGSessionEventTap, up);
    CFRelease(down);
    CFRelease(up);
}

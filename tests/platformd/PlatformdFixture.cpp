// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformdFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// Runs a real platformd on a socket in a fresh temporary directory, opens connections to its
// driver and takes everything down again. start() puts the socket path in this process's
// environment and in the child's, so both sides name the same socket, then polls until the driver
// can be found. open() records each connection, and TearDown() closes them before it ends
// platformd and removes the directory. The ASSERT checks in start() and lightAndMap() only leave
// that function, so a test that must not go on has to look at HasFatalFailure().
bool WaitUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void PlatformdTest::start(const char* testDisplay, const std::map<std::string, std::string>& environment)
{
    directory = std::filesystem::temp_directory_path() / "skervalin-platformd-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so the socket path can only be built
    // after it.
    ASSERT_TRUE(mkdtemp(directory.data()));
    socketPath = directory + "/platformd.sock";
    setenv("SKERVALIN_PLATFORM_SOCKET", socketPath.c_str(), 1);
    std::map<std::string, std::string> settings = environment;
    // Set on the copy after the caller's entries, so these two win over the same names in
    // `environment`.
    settings["SKERVALIN_PLATFORM_SOCKET"] = socketPath;
    settings["SKERVALIN_PLATFORM_TEST_DISPLAY"] = testDisplay;
    platformd = std::make_unique<ChildProcess>(SKERVALIN_BINARY_DIR "/bin/platformd",
                                               std::vector<std::string>{}, settings);
    ASSERT_TRUE(platformd->running());
    // A running process may not be serving yet, so the driver itself is looked up until it
    // appears.
    ASSERT_TRUE(WaitUntil([] {
        io_service_t service = FindSkervalinFramebufferDriver();
        IOObjectRelease(service);
        return service != IO_OBJECT_NULL;
    })) << "platformd never served its driver";
}

void PlatformdTest::TearDown()
{
    for (io_connect_t connect : connections)
        IOServiceClose(connect);
    platformd.reset();
    unsetenv("SKERVALIN_PLATFORM_SOCKET");
    if (!directory.empty())
        std::filesystem::remove_all(directory);
}

io_connect_t PlatformdTest::open()
{
    io_service_t service = FindSkervalinFramebufferDriver();
    io_connect_t connect = IO_OBJECT_NULL;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), kSkervalinConnectionType, &connect), kIOReturnSuccess);
    IOObjectRelease(service);
    connections.push_back(connect);
    return connect;
}

IOReturn PlatformdTest::command(io_connect_t connect, uint64_t code, uint64_t arg1, uint64_t arg2, int32_t count)
{
    // The words not named are zero, and 16 of them let a count of 9 be sent without reading past
    // the array.
    uint64_t words[16] = {code, arg1, arg2};
    return SkervalinCall(connect, words, count);
}

void PlatformdTest::lightAndMap(io_connect_t connect, uint32_t width, uint32_t height, unsigned char** pixels)
{
    ASSERT_EQ(command(connect, ClearModes), kIOReturnSuccess);
    ASSERT_EQ(command(connect, AddMode, width, height), kIOReturnSuccess);
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
    uint32_t length = 0;
    *pixels = SkervalinFramebufferDriverMapFramebuffer(connect, &length);
    ASSERT_NE(*pixels, nullptr);
    // At least (width x 4 + 32) x height bytes: 100 x 50 needs 432 x 50 = 21600.
    ASSERT_GE(length, (width * 4 + 32) * height);
}

std::string PlatformdTest::logText() const
{
    std::ifstream log(directory + "/platformd.log");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

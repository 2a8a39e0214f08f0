// SPDX-License-Identifier: GPL-3.0-or-later
// The host's driver client library against the real platformd with the
// driver loaded: two processes meeting over the socket, as in the product.
#include "Displays.h"
#include "PlatformdFixture.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"
#include "RawConnection.h"
#include "SkervalinFrameBuffer.h"

#include <CoreGraphics/CGDirectDisplay.h>
#include <IOKit/IONotificationPortQt.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace skervalin::protocol;

namespace {

TEST_F(PlatformdTest, FreshDriverHasTheDefaultModes)
{
    start();
    io_connect_t connect = open();
    ASSERT_EQ(SkervalinFramebufferDriverGetModeCount(connect), 3);
    for (int32_t index = 1; index <= 3; ++index) {
        SkervalinFramebufferModeInfo info{};
        ASSERT_EQ(SkervalinFramebufferDriverGetModeInfo(connect, index, &info), kIOReturnSuccess);
        std::ostringstream label;
        // Built from the record's own numbers, so the test ties the name to the size without
        // fixing which sizes the defaults are: 1024 and 768 must read "1024 x 768".
        label << info.width << " x " << info.height;
        EXPECT_EQ(std::string(info.name), label.str()) << index;
    }
    // Outside 1 to the count the record stays as it was.
    for (int32_t index : {0, 4, -1}) {
        SkervalinFramebufferModeInfo info;
        // A known filler in each byte, so that anything a refused call writes shows in the loop
        // below; a zeroed record would hide written zeros.
        std::memset(&info, 0xEE, sizeof(info));
        EXPECT_EQ(SkervalinFramebufferDriverGetModeInfo(connect, index, &info), kIOReturnBadArgument);
        for (size_t i = 0; i < sizeof(info); ++i)
            ASSERT_EQ(reinterpret_cast<unsigned char*>(&info)[i], 0xEE) << index;
    }
}

TEST_F(PlatformdTest, CommandsNeedAllEightWords)
{
    start();
    io_connect_t connect = open();
    // One word short, one too many and none at all. ClearModes is used because its effect would
    // show: had a refused command still run, the count below would no longer be 3.
    for (int32_t count : {7, 9, 0})
        EXPECT_EQ(command(connect, ClearModes, 0, 0, count), kIOReturnBadArgument) << count;
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(connect), 3);

    ASSERT_EQ(command(connect, ClearModes), kIOReturnSuccess);
    ASSERT_EQ(command(connect, AddMode, 1024, 768), kIOReturnSuccess);
    // One mode, not four: ClearModes emptied the table of its three defaults before AddMode put
    // this one in, at index 1.
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(connect), 1);
    SkervalinFramebufferModeInfo info{};
    ASSERT_EQ(SkervalinFramebufferDriverGetModeInfo(connect, 1, &info), kIOReturnSuccess);
    EXPECT_STREQ(info.name, "1024 x 768");
    // The table lives in the driver, not in the connection.
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(open()), 1);
}

TEST_F(PlatformdTest, StateCarriesTheConnectedMode)
{
    start();
    io_connect_t connect = open();
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(connect), 0);
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 3), kIOReturnSuccess);
    // The state is the connected mode's index, and 0 stands for off, which is why modes count from
    // 1.
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(connect), 3);
    // Mode 2 is valid, so the refusal comes from the display being on already: changing the mode
    // takes a disable first.
    EXPECT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 2), kIOReturnStillOpen);
    ASSERT_EQ(SkervalinFramebufferDriverDisableFramebuffer(connect), kIOReturnSuccess);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(connect), 0);
    EXPECT_EQ(SkervalinFramebufferDriverDisableFramebuffer(connect), kIOReturnNotOpen);
    // The display is off by now, so these fail for the mode alone and not as still open. With
    // three default modes, 4 is the first index past the table.
    for (int32_t mode : {0, 4, -3})
        EXPECT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, mode), kIOReturnBadArgument) << mode;
}

TEST_F(PlatformdTest, PixelsDrawnInPlatformdReadBackAtTheStride)
{
    start("pattern");
    io_connect_t connect = open();
    // 100 x 4 + 32 = 432 bytes from one row to the next. Pixel (99, 49) therefore starts at 49 x
    // 432 + 396 = 21564, and its row's 32 extra bytes end at 21600.
    constexpr uint32_t kWidth = 100, kHeight = 50, kStride = kWidth * 4 + 32;
    unsigned char* pixels = nullptr;
    lightAndMap(connect, kWidth, kHeight, &pixels);
    ASSERT_FALSE(HasFatalFailure());

    auto pixel = [&](uint32_t x, uint32_t y) {
        uint32_t value;
        // Copied out byte by byte, so the read depends on neither the alignment nor the type of
        // the mapped memory.
        std::memcpy(&value, pixels + (size_t)y * kStride + x * 4, 4);
        return value;
    };
    // Painted after the connection: wait for the last pixel.
    ASSERT_TRUE(WaitUntil([&] { return pixel(kWidth - 1, kHeight - 1) == TestPatternPixel(kWidth - 1, kHeight - 1); }));
    // Only the last pixel was waited for; this checks the whole picture, so a wrong stride shows
    // as rows that drift sideways.
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
            ASSERT_EQ(pixel(x, y), TestPatternPixel(x, y)) << x << "," << y;
        // The 32 bytes past each row are not the picture's.
        for (uint32_t pad = kWidth * 4; pad < kStride; ++pad)
            ASSERT_EQ(pixels[(size_t)y * kStride + pad], 0) << y;
    }
    SkervalinFramebufferDriverUnmapFramebuffer(connect, pixels);
}

// KDE Plasma on Wayland (with its Xwayland): no fake desktop and no
// Xwayland output, but a notice in the display, and one line saying why.
TEST_F(PlatformdTest, AWaylandDesktopItCannotExtendGetsANotice)
{
    // SKERVALIN_SCENE is empty so that platformd has to choose from the session's variables.
    // DISPLAY is set too, as it is with Xwayland, and must not lead to an X11 scene.
    start("", {{"SKERVALIN_SCENE", ""},
               {"XDG_CURRENT_DESKTOP", "KDE"},
               {"XDG_SESSION_TYPE", "wayland"},
               {"WAYLAND_DISPLAY", "wayland-9"},
               {"DISPLAY", ":4091"}});
    io_connect_t connect = open();
    unsigned char* pixels = nullptr;
    lightAndMap(connect, 640, 400, &pixels);
    ASSERT_FALSE(HasFatalFailure());
    auto corner = [&] {
        uint32_t value;
        // Pixel (2, 2): two rows of 640 x 4 + 32 = 2592 bytes and two pixels of 4, so byte 5192.
        std::memcpy(&value, pixels + (size_t)2 * (640 * 4 + 32) + 2 * 4, 4);
        // Drops the top byte, so only the 24 bits of colour are compared.
        return value & 0xFFFFFF;
    };
    // The notice's background, where the synthetic desktop has its wallpaper.
    EXPECT_TRUE(WaitUntil([&] { return corner() == 0x282830; })) << std::hex << corner();
    SkervalinFramebufferDriverUnmapFramebuffer(connect, pixels);
    const std::string line = "platformd: scene unsupported-desktop:KDE: a Wayland session of KDE, which Skervalin "
                             "cannot extend yet";
    const std::string text = logText();
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // Searching on from one character past the first match finds a second copy of the line, if
    // there is one. Were the first missing, at + 1 would wrap to 0 and this search would find
    // nothing either, leaving the check above to report it.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
}

TEST_F(PlatformdTest, NoMemoryBeforeTheDisplayIsOpened)
{
    start("closed");
    io_connect_t connect = open();
    // Starts at a value the call cannot leave by chance: the 0 expected below must have been
    // written by the failing call.
    uint32_t length = 99;
    EXPECT_EQ(SkervalinFramebufferDriverMapFramebuffer(connect, &length), nullptr);
    EXPECT_EQ(length, 0u);
    int32_t width = 99, height = 99;
    // Set again, since the call before has just made it 0.
    length = 99;
    EXPECT_EQ(SkervalinFramebufferDriverMapCursor(connect, &length, &width, &height), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(PlatformdTest, OnlyOneConnectionHasCursorEvents)
{
    start();
    io_connect_t first = open(), second = open();
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    mach_port_t name = IONotificationPortGetMachPort(port);
    EXPECT_TRUE(SkervalinFramebufferDriverEnableCursorEvents(first, name, nullptr, nullptr));
    // The registration is one for the whole driver: even the connection that holds it cannot take
    // it twice.
    EXPECT_FALSE(SkervalinFramebufferDriverEnableCursorEvents(first, name, nullptr, nullptr));
    EXPECT_FALSE(SkervalinFramebufferDriverEnableCursorEvents(second, name, nullptr, nullptr));
    // A connection that does not hold the registration cannot release it. The next line proves
    // that it is still the first one's, and only then can the second take it.
    EXPECT_FALSE(SkervalinFramebufferDriverDisableCursorEvents(second));
    EXPECT_TRUE(SkervalinFramebufferDriverDisableCursorEvents(first));
    EXPECT_TRUE(SkervalinFramebufferDriverEnableCursorEvents(second, name, nullptr, nullptr));
    IONotificationPortDestroy(port);
}

// A host killed without closing: its framebuffer goes off and its cursor
// registration is free again.
TEST_F(PlatformdTest, KilledHostLetsGoOfItsDisplayAndCursor)
{
    start();
    // A process of its own, since only a real death by SIGKILL ends a connection without any
    // closing code being run. It gets the socket path so that it meets this test's platformd.
    ChildProcess host(SKERVALIN_BINARY_DIR "/tests/iokit_test_client",
                      {kSkervalinDriverClassName, "0:3", "cursor"},
                      {{"SKERVALIN_PLATFORM_SOCKET", socketPath}});
    ASSERT_EQ(host.readLine(), "status 0x0");
    ASSERT_EQ(host.readLine(), "cursor 1");
    // Read in order up to "ready", so the display is on and the cursor taken before the checks
    // below look at them.
    ASSERT_EQ(host.readLine(), "ready");

    io_connect_t other = open();
    // Mode 3, lit by the other process, is seen here because the state belongs to the driver and
    // not to a connection.
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(other), 3);
    EXPECT_FALSE(SkervalinFramebufferDriverEnableCursorEvents(other, MACH_PORT_NULL, nullptr, nullptr));

    host.stop(SIGKILL);
    // platformd notices the death in its own time, so the state is polled. The cursor is then
    // tried just once, which holds only if it is free by the time the display is seen off.
    EXPECT_TRUE(WaitUntil([&] { return SkervalinFramebufferDriverCheckFramebufferState(other) == 0; }));
    EXPECT_TRUE(SkervalinFramebufferDriverEnableCursorEvents(other, MACH_PORT_NULL, nullptr, nullptr));
}

// Global because CursorChanged is a plain function. It outlives a test, so the test that uses it
// clears it first.
std::vector<std::pair<void*, std::vector<uint64_t>>> notifications;

void CursorChanged(void* refcon, IOReturn result, void** args, uint32_t numArgs)
{
    EXPECT_EQ(result, kIOReturnSuccess);
    std::vector<uint64_t> words;
    for (uint32_t i = 0; i < numArgs; ++i)
        words.push_back((uint64_t)(uintptr_t)args[i]);
    // The arguments are integers carried in pointer-sized slots, not addresses to follow. The
    // refcon is kept beside them to show that it comes back unchanged.
    notifications.emplace_back(refcon, words);
}

TEST_F(PlatformdTest, CursorChangesArriveOnTheRunLoop)
{
    start("pattern");
    int argc = 1;
    char name[] = "platformd_tests";
    char* argv[] = {name, nullptr};
    // The application keeps a reference to argc and uses argv for as long as it lives, so both are
    // locals declared before it. The address of argc also serves below as a recognisable refcon.
    QCoreApplication application(argc, argv);
    notifications.clear();

    io_connect_t connect = open();
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    {
        // The inner scope ends the source before the port it listens on is destroyed.
        IONotificationPortQtSource source(port);
        ASSERT_TRUE(SkervalinFramebufferDriverEnableCursorEvents(
            connect, IONotificationPortGetMachPort(port), CursorChanged, &argc));
        // Connecting makes platformd give the display a cursor image, then a position.
        ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
        QElapsedTimer waited;
        waited.start();
        // Callbacks run only while events are processed here. Each pass waits 50 ms at most, so
        // the ten-second limit is still checked when nothing arrives.
        while (notifications.size() < 2 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    IONotificationPortDestroy(port);

    // Fatal, because the lines below index both entries. The order counts as well: the image has
    // to be announced before the position.
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].first, &argc);
    EXPECT_EQ(notifications[0].second, std::vector<uint64_t>{kSkervalinCursorImageChanged});
    EXPECT_EQ(notifications[1].second, std::vector<uint64_t>{kSkervalinCursorStateChanged});

    int32_t x, y;
    bool visible;
    SkervalinFramebufferDriverGetCursorState(connect, &x, &y, &visible);
    EXPECT_EQ(x, kTestCursorX);
    EXPECT_EQ(y, kTestCursorY);
    EXPECT_TRUE(visible);
    uint32_t length;
    int32_t width, height;
    unsigned char* cursor = SkervalinFramebufferDriverMapCursor(connect, &length, &width, &height);
    ASSERT_NE(cursor, nullptr);
    // The length is that of the whole cursor memory, whatever the image's size; the image itself
    // is described by width and height.
    EXPECT_EQ(length, (uint32_t)kSkervalinCursorMemorySize);
    EXPECT_EQ(width, (int32_t)kTestCursorSize);
    EXPECT_EQ(height, (int32_t)kTestCursorSize);
    SkervalinFramebufferDriverUnmapCursor(connect, cursor);
}

// Raw requests the library never sends, checked by the platform before the
// driver runs, and garbage: platformd answers or drops that connection only.
TEST_F(PlatformdTest, MalformedRequestsLeaveItServingOthers)
{
    start();
    io_connect_t connect = open();
    uint64_t scalars[3] = {};
    uint32_t three = 3;
    // A byte count the method does not take for its record; the call must be refused, not answered
    // with a cut record.
    unsigned char record[39];
    size_t recordSize = sizeof(record);
    EXPECT_EQ(IOConnectCallMethod(connect, kSelectorGetModeInfo, scalars, 1, nullptr, 0, nullptr, nullptr,
                                  record, &recordSize),
              kIOReturnBadArgument);
    EXPECT_EQ(IOConnectCallScalarMethod(connect, 11, nullptr, 0, nullptr, nullptr), kIOReturnUnsupported);
    // The assignment sets the count to 2 and passes its address in one go: room for two outputs,
    // where the cursor state has three (x, y and visible).
    EXPECT_EQ(IOConnectCallScalarMethod(connect, kSelectorGetCursorState, nullptr, 0, scalars, &(three = 2)),
              kIOReturnBadArgument);
    mach_vm_address_t address = 0;
    mach_vm_size_t size = 0;
    EXPECT_EQ(IOConnectMapMemory(connect, 3, mach_task_self(), &address, &size, kIOMapAnywhere), kIOReturnError);

    // Three kinds of garbage: too short for a request, 10 bytes over the largest message, and as
    // long as a real call but all zeros. Each goes over a connection of its own, as platformd may
    // drop the one it came on.
    for (std::vector<unsigned char> garbage : {std::vector<unsigned char>{1, 2, 3},
                                               std::vector<unsigned char>(kMaxMessageSize + 10, 0xFF),
                                               std::vector<unsigned char>(sizeof(CallMethodRequest), 0x00)}) {
        RawConnection raw(socketPath);
        ASSERT_TRUE(raw.connected());
        raw.send(garbage);
    }
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(connect), 3);
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(open()), 3);
    // With WNOHANG, 0 means that the child has not ended: platformd itself is still the process
    // that was started.
    EXPECT_EQ(waitpid(platformd->pid(), nullptr, WNOHANG), 0);
}

// Sizes whose rows only fit 32 bits by wrapping around, or that are beyond
// an int: the display system must not show such a display at all.
TEST_F(PlatformdTest, ModesThatWrapAroundAreNotShown)
{
    start();
    io_connect_t connect = open();
    // In 32 bits 0x80000000 x 4 and 0x40000000 x 4 both wrap to 0, which would leave rows of just
    // 32 bytes. The third width is harmless, but its height is beyond the largest int, 2147483647.
    const std::pair<uint64_t, uint64_t> sizes[] = {{0x80000000, 600}, {0x40000000, 480}, {640, 0xFFFFFFFF}};
    for (uint64_t index = 0; index < std::size(sizes); ++index) {
        // Each size gets a framebuffer of its own, so the log line waited for below carries a
        // different display number each time.
        ASSERT_EQ(command(connect, SelectFramebuffer, index), kIOReturnSuccess);
        ASSERT_EQ(command(connect, SetFirstMode, sizes[index].first, sizes[index].second), kIOReturnSuccess);
        // The driver itself accepts such a mode; it is the display system that refuses it, later
        // and only in its log.
        ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
        const std::string refused = "display " + std::to_string(index) + ": mode 1 has a pixel layout we do not draw";
        EXPECT_TRUE(WaitUntil([&] { return logText().find(refused) != std::string::npos; })) << index;
    }
    uint32_t count = 0;
    // A maximum of 0 with no list asks for the count alone. It is asked after all three refusals
    // are logged, so no display is still on its way.
    ASSERT_EQ(CGGetOnlineDisplayList(0, nullptr, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 1u) << "only the main display";
}

// SIGTERM: platformd ends its clients, stops its drivers and goes, leaving
// no socket; memory a host mapped stays readable.
TEST_F(PlatformdTest, StopsInOrderAndMappingsOutliveIt)
{
    start("pattern");
    io_connect_t connect = open();
    ASSERT_EQ(SkervalinFramebufferDriverEnableFramebuffer(connect, 1), kIOReturnSuccess);
    uint32_t length = 0;
    unsigned char* pixels = SkervalinFramebufferDriverMapFramebuffer(connect, &length);
    ASSERT_NE(pixels, nullptr);
    // Byte 4 is the lowest byte of pixel (1, 0). Waiting for it makes sure the picture was drawn
    // before platformd is told to stop.
    ASSERT_TRUE(WaitUntil([&] { return pixels[4] == (TestPatternPixel(1, 0) & 0xFF); }));

    int status = platformd->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    std::string text = logText();
    EXPECT_NE(text.find("SkervalinFrameBuffer: Stopping"), std::string::npos);
    EXPECT_NE(text.find("platformd: stopped"), std::string::npos);

    // Read after the process has ended: the mapping keeps the memory and its last picture alive on
    // this side.
    EXPECT_EQ(pixels[4], TestPatternPixel(1, 0) & 0xFF);
    // The handle is still open here but nobody answers it, so the call has to come back with an
    // IPC error rather than hang or report a state.
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(connect), kIOReturnIPCError);
    EXPECT_EQ(FindSkervalinFramebufferDriver(), IO_OBJECT_NULL);
    SkervalinFramebufferDriverUnmapFramebuffer(connect, pixels);
}

} // namespace

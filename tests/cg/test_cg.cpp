// SPDX-License-Identifier: GPL-3.0-or-later
// The CoreGraphics display and event calls across processes: this process
// is the host, platformd draws, owns the cursor and takes the events.
#include "CgHarness.h"

#include "FrameStamp.h"
#include "PlatformProtocol.h"
#include "PlatformSocket.h"

#include <skervalin/PostedEventLog.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <thread>

namespace {

// Checks, from the host's side, what a running platformd does with displays, the cursor and posted
// events. Most tests start a scene, connect a framebuffer in a 1-based mode and compare what the
// CoreGraphics calls, the mapped pixels or the event log then report. The geometry rests on a 1920
// by 1080 main display with the virtual displays lined up to its right. Other tests cover event
// objects on their own, a platformd that is absent, restarted or refuses its scene, and raw
// malformed requests sent past the client library.
constexpr uint32_t kVirtualModel = 0x6638;

// Comparing field by field lets a failure name the coordinate that differs; exact equality works
// because the expected values are whole numbers.
void ExpectRect(CGRect got, CGRect want)
{
    EXPECT_EQ(got.origin.x, want.origin.x);
    EXPECT_EQ(got.origin.y, want.origin.y);
    EXPECT_EQ(got.size.width, want.size.width);
    EXPECT_EQ(got.size.height, want.size.height);
}

} // namespace

TEST_F(CgTest, SceneShowsInTheHostsMappingAtTheModesStride)
{
    start("synthetic:static");
    // Mapping comes before connecting, so the buffer is already in view when the first frame is
    // drawn.
    const unsigned char* pixels = mapPixels(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
    // A row takes width * 4 + 32 bytes, so 1440 pixels make the stride 1440 * 4 + 32 = 5792.
    const std::optional<uint32_t> stamp = WaitForFrame(pixels, 1440, 900);
    ASSERT_TRUE(stamp) << "no frame at stride 5792";
    // The stamp read from the frame picks the reference to draw, so the test need not know which
    // frame it caught.
    const std::vector<uint8_t> expected = RenderScene("synthetic:static", 1440, 900, *stamp);
    EXPECT_TRUE(SameVisiblePixels(pixels, expected.data(), 1440, 900, 5792));
}

TEST_F(CgTest, DisconnectStopsTheWritesTheHostSees)
{
    // The scene has to keep moving: with a still picture, unchanged memory would prove nothing
    // about the writes having stopped.
    start("synthetic:motion");
    const unsigned char* pixels = mapPixels(0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(WaitForFrame(pixels, 1440, 900));
    ASSERT_EQ(disconnectDisplay(0), kIOReturnSuccess);
    // Copied right after the disconnect returned, all 900 rows with their padding; any later write
    // that changes a byte within the pause shows in the comparison.
    const std::vector<uint8_t> after(pixels, pixels + 5792 * 900);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(std::memcmp(pixels, after.data(), after.size()), 0) << "written after the disconnect returned";
}

TEST_F(CgTest, DisplayListAndModelNumbersFollowTheConnectedDisplays)
{
    // Two table entries: mode 1 is 1440 by 900 and mode 2 is 1024 by 768.
    start("synthetic:static", {{1440, 900}, {1024, 768}});
    const CGDirectDisplayID main = CGMainDisplayID();
    EXPECT_EQ(online(), std::vector<CGDirectDisplayID>{main});
    EXPECT_EQ(displayWithModel(kVirtualModel), 0u);
    ExpectRect(CGDisplayBounds(main), CGRectMake(0, 0, 1920, 1080));

    ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForDisplays(2));
    const CGDirectDisplayID first = displayWithModel(kVirtualModel);
    ASSERT_NE(first, 0u);
    // The first virtual display starts where the main one ends, at x = 1920.
    ExpectRect(CGDisplayBounds(first), CGRectMake(1920, 0, 1440, 900));

    // Framebuffer 1 takes mode 2, so neither index nor mode number can be mistaken for the
    // other's.
    ASSERT_EQ(connectDisplay(1, 2), kIOReturnSuccess);
    ASSERT_TRUE(waitForDisplays(3));
    const std::vector<CGDirectDisplayID> ids = online();
    EXPECT_EQ(ids.front(), main);
    EXPECT_EQ(displayWithModel(kVirtualModel), first);
    // The model number tells the framebuffers apart: the base value for index 0, one more for
    // index 1.
    const CGDirectDisplayID second = displayWithModel(kVirtualModel + 1);
    ASSERT_NE(second, 0u);
    // The second display follows the first, at 1920 + 1440 = 3360.
    ExpectRect(CGDisplayBounds(second), CGRectMake(1920 + 1440, 0, 1024, 768));

    // The count alone, and a list cut short.
    uint32_t count = 0;
    // With no list the count is the number of displays online, 3; with room for one it is the
    // number written, 1, and the main display comes first.
    ASSERT_EQ(CGGetOnlineDisplayList(0, nullptr, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 3u);
    CGDirectDisplayID one[1] = {};
    ASSERT_EQ(CGGetOnlineDisplayList(1, one, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(one[0], main);
    // The count is required even when a list is given.
    EXPECT_EQ(CGGetOnlineDisplayList(1, one, nullptr), kCGErrorIllegalArgument);

    // Not online: no model, no bounds.
    ASSERT_EQ(disconnectDisplay(0), kIOReturnSuccess);
    // Waiting for the count lets the change reach the display list before the old id is queried.
    ASSERT_TRUE(waitForDisplays(2));
    EXPECT_EQ(CGDisplayModelNumber(first), 0u);
    ExpectRect(CGDisplayBounds(first), CGRectZero);
    // The gap closes: with the first display gone, the second moves from x = 3360 to 1920.
    ExpectRect(CGDisplayBounds(second), CGRectMake(1920, 0, 1024, 768));
}

TEST_F(CgTest, MoveCursorToPointLandsAtTheDisplaysOriginPlusThePoint)
{
    start("synthetic:static");
    ASSERT_EQ(connectDisplay(0, 1), kIOReturnSuccess);
    ASSERT_TRUE(waitForDisplays(2));
    const CGDirectDisplayID display = displayWithModel(kVirtualModel);

    // The point is relative to the display, whereas the cursor is read in desktop coordinates:
    // 1920 + 100 = 2020 across and 0 + 50 down.
    ASSERT_EQ(CGDisplayMoveCursorToPoint(display, CGPointMake(100, 50)), kCGErrorSuccess);
    EXPECT_EQ(cursor().x, 1920 + 100);
    EXPECT_EQ(cursor().y, 50);
    // The framebuffer's hardware cursor shows it there.
    int32_t x = -1, y = -1;
    bool visible = false;
    // This reads the framebuffer selected by connectDisplay, in its own coordinates, so x is 100
    // and not 2020.
    SkervalinFramebufferDriverGetCursorState(host, &x, &y, &visible);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    EXPECT_TRUE(visible);

    // A warp takes desktop coordinates; (300, 200) lies on the main display, so the virtual
    // display's cursor must disappear.
    ASSERT_EQ(CGWarpMouseCursorPosition(CGPointMake(300, 200)), kCGErrorSuccess);
    EXPECT_EQ(cursor().x, 300);
    SkervalinFramebufferDriverGetCursorState(host, &x, &y, &visible);
    EXPECT_FALSE(visible);

    // The host moves to display 0 when it found none: refused, the cursor stays.
    EXPECT_EQ(CGDisplayMoveCursorToPoint(kCGNullDirectDisplay, CGPointMake(1, 1)), kCGErrorIllegalArgument);
    // A coordinate that is not a number is refused as well, and the last check shows that neither
    // refused call moved the cursor.
    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(NAN, 1)), kCGErrorIllegalArgument);
    EXPECT_EQ(cursor().x, 300);
}

// The host's events as it builds them from a viewer's messages reach the
// display system field for field; the log reads them back.
TEST_F(CgTest, PostedEventsArriveAsBuilt)
{
    start("synthetic:static");
    std::vector<LoggedEvent> log;
    // Sequence 0 asks for the whole log, which a fresh platformd has empty.
    ASSERT_EQ(SkervalinCopyPostedEvents(0, log), kCGErrorSuccess);
    EXPECT_TRUE(log.empty());

    CGEventRef drag = CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDragged, CGPointMake(40, 30), kCGMouseButtonLeft);
    CGEventPost(kCGSessionEventTap, drag);
    CFRelease(drag);
    // The release is placed at cursor(), which the drag has already moved to (40, 30); that is why
    // its location is checked as 40 further down.
    CGEventRef up = CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseUp, cursor(), kCGMouseButtonLeft);
    CGEventSetIntegerValueField(up, kCGMouseEventClickState, 2);
    CGEventPost(kCGHIDEventTap, up);
    CFRelease(up);
    // The scroll event starts as a plain event and gets its type and fields one by one, the way
    // the host assembles it.
    CGEventRef scroll = CGEventCreate(nullptr);
    CGEventSetType(scroll, kCGEventScrollWheel);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventIsContinuous, 1);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventDeltaAxis1, 2);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventDeltaAxis2, -1);
    CGEventSetIntegerValueField(scroll, kCGScrollWheelEventInstantMouser, 0);
    CGEventPost(kCGSessionEventTap, scroll);
    CFRelease(scroll);
    // Key code 0 is a real key, and this posts both press and release, which brings the log to
    // five events.
    typeKey(0, true);

    ASSERT_EQ(SkervalinCopyPostedEvents(0, log), kCGErrorSuccess);
    ASSERT_EQ(log.size(), 5u);
    // Sequence numbers start at 1 and have no gaps, in the order of posting.
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].sequence, i + 1);
    const PostedEvent& moved = log[0].event;
    EXPECT_EQ(moved.type, kCGEventLeftMouseDragged);
    EXPECT_EQ(moved.tap, kCGSessionEventTap);
    EXPECT_EQ(moved.location.x, 40);
    EXPECT_EQ(log[0].cursor.y, 30);  // the drag took the cursor along
    EXPECT_EQ(log[1].event.type, kCGEventLeftMouseUp);
    EXPECT_EQ(log[1].event.tap, kCGHIDEventTap);
    EXPECT_EQ(log[1].event.field(kCGMouseEventClickState), 2);
    EXPECT_EQ(log[1].event.location.x, 40);
    const PostedEvent& wheel = log[2].event;
    EXPECT_EQ(wheel.type, kCGEventScrollWheel);
    EXPECT_EQ(wheel.field(kCGScrollWheelEventIsContinuous), 1);
    EXPECT_EQ(wheel.field(kCGScrollWheelEventDeltaAxis1), 2);
    EXPECT_EQ(wheel.field(kCGScrollWheelEventDeltaAxis2), -1);
    EXPECT_EQ(log[3].event.type, kCGEventKeyDown);
    EXPECT_EQ(log[3].event.flags, kCGEventFlagMaskShift);
    EXPECT_EQ(log[3].event.field(kCGKeyboardEventKeycode), 0);
    EXPECT_EQ(log[4].event.type, kCGEventKeyUp);
    // The shift belonged to the press alone; the release must not inherit it.
    EXPECT_EQ(log[4].event.flags, 0u);

    // More than one reply holds, read from a point on.
    for (int i = 0; i < 30; ++i) {
        CGEventRef key = CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(i), true);
        CGEventPost(kCGSessionEventTap, key);
        CFRelease(key);
    }
    // The argument is the last sequence already seen: 5 events came before, so this returns 6 to
    // 35. The 30 entries replace the five from the earlier read instead of following them.
    ASSERT_EQ(SkervalinCopyPostedEvents(5, log), kCGErrorSuccess);
    ASSERT_EQ(log.size(), 30u);
    // Entry i carries key code i, so a lost, repeated or reordered entry between replies would
    // show.
    for (size_t i = 0; i < log.size(); ++i)
        ASSERT_EQ(log[i].event.field(kCGKeyboardEventKeycode), static_cast<int64_t>(i));
    // 35 is the newest sequence, so nothing comes after it.
    ASSERT_EQ(SkervalinCopyPostedEvents(35, log), kCGErrorSuccess);
    EXPECT_TRUE(log.empty());
}

TEST(CgEvent, FieldsTypeAndFlagsAreTheEventsOwn)
{
    CGEventRef event = CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseDown, CGPointMake(3, 4), kCGMouseButtonCenter);
    EXPECT_EQ(CGEventGetType(event), kCGEventOtherMouseDown);
    EXPECT_EQ(CGEventGetIntegerValueField(event, kCGMouseEventButtonNumber), kCGMouseButtonCenter);
    EXPECT_EQ(CGEventGetIntegerValueField(event, kCGMouseEventClickState), 0);  // never set
    // Setting the same field twice must replace the value; the second write, 1, is what is read
    // back.
    CGEventSetIntegerValueField(event, kCGMouseEventClickState, 3);
    CGEventSetIntegerValueField(event, kCGMouseEventClickState, 1);
    EXPECT_EQ(CGEventGetIntegerValueField(event, kCGMouseEventClickState), 1);
    EXPECT_EQ(CGEventGetFlags(event), 0u);
    CGEventSetFlags(event, kCGEventFlagMaskShift | kCGEventFlagMaskCommand);
    EXPECT_EQ(CGEventGetFlags(event), kCGEventFlagMaskShift | kCGEventFlagMaskCommand);

    // A retained event outlives one release.
    EXPECT_EQ(CFRetain(event), event);
    CFRelease(event);
    EXPECT_EQ(CGEventGetLocation(event).y, 4);
    CFRelease(event);

    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 126, false);
    EXPECT_EQ(CGEventGetType(key), kCGEventKeyUp);
    EXPECT_EQ(CGEventGetIntegerValueField(key, kCGKeyboardEventKeycode), 126);
    CFRelease(key);
}

TEST(CgEvent, WithoutPlatformdEveryCallFailsQuietly)
{
    setenv("SKERVALIN_PLATFORM_SOCKET", "/nonexistent/skervalin/platformd.sock", 1);
    // Starts at 7 so that the later check for 0 proves the failing call wrote the count.
    uint32_t count = 7;
    CGDirectDisplayID ids[4];
    EXPECT_EQ(CGGetOnlineDisplayList(4, ids, &count), kCGErrorInvalidConnection);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CGMainDisplayID(), kCGNullDirectDisplay);
    EXPECT_EQ(CGDisplayModelNumber(1), 0u);
    ExpectRect(CGDisplayBounds(1), CGRectZero);
    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(1, 1)), kCGErrorInvalidConnection);
    EXPECT_EQ(CGDisplayMoveCursorToPoint(1, CGPointMake(1, 1)), kCGErrorInvalidConnection);
    // The host's way of reading the cursor: no event, a zero point, a release of nothing.
    CGEventRef event = CGEventCreate(nullptr);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(CGEventGetLocation(event).x, 0);
    CFRelease(event);
    CGEventRef key = CGEventCreateKeyboardEvent(nullptr, 1, true);
    CGEventPost(kCGSessionEventTap, key);  // dropped
    CFRelease(key);
    // This test has no fixture to undo the setting, so it removes it itself for the tests after
    // it.
    unsetenv("SKERVALIN_PLATFORM_SOCKET");
}

TEST_F(CgTest, CallsFindARestartedPlatformdAgain)
{
    start("synthetic:static");
    ASSERT_EQ(online().size(), 1u);
    ASSERT_EQ(CGWarpMouseCursorPosition(CGPointMake(10, 10)), kCGErrorSuccess);
    // Stopping drops the connection and mappings but keeps the folder and socket path, so the
    // second start serves at the same place.
    stopPlatformd();
    EXPECT_EQ(CGWarpMouseCursorPosition(CGPointMake(20, 20)), kCGErrorInvalidConnection);
    start("synthetic:static");
    // Nothing here reconnects explicitly: the same process must get through to the new platformd
    // after a call has failed without one.
    ASSERT_EQ(CGWarpMouseCursorPosition(CGPointMake(30, 20)), kCGErrorSuccess);
    EXPECT_EQ(cursor().x, 30);
}

TEST_F(CgTest, PlatformdWithADisplayStandInAnswersNotImplemented)
{
    start("synthetic", {}, {{"SKERVALIN_PLATFORM_TEST_DISPLAY", "pattern"}});
    uint32_t count = 0;
    EXPECT_EQ(CGGetOnlineDisplayList(0, nullptr, &count), kCGErrorNotImplemented);
    EXPECT_EQ(CGEventCreate(nullptr), nullptr);
}

TEST_F(CgTest, UnknownSceneStopsPlatformdWithTheReason)
{
    // start() would wait for a driver service that this platformd never gets to serve, so the
    // folder is made by hand; TearDown still removes it through `directory`.
    directory = std::filesystem::temp_directory_path() / "skervalin-cg-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory.data()));
    socketPath = directory + "/platformd.sock";
    ChildProcess bad(SKERVALIN_BINARY_DIR "/bin/platformd", {},
                     {{"SKERVALIN_PLATFORM_SOCKET", socketPath}, {"SKERVALIN_SCENE", "synthetic:nonsense"}});
    ASSERT_TRUE(bad.running());
    // The reason is looked for in the log file, where platformd's own lines go as well as to
    // standard error.
    ASSERT_TRUE(WaitUntil([&] { return kernelLog().find("cannot start the display system") != std::string::npos; }));
    // main blocks SIGTERM from its beginning and returns 1 when the display system cannot start,
    // so the signal cannot turn this exit into a death by signal.
    const int status = bad.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(kernelLog().find("unknown scene \"synthetic:nonsense\""), std::string::npos) << kernelLog();
}

// Requests of the display system that are not what they claim to be are
// answered with an error, and platformd goes on serving.
TEST_F(CgTest, MalformedDisplayRequestsAreRefused)
{
    using namespace skervalin::protocol;
    start("synthetic:static");
    // A raw socket allows messages of any shape. SOCK_SEQPACKET keeps message boundaries, so the
    // server sees exactly the length sent.
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    PostEventRequest tooManyFields{};
    // One more than the limit in a request of the correct size, so only a check of the count
    // itself can refuse it.
    tooManyFields.event.fieldCount = kPostedEventMaxFields + 1;
    struct Case {
        const char* what;
        Op op;
        std::vector<unsigned char> body;  // after the header
        IOReturn status;
    };
    // The request's own header is skipped, because the loop below puts a header in front of every
    // body.
    std::vector<unsigned char> post(sizeof(PostEventRequest) - sizeof(RequestHeader));
    std::memcpy(post.data(), reinterpret_cast<unsigned char*>(&tooManyFields) + sizeof(RequestHeader), post.size());
    const Case cases[] = {
        {"a display list with a body", Op::GetDisplays, std::vector<unsigned char>(8), kIOReturnBadArgument},
        {"a warp without its point", Op::WarpCursor, std::vector<unsigned char>(8), kIOReturnBadArgument},
        {"a move cut short", Op::MoveCursorToPoint, std::vector<unsigned char>(16), kIOReturnBadArgument},
        {"an event cut short", Op::PostEvent, std::vector<unsigned char>(40), kIOReturnBadArgument},
        {"an event with more fields than it holds", Op::PostEvent, post, kIOReturnBadArgument},
        {"a log query too long", Op::ReadPostedEvents, std::vector<unsigned char>(16), kIOReturnBadArgument},
        {"an op of the display range nobody knows", static_cast<Op>(0x1ff), {}, kIOReturnUnsupported},
    };
    uint32_t sequence = 0;
    for (const Case& c : cases) {
        std::vector<unsigned char> message(sizeof(RequestHeader));
        // Version and sequence are valid in each case, which leaves the body or the op as the
        // reason for the refusal.
        const RequestHeader header{kVersion, c.op, ++sequence, 0};
        std::memcpy(message.data(), &header, sizeof header);
        message.insert(message.end(), c.body.begin(), c.body.end());
        // All cases go over the same connection, so each refusal must leave it usable for the
        // next.
        ASSERT_EQ(SendDatagram(socket.get(), message.data(), message.size(), -1), 0);
        ReplyHeader reply{};
        ReceivedDatagram received = ReceiveDatagram(socket.get(), &reply, sizeof reply);
        ASSERT_EQ(received.size, static_cast<ssize_t>(sizeof reply)) << c.what;
        // The echoed sequence ties the reply to this request and not to an earlier one.
        EXPECT_EQ(reply.sequence, sequence) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
    }
    std::vector<LoggedEvent> log;
    // Asked through the ordinary client calls: the refused events left no entry, and the display
    // list still answers with the main display alone.
    ASSERT_EQ(SkervalinCopyPostedEvents(0, log), kCGErrorSuccess);
    EXPECT_TRUE(log.empty()) << "a refused event was taken";
    EXPECT_EQ(online().size(), 1u);
}

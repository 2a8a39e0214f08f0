// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer-message handler against the recording display system: what it
// moves and posts for each message, the frame-rate clamp, the click count on
// the media clock, the virtual display's scale, and the version alerts.
#include "SizedPayload.h"
#include "UIMainDialog.h"

#include <CoreGraphics/CoreGraphics.h>
#include <skervalin/RecordingDisplaySystem.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QWidget>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The displays the handler finds: the main display, and the virtual display
// of framebuffer 0 to its right. The test's screen list (see the main) has a
// screen over each, the second at two pixels per point.
constexpr CGDirectDisplayID kMain = 1;
constexpr CGDirectDisplayID kVirtual = 2;
// Both bounds repeat the screens that the test's main writes to its screen file. The scale is
// found by matching a screen to a display, so the two must be changed together.
const RecordedDisplay kMainDisplay {kMain, 0xA050, CGRectMake(0, 0, 1920, 1080)};
// The model number is how the handler recognises this display: 0x6638 belongs to framebuffer 0 and
// 0x6639 to framebuffer 1.
const RecordedDisplay kVirtualDisplay {kVirtual, 0x6638, CGRectMake(1920, 0, 800, 600)};
// Where the cursor stands before each test. Relative moves add to it, and clicks without a move
// land on it.
constexpr CGPoint kCursor {10, 20};

// The media time in seconds that the handler sees. It stands still unless a test sets it, so click
// intervals are exact.
double g_now = 0;
double testNow() { return g_now; }
// Takes the place of the clock's sleep, so a wait in the handler costs the tests no time.
void noSleep(uint32_t) {}

std::string point(CGPoint p)
{
    // %g drops trailing zeros, so 13.5 and 18 print as "(13.5,18)" and the expected lines stay
    // short.
    char text[64];
    std::snprintf(text, sizeof text, "(%g,%g)", p.x, p.y);
    return text;
}

// The tap is part of each expected line because the handler uses two: buttons go to the HID tap,
// while moves, scrolls and keys go to the session tap.
const char* tapName(CGEventTapLocation tap)
{
    switch (tap) {
    case kCGHIDEventTap: return "hid";
    case kCGSessionEventTap: return "session";
    default: return "other-tap";
    }
}

// A type that is not listed prints as "type" and its number, so an unexpected event still shows up
// in a failed comparison.
const std::map<CGEventType, const char*> kTypeNames {
    {kCGEventNull, "null"}, {kCGEventLeftMouseDown, "leftDown"}, {kCGEventLeftMouseUp, "leftUp"},
    {kCGEventRightMouseDown, "rightDown"}, {kCGEventRightMouseUp, "rightUp"},
    {kCGEventMouseMoved, "moved"}, {kCGEventLeftMouseDragged, "dragged"},
    {kCGEventKeyDown, "keyDown"}, {kCGEventKeyUp, "keyUp"}, {kCGEventScrollWheel, "scroll"},
};

// Gives names only. The order in a line is that of the event's own fields, so the tests also pin
// the order in which the handler sets them.
const std::map<CGEventField, const char*> kFieldNames {
    {kCGMouseEventClickState, "click"}, {kCGMouseEventButtonNumber, "button"},
    {kCGKeyboardEventKeycode, "key"}, {kCGScrollWheelEventDeltaAxis1, "vertical"},
    {kCGScrollWheelEventDeltaAxis2, "horizontal"}, {kCGScrollWheelEventInstantMouser, "instant"},
    {kCGScrollWheelEventIsContinuous, "continuous"},
};

// One recorded call as a line: "warp (13.5,18)", "move 2 (100,50)",
// "hid leftUp (10,20) button=0 click=2", "session keyDown key=0 flags=0x20000".
// The fields come in the order they were set; a location only for mouse events.
std::string describe(const RecordedCall& call)
{
    if (call.kind == RecordedCall::Warp)
        return "warp " + point(call.point);
    // This point is relative to the display, unlike the global location of an event: "move 2
    // (100,50)" goes with a moved event at (2020,50).
    if (call.kind == RecordedCall::MoveCursor)
        return "move " + std::to_string(call.display) + " " + point(call.point);
    const PostedEvent& event = call.event;
    auto type = kTypeNames.find(event.type);
    std::string line = std::string(tapName(event.tap)) + " "
        + (type != kTypeNames.end() ? type->second : "type" + std::to_string(event.type));
    // Scroll and key events are described without a location, so these tests do not check one for
    // them.
    if (IsMouseEventType(event.type))
        line += " " + point(event.location);
    // Bounded by the array's capacity as well as by the count, so that a count larger than the
    // array is not followed past its end.
    for (uint32_t i = 0; i < event.fieldCount && i < kPostedEventMaxFields; ++i) {
        auto name = kFieldNames.find(event.fields[i].field);
        line += " " + (name != kFieldNames.end() ? name->second : "field" + std::to_string(event.fields[i].field))
            + "=" + std::to_string(event.fields[i].value);
    }
    // Flags are printed only when set. An expected line without them therefore also asserts that
    // there are none, as on the key up after a capital letter.
    if (event.flags) {
        char flags[32];
        std::snprintf(flags, sizeof flags, " flags=0x%" PRIx64, uint64_t(event.flags));
        line += flags;
    }
    return line;
}

// Feeds messages to a dialog and reads back what the recording display system took. The window is
// declared before the dialog and so outlives it; the view and the alerts are the window's
// children.
class Handler : public testing::Test {
protected:
    void SetUp() override
    {
        system = SkervalinRecordingDisplaySystem();
        // Null when another display system is in use. Stopping here keeps the lines below from
        // writing through a null pointer.
        ASSERT_NE(system, nullptr) << "the recording display system is not the one in use";
        *system = RecordingDisplaySystem {};
        system->displays = {kMainDisplay, kVirtualDisplay};
        system->cursor = kCursor;
        // A global that outlives the fixture. At 0, with the clock at 1000, the first mouse up is
        // far more than half a second after the last and counts as a single click.
        timeMouseUp = 0.0;
        g_now = 1000.0;
        dialog.clock = {testNow, noSleep};
        // The dialog gets a child widget and not the window, so the version tests can tell that an
        // alert is attached to the window around the view.
        dialog.view = new QWidget(&window);
        // Removes a web site stored by another test, which would change the alert text.
        QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).clear();
    }

    void TearDown() override
    {
        // Deleted here while the dialog still exists. Left to the window, they would go after the
        // dialog, as members are destroyed in reverse order. alerts() returns a copy, so deleting
        // children does not disturb the loop.
        for (QMessageBox* alert : alerts())
            delete alert;
    }

    void send(int tag, const std::string& bytes = "")
    {
        // The payload has no terminator and is freed when this returns, so the handler has to keep
        // to the given size and cannot rely on the bytes later.
        SizedPayload payload(bytes);
        dialog.handleTag(tag, payload.data(), payload.size);
    }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        for (const RecordedCall& call : system->calls)
            lines.push_back(describe(call));
        return lines;
    }

    // Searches all descendants of the window, so it finds an alert whether it hangs from the
    // window or from the view.
    QList<QMessageBox*> alerts() const { return window.findChildren<QMessageBox*>(); }

    RecordingDisplaySystem* system = nullptr;
    QWidget window;
    UIMainDialog dialog;
};

// A message, and the media time at which it is handled.
struct Message {
    int tag;
    std::string payload = "";
    // Equal to the time SetUp sets, so messages that leave it out all happen at the same instant.
    double at = 1000.0;
};

struct HandlerCase {
    const char* label;
    // Handled in order by one dialog, so state such as scroll fractions and the last mouse up
    // carries from one message to the next.
    std::vector<Message> messages;
    std::vector<std::string> calls;
    // A case that names no rates also asserts that its messages leave 30 as it is.
    float fpsBefore = 30;
    float fpsAfter = 30;
};
// GoogleTest finds this by argument type and prints the label, where it would otherwise dump the
// bytes of the struct.
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.label; }

class Messages : public Handler, public testing::WithParamInterface<HandlerCase> {};

TEST_P(Messages, MoveAndPostAsTheViewerAsked)
{
    const HandlerCase& c = GetParam();
    // Set directly, so a case can start outside the 5 to 60 range that the handler keeps to.
    dialog.fps = c.fpsBefore;
    for (const Message& message : c.messages) {
        g_now = message.at;
        send(message.tag, message.payload);
    }
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(dialog.fps, c.fpsAfter);
    // None of the messages in these tables is a version message, so none may raise an alert.
    EXPECT_TRUE(alerts().isEmpty());
}

using Lines = std::vector<std::string>;
// Used while the tables below are initialised, so it has to be defined above them.
const Lines kNothing;

// Tag 0 takes one frame off and tag 1 adds one; the result is then held to 5 to 60. From 70, one
// down gives 69 and so 60. The clamp also follows tags that have nothing to do with the rate, even
// unknown and negative ones.
INSTANTIATE_TEST_SUITE_P(FrameRate, Messages, testing::Values(
    HandlerCase{"Down", {{0}}, kNothing, 30, 29},
    HandlerCase{"Up", {{1}, {1}}, kNothing, 30, 32},
    HandlerCase{"DownAtFloor", {{0}}, kNothing, 5, 5},
    HandlerCase{"UpAtCeiling", {{1}}, kNothing, 60, 60},
    HandlerCase{"UnknownTagClampsLow", {{3}}, kNothing, 2, 5},
    HandlerCase{"NegativeTagClampsHigh", {{-7}}, kNothing, 75, 60},
    HandlerCase{"GreetingClamps", {{100, "hi"}}, kNothing, 61, 60},
    HandlerCase{"InputTagClamps", {{4}}, {"hid leftDown (10,20) button=0"}, 4.5f, 5},
    HandlerCase{"DownFromAboveCeiling", {{0}}, kNothing, 70, 60}),
    [](const auto& info) { return std::string(info.param.label); });

// A move is "x,y" with optional drag and absolute fields. Relative: (10,20) plus (3.5,-2) is
// (13.5,18), unscaled. Absolute, for any nonzero fourth field: (200,100) divided by the scale 2 is
// (100,50) on the display, and its origin at x 1920 makes the event (2020,50). Drag must be 0 or
// 1. Ups 0.4 s apart count as a double click and ups exactly 0.5 s apart do not; a third quick up
// stays at 2.
INSTANTIATE_TEST_SUITE_P(Pointer, Messages, testing::Values(
    HandlerCase{"RelativeTwoFields", {{2, "3.5,-2"}}, {"warp (13.5,18)", "session moved (13.5,18) button=0"}},
    HandlerCase{"RelativeDrag", {{2, "-10,5,1"}}, {"warp (0,25)", "session dragged (0,25) button=0"}},
    HandlerCase{"AbsoluteOnScaleTwo", {{2, "200,100,0,1"}},
                {"move 2 (100,50)", "session moved (2020,50) button=0"}},
    HandlerCase{"AbsoluteDrag", {{2, "200,100,1,-3"}},
                {"move 2 (100,50)", "session dragged (2020,50) button=0"}},
    HandlerCase{"DragTwoDoesNothing", {{2, "100,200,2,1"}}, kNothing},
    HandlerCase{"DragNegativeDoesNothing", {{2, "1,1,-1"}}, kNothing},
    HandlerCase{"LeftDown", {{4}}, {"hid leftDown (10,20) button=0"}},
    HandlerCase{"RightDownAndUp", {{6}, {7}}, {"hid rightDown (10,20) button=0", "hid rightUp (10,20) button=0"}},
    HandlerCase{"FirstLeftUpIsSingle", {{5}}, {"hid leftUp (10,20) button=0 click=1"}},
    HandlerCase{"UpsUnderHalfASecondApart", {{5, "", 1000}, {5, "", 1000.4}},
                {"hid leftUp (10,20) button=0 click=1", "hid leftUp (10,20) button=0 click=2"}},
    HandlerCase{"UpsHalfASecondApart", {{5, "", 1000}, {5, "", 1000.5}},
                {"hid leftUp (10,20) button=0 click=1", "hid leftUp (10,20) button=0 click=1"}},
    // Each up is measured from the up before it, downs not counting.
    HandlerCase{"UpsMeasuredFromThePreviousUp",
                {{5, "", 1000}, {4, "", 1000.3}, {5, "", 1000.4}, {5, "", 1000.8}, {5, "", 1001.4}},
                {"hid leftUp (10,20) button=0 click=1", "hid leftDown (10,20) button=0",
                 "hid leftUp (10,20) button=0 click=2", "hid leftUp (10,20) button=0 click=2",
                 "hid leftUp (10,20) button=0 click=1"}},
    // A click lands where the move before it put the cursor.
    HandlerCase{"MoveThenClick", {{2, "5,5"}, {4}, {5}},
                {"warp (15,25)", "session moved (15,25) button=0", "hid leftDown (15,25) button=0",
                 "hid leftUp (15,25) button=0 click=1"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Deltas are multiplied by -0.5 and cut toward zero: "3,-5" gives horizontal -1.5, posted as -1,
// and vertical 2.5, posted as 2. In the carry-over case the vertical sums are 0.5, then 1, then
// -1.5 and, with -0.5 left over, -1. Raw key codes keep their low sixteen bits: 70000 - 65536 =
// 4464, and -1 becomes 65535.
INSTANTIATE_TEST_SUITE_P(ScrollAndKeys, Messages, testing::Values(
    HandlerCase{"ScrollHalvedAndTurned", {{10, "3,-5"}},
                {"session scroll continuous=1 vertical=2 horizontal=-1 instant=0"}},
    HandlerCase{"ScrollTruncatedToZero", {{10, "1,1,9"}},
                {"session scroll continuous=1 vertical=0 horizontal=0 instant=0"}},
    // What a scroll leaves of a pixel goes with the next one, on each axis
    // and in either direction.
    HandlerCase{"ScrollFractionsCarryOver", {{10, "1,-1"}, {10, "1,-1"}, {10, "-3,3"}, {10, "0,1"}},
                {"session scroll continuous=1 vertical=0 horizontal=0 instant=0",
                 "session scroll continuous=1 vertical=1 horizontal=-1 instant=0",
                 "session scroll continuous=1 vertical=-1 horizontal=1 instant=0",
                 "session scroll continuous=1 vertical=-1 horizontal=0 instant=0"}},
    HandlerCase{"ScrollBeyondTheFieldStopsAtItsEnd", {{10, "-3e38,3e38"}},
                {"session scroll continuous=1 vertical=" + std::to_string(INT64_MIN)
                 + " horizontal=" + std::to_string(INT64_MAX) + " instant=0"}},
    HandlerCase{"LowerCaseLetter", {{11, "a"}}, {"session keyDown key=0", "session keyUp key=0"}},
    HandlerCase{"UpperCaseLetterShiftOnTheDownOnly", {{11, "Q"}},
                {"session keyDown key=12 flags=0x20000", "session keyUp key=12"}},
    HandlerCase{"ShiftedPunctuation", {{11, "?"}}, {"session keyDown key=44 flags=0x20000", "session keyUp key=44"}},
    HandlerCase{"NamedKey", {{11, "RETURN"}}, {"session keyDown key=36", "session keyUp key=36"}},
    HandlerCase{"ZeroEndsTheName", {{11, "a\0b"s}}, {"session keyDown key=0", "session keyUp key=0"}},
    HandlerCase{"UnknownKeyName", {{11, "F16"}}, kNothing},
    HandlerCase{"RawKeys", {{12, "49"}, {13, " 49"}}, {"session keyDown key=49", "session keyUp key=49"}},
    HandlerCase{"RawKeyLowSixteenBits", {{12, "70000"}, {13, "-1"}},
                {"session keyDown key=4464", "session keyUp key=65535"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Payloads that do not parse post nothing (the cursor is not even warped);
// those with defaults act on them.
INSTANTIATE_TEST_SUITE_P(Malformed, Messages, testing::Values(
    HandlerCase{"MoveEmpty", {{2}}, kNothing},
    HandlerCase{"MoveNoComma", {{2, "12"}}, kNothing},
    HandlerCase{"MoveSpaceBeforeComma", {{2, "1 ,2"}}, kNothing},
    HandlerCase{"MoveBinary", {{2, "\x80\xff\x00\x01,\x02"s}}, kNothing},
    HandlerCase{"MoveNotFinite", {{2, "nan,1"}, {2, "1,inf,0,1"}, {2, "1e39,0"}}, kNothing},
    HandlerCase{"MoveHuge", {{2, std::string(1 << 20, '8')}}, kNothing},
    HandlerCase{"MoveCutByZero", {{2, "5\0,5"s}}, kNothing},
    HandlerCase{"MoveBadDragTakesDefault", {{2, "1,1,x,1"}}, {"warp (11,21)", "session moved (11,21) button=0"}},
    HandlerCase{"ScrollEmpty", {{10}}, kNothing},
    HandlerCase{"ScrollOneDelta", {{10, "3"}}, kNothing},
    HandlerCase{"ScrollHuge", {{10, "1," + std::string(1 << 20, '-')}}, kNothing},
    HandlerCase{"KeyNameEmpty", {{11}}, kNothing},
    HandlerCase{"KeyNameHuge", {{11, std::string(4096, 'A')}}, kNothing},
    HandlerCase{"KeyNameBinary", {{11, "\xff\x01"s}}, kNothing},
    HandlerCase{"RawKeyEmpty", {{12}, {13}}, kNothing},
    HandlerCase{"RawKeyNotANumber", {{12, "x"}, {13, "+-1"}}, kNothing},
    HandlerCase{"RawKeyBeyondInt", {{12, "4294967296"}}, kNothing}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Handler, WithoutTheVirtualDisplayAnAbsoluteMoveGoesToDisplayZeroAtScaleOne)
{
    system->displays = {kMainDisplay};
    // The same payload as the scaled absolute case, so the difference shows: no display is found,
    // the scale falls back to 1 and (200,100) goes through undivided.
    send(2, "200,100,0,1");
    // Display 0 is none, so the cursor stays and the event is posted there.
    EXPECT_EQ(calls(), (Lines {"move 0 (200,100)", "session moved (10,20) button=0"}));
}

TEST_F(Handler, WithoutTheDisplaySystemNothingIsPostedAnywhere)
{
    system->reachable = false;
    // Tag 11 needs a key name that would otherwise post, so it gets "a"; the numeric payload
    // serves the others.
    for (int tag : {2, 4, 5, 6, 7, 10, 11, 12, 13})
        send(tag, tag == 11 ? "a" : "1,2,0,0");
    // The loop's payload ends in 0, a relative move. This one takes the absolute path as well.
    send(2, "1,2,0,1");
    EXPECT_EQ(calls(), kNothing);
}

TEST_F(Handler, FindsTheVirtualDisplayByModelNumberInListOrder)
{
    const RecordedDisplay second {7, 0x6639, CGRectMake(2720, 0, 640, 480)};
    const RecordedDisplay alsoFirst {9, 0x6638, CGRectMake(3360, 0, 640, 480)};
    // Framebuffer 1 stands before framebuffer 0 here, so taking displays by position would fail.
    // Two displays share 0x6638, and the first one listed has to win.
    system->displays = {kMainDisplay, second, kVirtualDisplay, alsoFirst};
    EXPECT_EQ(dialog.getMyDisplay(0), kVirtual);
    EXPECT_EQ(dialog.getMyDisplay(1), 7u);
    // Zero means that no display has the model number, here 0x663A.
    EXPECT_EQ(dialog.getMyDisplay(2), 0u);
    system->displays = {kMainDisplay};
    EXPECT_EQ(dialog.getMyDisplay(0), 0u);
}

TEST_F(Handler, ScaleComesFromTheScreenOverTheDisplay)
{
    EXPECT_EQ(dialog.screenScale(kVirtual), 2.0f);
    EXPECT_EQ(dialog.screenScale(kMain), 1.0f);
    // An id that is not in the list falls back to a scale of 1.
    EXPECT_EQ(dialog.screenScale(42), 1.0f);
    // Without the virtual display its screen shows none, and is not taken
    // for display 0.
    system->displays = {kMainDisplay};
    // Qt still has the screen at two pixels per point, but with no display behind it the scale is
    // 1.
    EXPECT_EQ(dialog.screenScale(kVirtual), 1.0f);
    EXPECT_EQ(dialog.screenScale(0), 1.0f);
}

struct VersionCase {
    const char* label;
    std::vector<std::string> payloads;
    // In the order the alerts appear; empty when the versions match.
    std::vector<std::string> remoteVersions; // one per alert
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.label; }

class Version : public Handler, public testing::WithParamInterface<VersionCase> {};

// The whole text is compared, with the host's version written out as 1.0. When that version
// changes, this line and the payload "10" that counts as a match must change too.
QString alertText(const std::string& remote, const QString& site = SKERVALIN_WEB_SITE)
{
    return "Version mismatch. Visit " + site + " to update apps to latest version.\n\nRemote app version: "
        + QString::fromStdString(remote) + "\nHost app version: 1.0";
}

TEST_P(Version, AWindowModalAlertForAMismatch)
{
    const VersionCase& c = GetParam();
    // All payloads are sent before any alert is looked at, so an alert from the first is still
    // open when the next arrives.
    for (const std::string& payload : c.payloads)
        send(1000, payload);
    QList<QMessageBox*> shown = alerts();
    // Must hold before the loop, which uses the alert's index to read the expected versions.
    ASSERT_EQ(size_t(shown.size()), c.remoteVersions.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->text(), alertText(c.remoteVersions[size_t(i)]));
        EXPECT_EQ(shown[i]->parentWidget(), &window);
        EXPECT_EQ(shown[i]->windowModality(), Qt::WindowModal);
    }
    // A version message moves no cursor and posts no event.
    EXPECT_TRUE(system->calls.empty());
}

// The payload counts tenths: 12 is 1.2, 9 is 0.9 and -25 is -2.5, while text that is no number
// reads as 0.0. A zero byte ends the number, so "10" followed by junk still matches. In the last
// case the open 1.2 alert covers the later 7, and the matching 10 in between does not close it.
INSTANTIATE_TEST_SUITE_P(Table, Version, testing::Values(
    VersionCase{"Newer", {"12"}, {"1.2"}},
    VersionCase{"Same", {"10"}, {}},
    VersionCase{"Older", {"9"}, {"0.9"}},
    VersionCase{"NotANumber", {"x"}, {"0.0"}},
    VersionCase{"Empty", {""}, {"0.0"}},
    VersionCase{"Negative", {"-25"}, {"-2.5"}},
    VersionCase{"TenThenZeroByte", {"10\0junk"s}, {}},
    VersionCase{"OneAtATime", {"12", "10", "12", "7"}, {"1.2"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A viewer that sends version after version: one alert stands for all of
// them, one line says so, and its closing tells how many more there were;
// the next mismatch has an alert of its own again.
TEST_F(Handler, AFloodOfMismatchesShowsOneAlertAndCountsTheRest)
{
    // Capturing starts before the flood because the line about suppressed alerts is written during
    // it, at the second message.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2000; ++i)
        send(1000, i % 2 ? "9" : "12");
    // Even turns send 12 and come first, so the one alert shows 1.2 and the first one held back is
    // 0.9.
    QList<QMessageBox*> shown = alerts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), alertText("1.2"));
    shown[0]->close();
    // Closing only schedules the alert's deletion. No event loop runs here, so the deferred delete
    // is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alerts().isEmpty());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Version mismatch (remote app version 0.9) while the alert is shown; not shown again"),
              std::string::npos) << log;
    // Searches again from just past the first match: 1999 mismatches were held back, but only one
    // line may say so.
    EXPECT_EQ(log.find("not shown again", log.find("not shown again") + 1), std::string::npos) << log;
    // 2000 messages less the one that opened the alert.
    EXPECT_NE(log.find("Version alert closed; 1999 more version mismatches came while it was shown"),
              std::string::npos) << log;

    // With the old alert gone, a mismatch opens a new one showing its own version.
    send(1000, "7");
    shown = alerts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), alertText("0.7"));
}

TEST_F(Handler, AlertNamesTheWebSiteSettingAsPlainText)
{
    // Holds markup on purpose: a message box left to detect the format could take it for rich text
    // and hide the tags.
    QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).setValue(kWebSiteKey, "<b>maker.test</b>");
    send(1000, "11");
    QList<QMessageBox*> shown = alerts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->text(), alertText("1.1", "<b>maker.test</b>"));
    // The text comparison alone would pass in either format, since text() returns the raw string;
    // the format decides what the user sees.
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
}

} // namespace

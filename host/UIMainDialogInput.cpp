// SPDX-License-Identifier: GPL-3.0-or-later
// What viewers' messages ask for: touches, scrolls and keys become events of
// the computer, and a version other than ours raises an alert. All of it runs
// on the main thread, from the connection manager's message callback.
#include "UIMainDialog.h"

#include "MTMessageTags.h"
#include "Utils.h"
#include "ViewerPayload.h"

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/NSLog.h>

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

double timeMouseUp = 0.0;

namespace {

constexpr double kDoubleClickInterval = 0.5;
constexpr float kScrollFactor = -0.5f;
// The driver's displays report this plus their framebuffer index.
constexpr uint32_t kVirtualDisplayModelNumber = 0x6638;
constexpr uint32_t kMostDisplays = 100;

struct EventRelease {
    void operator()(CGEventRef event) const { CFRelease(event); }
};
// Null when the event could not be made (the display system is out of
// reach); nothing is posted then.
using Event = std::unique_ptr<std::remove_pointer_t<CGEventRef>, EventRelease>;

void post(CGEventTapLocation tap, const Event& event)
{
    if (event)
        CGEventPost(tap, event.get());
}

// Where an empty event says the cursor is; none when no event can be made,
// so that nothing is ever posted at a made-up place.
std::optional<CGPoint> cursorPosition()
{
    Event event(CGEventCreate(nullptr));
    if (!event)
        return std::nullopt;
    return CGEventGetLocation(event.get());
}

std::vector<CGDirectDisplayID> onlineDisplays()
{
    std::vector<CGDirectDisplayID> displays(kMostDisplays);
    uint32_t count = 0;
    if (CGGetOnlineDisplayList(kMostDisplays, displays.data(), &count) != kCGErrorSuccess)
        count = 0;
    displays.resize(std::min(count, kMostDisplays));
    return displays;
}

// The display a screen shows, as the platform numbers screens: the online
// display that covers the same rectangle of the desktop. 0 for none.
CGDirectDisplayID screenNumber(const QScreen& screen, const std::vector<CGDirectDisplayID>& displays)
{
    QRect frame = screen.geometry();
    for (CGDirectDisplayID display : displays) {
        CGRect bounds = CGDisplayBounds(display);
        if (bounds.origin.x == frame.x() && bounds.origin.y == frame.y()
            && bounds.size.width == frame.width() && bounds.size.height == frame.height())
            return display;
    }
    return kCGNullDirectDisplay;
}

// A mouse event of `type` at the cursor, with the left button as the button
// argument whatever the type: the platform ignores it for the right button.
Event mouseEventAtCursor(CGEventType type)
{
    std::optional<CGPoint> cursor = cursorPosition();
    if (!cursor)
        return nullptr;
    return Event(CGEventCreateMouseEvent(nullptr, type, *cursor, kCGMouseButtonLeft));
}

void moveMouse(UIMainDialog& dialog, const char* data, int size)
{
    std::optional<MouseMovePayload> move = parseMouseMove(data, size);
    if (!move || (move->drag != 0 && move->drag != 1))
        return;
    double x = move->x;
    double y = move->y;
    if (move->absolute != 0) {
        // The viewer counts pixels of the virtual display; the cursor moves
        // in points from that display's top-left corner.
        CGDirectDisplayID display = dialog.getMyDisplay(0);
        double scale = dialog.screenScale(display);
        CGDisplayMoveCursorToPoint(display, CGPointMake(x / scale, y / scale));
    } else {
        std::optional<CGPoint> cursor = cursorPosition();
        if (!cursor)
            return;
        CGWarpMouseCursorPosition(CGPointMake(cursor->x + x, cursor->y + y));
    }
    post(kCGSessionEventTap, mouseEventAtCursor(move->drag == 1 ? kCGEventLeftMouseDragged : kCGEventMouseMoved));
}

void leftUp(double now)
{
    double previous = timeMouseUp;
    timeMouseUp = now;
    Event event = mouseEventAtCursor(kCGEventLeftMouseUp);
    if (!event)
        return;
    CGEventSetIntegerValueField(event.get(), kCGMouseEventClickState,
                                now - previous < kDoubleClickInterval ? 2 : 1);
    post(kCGHIDEventTap, event);
}

// A delta times the scroll factor in single precision, added to what earlier
// scrolls left over on that axis; the whole pixels go out and the fraction
// stays for the next scroll, or a slow two-finger scroll (a pixel or two a
// message) would never move the desktop. Beyond the range of the field the
// delta stops at its end rather than wrapping.
int64_t scrollDelta(float delta, double& rest)
{
    rest += double(delta * kScrollFactor);
    const double whole = std::trunc(rest);
    rest -= whole;
    if (whole >= 0x1p63)
        return INT64_MAX;
    if (whole <= -0x1p63)
        return INT64_MIN;
    return int64_t(whole);
}

void scroll(ScrollRest& rest, const char* data, int size)
{
    std::optional<ScrollPayload> deltas = parseScroll(data, size);
    if (!deltas)
        return;
    Event event(CGEventCreate(nullptr));
    if (!event)
        return;
    CGEventSetType(event.get(), kCGEventScrollWheel);
    CGEventSetIntegerValueField(event.get(), kCGScrollWheelEventIsContinuous, 1);
    CGEventSetIntegerValueField(event.get(), kCGScrollWheelEventDeltaAxis1,
                                scrollDelta(deltas->vertical, rest.vertical));
    CGEventSetIntegerValueField(event.get(), kCGScrollWheelEventDeltaAxis2,
                                scrollDelta(deltas->horizontal, rest.horizontal));
    CGEventSetIntegerValueField(event.get(), kCGScrollWheelEventInstantMouser, 0);
    post(kCGSessionEventTap, event);
}

// A character no key of the table types goes as text of its own on a
// key-down and key-up, which the display system types by the character.
void typeCharacter(char32_t character)
{
    UniChar units[2];
    UniCharCount length = 1;
    if (character >= 0x10000) {
        units[0] = UniChar(0xD800 + ((character - 0x10000) >> 10));
        units[1] = UniChar(0xDC00 + ((character - 0x10000) & 0x3FF));
        length = 2;
    } else {
        units[0] = UniChar(character);
    }
    Event down(CGEventCreateKeyboardEvent(nullptr, 0, true));
    Event up(CGEventCreateKeyboardEvent(nullptr, 0, false));
    for (const Event* event : {&down, &up})
        if (*event)
            CGEventKeyboardSetUnicodeString(event->get(), length, units);
    post(kCGSessionEventTap, down);
    post(kCGSessionEventTap, up);
}

void typeKey(const char* data, int size)
{
    // Not logged: what the user types (a password too) stays off the log.
    std::string_view name = payloadText(data, size);
    if (std::optional<char32_t> character = characterForKeyString(name)) {
        typeCharacter(*character);
        return;
    }
    bool shift = false;
    int32_t code = keyCodeForKeyString(name, shift);
    if (code < 0)
        return;
    Event down(CGEventCreateKeyboardEvent(nullptr, CGKeyCode(code), true));
    Event up(CGEventCreateKeyboardEvent(nullptr, CGKeyCode(code), false));
    if (shift && down)
        CGEventSetFlags(down.get(), kCGEventFlagMaskShift);
    post(kCGSessionEventTap, down);
    post(kCGSessionEventTap, up);
}

void rawKey(bool keyDown, const char* data, int size)
{
    std::optional<int32_t> code = parseKeyCode(data, size);
    if (!code)
        return;
    CGKeyCode key = CGKeyCode(uint32_t(*code) & 0xFFFF);
    post(kCGSessionEventTap, Event(CGEventCreateKeyboardEvent(nullptr, key, keyDown)));
}

void checkVersion(UIMainDialog& dialog, const char* data, int size)
{
    int32_t version = parseVersion(data, size);
    if (version == appIntVersion())
        return;
    // One alert at a time: a viewer that keeps sending versions must not
    // bury the window under alerts. The others are counted.
    if (dialog.versionAlert) {
        if (dialog.versionMismatchesUnshown++ == 0)
            NSLog("Version mismatch (remote app version %.1f) while the alert is shown; not shown again",
                  version / 10.0);
        return;
    }
    // The site is a setting and goes in as text, never into a format.
    QString text = QStringLiteral("Version mismatch. Visit ") + webSiteAddress()
        + QString::asprintf(" to update apps to latest version.\n\nRemote app version: %.1f\nHost app version: %.1f",
                            version / 10.0, double(appVersion()));

    QWidget* window = dialog.view ? dialog.view->window() : nullptr;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, window);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    dialog.versionAlert = alert;
    QObject::connect(alert, &QObject::destroyed, &dialog, [&dialog] {
        dialog.versionAlert = nullptr;
        if (dialog.versionMismatchesUnshown)
            NSLog("Version alert closed; %llu more version mismatches came while it was shown",
                  (unsigned long long)dialog.versionMismatchesUnshown);
        dialog.versionMismatchesUnshown = 0;
    });
    alert->open();
}

} // namespace

void UIMainDialog::dispatchTag(int tag, const char* data, int size)
{
    switch (tag) {
    case TagMouseMove:
        moveMouse(*this, data, size);
        break;
    case TagLeftDown:
        post(kCGHIDEventTap, mouseEventAtCursor(kCGEventLeftMouseDown));
        break;
    case TagLeftUp:
        leftUp(clock.now());
        break;
    case TagRightDown:
        post(kCGHIDEventTap, mouseEventAtCursor(kCGEventRightMouseDown));
        break;
    case TagRightUp:
        post(kCGHIDEventTap, mouseEventAtCursor(kCGEventRightMouseUp));
        break;
    case TagScroll:
        scroll(scrollRest, data, size);
        break;
    case TagKeyString:
        typeKey(data, size);
        break;
    case TagKeyDown:
    case TagKeyUp:
        rawKey(tag == TagKeyDown, data, size);
        break;
    case TagVersion:
        checkVersion(*this, data, size);
        break;
    default:
        break;
    }
}

CGDirectDisplayID UIMainDialog::getMyDisplay(int index)
{
    for (CGDirectDisplayID display : onlineDisplays()) {
        if (CGDisplayModelNumber(display) == kVirtualDisplayModelNumber + uint32_t(index))
            return display;
    }
    return kCGNullDirectDisplay;
}

float UIMainDialog::screenScale(CGDirectDisplayID display)
{
    std::vector<CGDirectDisplayID> displays = onlineDisplays();
    for (const QScreen* screen : QGuiApplication::screens()) {
        // A screen that shows no display is never the one asked for, not
        // even when the display asked for is none.
        CGDirectDisplayID number = screenNumber(*screen, displays);
        if (number != kCGNullDirectDisplay && number == display)
            return float(screen->devicePixelRatio());
    }
    return 1.0f;
}

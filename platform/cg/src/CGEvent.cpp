// SPDX-License-Identifier: GPL-3.0-or-later
// Events are objects of this process until they are posted; only creating
// one at the cursor and posting it ask the display system.
#include "DisplaySystem.h"

#include <CoreGraphics/CGEvent.h>
#include <skervalin/PostedEventLog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// Marks a live event, so that CFRelease of anything else, or of an event
// released once too often, is caught rather than freeing foreign memory.
constexpr uint32_t kEventMagic = 0x43474576;  // "CGEv"

} // namespace

// The count starts at one, the reference of whoever created the event. CFRetain and CFRelease move
// it, and the last release deletes the object.
struct __CGEvent {
    uint32_t magic = kEventMagic;
    std::atomic<int> references{1};
    PostedEvent record;
};

namespace {

// Null and a wrong mark both give nullptr, so the functions below need one test before they touch
// the record.
__CGEvent* Live(CGEventRef event)
{
    return event && event->magic == kEventMagic ? event : nullptr;
}

CGEventRef NewEvent(CGEventType type, CGPoint location)
{
    auto* event = new __CGEvent;
    event->record.type = type;
    event->record.location = location;
    return event;
}

} // namespace

void CFRelease(CFTypeRef cf)
{
    auto* event = Live(static_cast<CGEventRef>(const_cast<void*>(cf)));
    if (!event) {
        // Releasing null is silently ignored; only a non-null pointer without the mark is
        // reported.
        if (cf)
            std::fprintf(stderr, "CFRelease: %p is no live object\n", cf);
        return;
    }
    // fetch_sub gives the count before the subtraction. With two references the first release sees
    // 2 and leaves the event alone, the second sees 1 and deletes it.
    if (event->references.fetch_sub(1) == 1) {
        event->magic = 0;
        delete event;
    }
}

CFTypeRef CFRetain(CFTypeRef cf)
{
    // A pointer that is no live event is handed back unchanged, with nothing counted.
    if (auto* event = Live(static_cast<CGEventRef>(const_cast<void*>(cf))))
        event->references.fetch_add(1);
    return cf;
}

CGEventRef CGEventCreate(CGEventSourceRef)
{
    CGPoint location;
    // The location is filled only on success, so a failed fetch gives no event rather than one at
    // an arbitrary point.
    if (skervalin::cg::TheDisplaySystem().fetchCursorLocation(location) != kCGErrorSuccess)
        return nullptr;
    return NewEvent(kCGEventNull, location);
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton)
{
    CGEventRef event = NewEvent(mouseType, mouseCursorPosition);
    // The button is stored for every mouse type, moves included.
    event->record.setField(kCGMouseEventButtonNumber, mouseButton);
    return event;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown)
{
    // Keyboard events carry the zero point, because looking up the cursor would need a request to
    // the display system.
    CGEventRef event = NewEvent(keyDown ? kCGEventKeyDown : kCGEventKeyUp, CGPointZero);
    event->record.setField(kCGKeyboardEventKeycode, virtualKey);
    return event;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString)
{
    if (!Live(event))
        return;
    PostedEvent& record = event->record;
    // Text beyond kPostedEventMaxUnicode units is cut off, and a null string clears the stored
    // text whatever length was passed.
    record.unicodeLength = unicodeString ? uint32_t(std::min<UniCharCount>(stringLength, kPostedEventMaxUnicode)) : 0;
    // With a null string the record's own buffer stands in as the source; the length is then zero
    // and nothing is copied.
    std::copy_n(unicodeString ? unicodeString : record.unicode, record.unicodeLength, record.unicode);
}

void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                                     UniChar* unicodeString)
{
    // The reported length is what gets copied, not what is stored: five units with room for three
    // report 3. A null buffer reports 0, so it cannot be used to ask for the size.
    const UniCharCount length =
        Live(event) && unicodeString ? std::min<UniCharCount>(event->record.unicodeLength, maxStringLength) : 0;
    if (actualStringLength)
        *actualStringLength = length;
    // A length above zero implies a live event and a buffer, so the event is dereferenced only
    // then.
    std::copy_n(length ? event->record.unicode : nullptr, length, unicodeString);
}

CGPoint CGEventGetLocation(CGEventRef event)
{
    return Live(event) ? event->record.location : CGPointZero;
}

void CGEventSetLocation(CGEventRef event, CGPoint location)
{
    if (Live(event))
        event->record.location = location;
}

CGEventType CGEventGetType(CGEventRef event)
{
    return Live(event) ? event->record.type : kCGEventNull;
}

void CGEventSetType(CGEventRef event, CGEventType type)
{
    if (Live(event))
        event->record.type = type;
}

int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field)
{
    return Live(event) ? event->record.field(field) : 0;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value)
{
    // The live test comes first, so the message appears only when a live record refuses the field,
    // not for a dead event.
    if (Live(event) && !event->record.setField(field, value))
        std::fprintf(stderr, "CGEventSetIntegerValueField: no room for field %u\n", field);
}

CGEventFlags CGEventGetFlags(CGEventRef event)
{
    return Live(event) ? event->record.flags : 0;
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags)
{
    if (Live(event))
        event->record.flags = flags;
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event)
{
    if (!Live(event))
        return;
    // The tap is set on a copy. The caller's event stays as it was and can be changed or posted
    // again, to another tap if need be.
    PostedEvent record = event->record;
    record.tap = tap;
    skervalin::cg::TheDisplaySystem().requestPost(record);
}

CGError SkervalinCopyPostedEvents(uint64_t after, std::vector<LoggedEvent>& events)
{
    return skervalin::cg::TheDisplaySystem().fetchPostedEvents(after, events);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// An event as a program posted it: what CGEventPost hands the display system,
// field for field, in a flat record that can cross a socket as it is.
#pragma once

#include <CoreGraphics/CGEventTypes.h>
#include <CoreGraphics/CGGeometry.h>

#include <cstdint>
#include <type_traits>

// More integer fields than any event of the platform's carries in practice.
inline constexpr uint32_t kPostedEventMaxFields = 16;

// The platform keeps this much text on a keyboard event.
inline constexpr uint32_t kPostedEventMaxUnicode = 20;

struct PostedEventField {
    CGEventField field;
    uint32_t reserved;
    int64_t value;
};

struct PostedEvent {
    CGEventTapLocation tap = kCGHIDEventTap;
    CGEventType type = kCGEventNull;
    CGEventFlags flags = 0;
    CGPoint location = CGPointZero;
    uint32_t fieldCount = 0;
    uint32_t reserved = 0;
    PostedEventField fields[kPostedEventMaxFields] = {};
    // A keyboard event's text (UTF-16), when it types characters rather than its key.
    uint32_t unicodeLength = 0;
    uint32_t reserved2 = 0;
    uint16_t unicode[kPostedEventMaxUnicode] = {};

    // 0 for a field never set, as on the platform.
    int64_t field(CGEventField which) const
    {
        for (uint32_t i = 0; i < fieldCount && i < kPostedEventMaxFields; ++i)
            if (fields[i].field == which)
                return fields[i].value;
        return 0;
    }

    // False when the record has no room left for another field.
    bool setField(CGEventField which, int64_t value)
    {
        for (uint32_t i = 0; i < fieldCount && i < kPostedEventMaxFields; ++i)
            if (fields[i].field == which) {
                fields[i].value = value;
                return true;
            }
        if (fieldCount >= kPostedEventMaxFields)
            return false;
        fields[fieldCount++] = {which, 0, value};
        return true;
    }
};
static_assert(std::is_trivially_copyable_v<PostedEvent>);
static_assert(sizeof(PostedEvent) == 40 + 16 * kPostedEventMaxFields + 8 + 2 * kPostedEventMaxUnicode);

// One entry of the display system's log of posted events.
struct LoggedEvent {
    uint64_t sequence;  // 1 for the first event posted, rising by one
    PostedEvent event;
    CGPoint cursor;     // where the cursor was once the event was taken
};
static_assert(std::is_trivially_copyable_v<LoggedEvent>);

inline bool IsMouseEventType(CGEventType type)
{
    return (type >= kCGEventLeftMouseDown && type <= kCGEventRightMouseDragged)
        || (type >= kCGEventOtherMouseDown && type <= kCGEventOtherMouseDragged);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Which button a posted mouse event presses or releases, by the platform's
// numbering (left 0, right 1, centre 2, then 3, 4, ...), for the injectors
// of every desktop to map to their own.
#pragma once

#include <skervalin/PostedEvent.h>

// -1 for an event that is no button's.
inline int64_t PostedButtonNumber(const PostedEvent& event)
{
    switch (event.type) {
    case kCGEventLeftMouseDown:
    case kCGEventLeftMouseUp:
        return kCGMouseButtonLeft;
    case kCGEventRightMouseDown:
    case kCGEventRightMouseUp:
        return kCGMouseButtonRight;
    case kCGEventOtherMouseDown:
    case kCGEventOtherMouseUp:
        return event.field(kCGMouseEventButtonNumber);
    default:
        return -1;
    }
}

inline bool IsButtonDown(CGEventType type)
{
    return type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown || type == kCGEventOtherMouseDown;
}

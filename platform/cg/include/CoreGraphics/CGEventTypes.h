// SPDX-License-Identifier: GPL-3.0-or-later
// Event types, fields, flags and taps, with the platform's values: programs
// post events built from these and the display system reads them back.
#pragma once

#include <cstdint>

// Gives the event calls a shared vocabulary: opaque handles for events and their sources, and
// fixed-width integers for key codes, types, fields, flags, taps and buttons. The constants are
// unnamed enums over those integers, so a number outside the lists can still be carried. A posted
// event combines one type, one tap, a set of flags and integer values keyed by field.
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;

typedef uint16_t CGKeyCode;

typedef uint32_t CGEventType;
// IsMouseEventType tests the ranges 1 to 7 and 25 to 27, so a scroll (22) is not a mouse event
// there.
enum : CGEventType {
    kCGEventNull = 0,
    kCGEventLeftMouseDown = 1,
    kCGEventLeftMouseUp = 2,
    kCGEventRightMouseDown = 3,
    kCGEventRightMouseUp = 4,
    kCGEventMouseMoved = 5,
    kCGEventLeftMouseDragged = 6,
    kCGEventRightMouseDragged = 7,
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
    kCGEventFlagsChanged = 12,
    kCGEventScrollWheel = 22,
    kCGEventTabletPointer = 23,
    kCGEventTabletProximity = 24,
    kCGEventOtherMouseDown = 25,
    kCGEventOtherMouseUp = 26,
    kCGEventOtherMouseDragged = 27,
};

typedef uint32_t CGEventField;
// These are keys, not array positions: PostedEvent searches its 16 slots for a match, so field 98
// fits as well as field 0.
enum : CGEventField {
    kCGMouseEventNumber = 0,
    kCGMouseEventClickState = 1,
    kCGMouseEventPressure = 2,
    kCGMouseEventButtonNumber = 3,
    kCGMouseEventDeltaX = 4,
    kCGMouseEventDeltaY = 5,
    kCGMouseEventInstantMouser = 6,
    kCGMouseEventSubtype = 7,
    kCGKeyboardEventAutorepeat = 8,
    kCGKeyboardEventKeycode = 9,
    kCGKeyboardEventKeyboardType = 10,
    kCGScrollWheelEventDeltaAxis1 = 11, // vertical, positive up
    kCGScrollWheelEventDeltaAxis2 = 12, // horizontal, positive left
    kCGScrollWheelEventDeltaAxis3 = 13,
    kCGScrollWheelEventInstantMouser = 14,
    kCGEventTargetUnixProcessID = 41,
    kCGEventSourceUserData = 42,
    kCGScrollWheelEventIsContinuous = 88, // the deltas are pixels, not lines
    kCGScrollWheelEventFixedPtDeltaAxis1 = 93,
    kCGScrollWheelEventFixedPtDeltaAxis2 = 94,
    kCGScrollWheelEventFixedPtDeltaAxis3 = 95,
    kCGScrollWheelEventPointDeltaAxis1 = 96,
    kCGScrollWheelEventPointDeltaAxis2 = 97,
    kCGScrollWheelEventPointDeltaAxis3 = 98,
};

typedef uint64_t CGEventFlags;
// Each flag is a single bit, to be joined with a bitwise or: shift and command together are
// 0x00120000.
enum : CGEventFlags {
    kCGEventFlagMaskAlphaShift = 0x00010000,
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
    kCGEventFlagMaskNumericPad = 0x00200000,
    kCGEventFlagMaskHelp = 0x00400000,
    kCGEventFlagMaskSecondaryFn = 0x00800000,
    kCGEventFlagMaskNonCoalesced = 0x00000100,
};

typedef uint32_t CGEventTapLocation;
enum : CGEventTapLocation {
    kCGHIDEventTap = 0,
    kCGSessionEventTap = 1,
    kCGAnnotatedSessionEventTap = 2,
};

typedef uint32_t CGMouseButton;
// Left and right have event types of their own; the center button goes with the kCGEventOtherMouse
// types.
enum : CGMouseButton {
    kCGMouseButtonLeft = 0,
    kCGMouseButtonRight = 1,
    kCGMouseButtonCenter = 2,
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Creating and posting events. An event is an object of its own, released
// with CFRelease; posting hands a copy to the display system, which moves the
// cursor for mouse events and delivers the event.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreGraphics/CGEventTypes.h>
#include <CoreGraphics/CGGeometry.h>

// An event of type kCGEventNull at the current cursor location (no source
// is supported: pass null). Null when the display system cannot be reached.
CGEventRef CGEventCreate(CGEventSourceRef source);

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);

// The text a keyboard event types, in place of its key code's character:
// the display system types it by the characters themselves, whatever the
// keyboard layout has. At most kPostedEventMaxUnicode units are kept; a
// longer string is cut there, as the platform cuts its own.
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength, UniCharCount* actualStringLength,
                                     UniChar* unicodeString);

CGPoint CGEventGetLocation(CGEventRef event);
void CGEventSetLocation(CGEventRef event, CGPoint location);
CGEventType CGEventGetType(CGEventRef event);
void CGEventSetType(CGEventRef event, CGEventType type);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);

// Delivers the event at the tap. Nothing is reported back, as on the
// platform; an event the display system cannot take is dropped.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

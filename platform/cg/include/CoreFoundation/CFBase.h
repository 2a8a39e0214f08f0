// SPDX-License-Identifier: GPL-3.0-or-later
// What the event layer needs of CoreFoundation: releasing what a Create
// call returned, and the type of a character of text.
#pragma once

#include <cstdint>

typedef const void* CFTypeRef;
// One UTF-16 code unit, as the platform's strings hold text.
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;

// Drops one reference; the object goes with the last. A null argument is a
// caller's fault the platform would crash on; here it is ignored.
void CFRelease(CFTypeRef cf);
// Adds one reference and returns the object.
CFTypeRef CFRetain(CFTypeRef cf);

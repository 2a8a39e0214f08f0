// The platform's virtual key codes (positions on a US keyboard) as X key
// symbols, so that a posted key reaches an X display as the same key, and as
// Linux input (evdev) codes for a Wayland compositor: one table for both.
#pragma once

#include <CoreGraphics/CGEventTypes.h>

#include <X11/X.h>

// NoSymbol for a code with no X counterpart.
KeySym X11KeysymForKeyCode(CGKeyCode code);

// 0 for a code with no key; evdev codes are the X server's key codes minus 8.
unsigned EvdevKeyForKeyCode(CGKeyCode code);

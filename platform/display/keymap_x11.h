// The platform's virtual key codes (positions on a US keyboard) as X key
// symbols, so that a posted key reaches an X display as the same key.
#pragma once

#include <CoreGraphics/CGEventTypes.h>

#include <X11/X.h>

// NoSymbol for a code with no X counterpart.
KeySym X11KeysymForKeyCode(CGKeyCode code);

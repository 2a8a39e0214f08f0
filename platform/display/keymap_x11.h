// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's virtual key codes (positions on a US keyboard) as X key
// symbols, so that a posted key reaches an X display as the same key, and as
// Linux input (evdev) codes for a Wayland compositor: one table for both.
#pragma once

#include <CoreGraphics/CGEventTypes.h>

#include <X11/X.h>

#include <skervalin/PostedEvent.h>

#include <vector>

// NoSymbol for a code with no X counterpart.
KeySym X11KeysymForKeyCode(CGKeyCode code);

// 0 for a code with no key; evdev codes are the X server's key codes minus 8.
unsigned EvdevKeyForKeyCode(CGKeyCode code);

// The key symbols of the characters a keyboard event carries as text, in
// order: Latin-1 characters by their own symbols, every other one by its
// Unicode symbol (0x01000000 + code point), which X and xkbcommon both know.
// Empty for an event without text; a broken surrogate is left out.
std::vector<KeySym> X11KeysymsOfText(const PostedEvent& event);

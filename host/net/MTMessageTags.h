// SPDX-License-Identifier: GPL-3.0-or-later
// The tags of the viewer protocol's messages, both ways, each with what its
// payload carries. A tag's meaning depends on who sends it: 100 is a greeting
// both ways; 1000 is the viewer's version one way and the host's buffer-size
// announcement the other.
//
// Text payloads are UTF-8 with no terminating zero; numbers are decimal and
// comma-separated, with no spaces. "none" means the payload is ignored, absent
// or empty alike.
#pragma once

#include <cstdint>

// From a viewer to the host. Every one of them, and any other tag, first
// steps or clamps the host's frame rate.
inline constexpr int32_t TagFpsDown = 0;     // none: target frame rate - 1
inline constexpr int32_t TagFpsUp = 1;       // none: target frame rate + 1
inline constexpr int32_t TagMouseMove = 2;   // "%f,%f,%d,%d": x, y, drag (0/1), absolute; both ints default 0
inline constexpr int32_t TagLeftDown = 4;    // none: left button down at the cursor
inline constexpr int32_t TagLeftUp = 5;      // none: left button up, click count 1 or 2
inline constexpr int32_t TagRightDown = 6;   // none
inline constexpr int32_t TagRightUp = 7;     // none
inline constexpr int32_t TagScroll = 10;     // "%f,%f,%d": horizontal, vertical delta, an unused integer
inline constexpr int32_t TagKeyString = 11;  // a key name: "a", "?", "A", "RETURN"
inline constexpr int32_t TagKeyDown = 12;    // "%d": a virtual key code, low 16 bits used
inline constexpr int32_t TagKeyUp = 13;      // "%d": as TagKeyDown
inline constexpr int32_t TagVersion = 1000;  // "%d": the viewer's version times ten; 0 when unreadable

// Both ways. From the host: the computer's name, the first message of every
// connection. From a viewer: its greeting text, only logged; every viewer
// then gets a TagSample with an absent payload.
inline constexpr int32_t TagHello = 100;

// From the host to a viewer.
// Either a frame's top stripe followed directly by its bottom stripe, sent
// right after that frame's TagStream; or absent, in reply to a greeting.
inline constexpr int32_t TagSample = 101;
// "%d,%d,%d,%d,%d": width, height, key frame (0/1), frame rate, top stripe's
// length in bytes (where the bottom stripe starts in the next TagSample).
inline constexpr int32_t TagStream = 102;
// Plus the "Buffer Size" setting (0 here): the computer's name, to every
// viewer whenever one connects.
inline constexpr int32_t TagBufferSize = 1000;

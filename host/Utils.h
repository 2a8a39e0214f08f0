// SPDX-License-Identifier: GPL-3.0-or-later
// Key names sent by viewers, turned into the US-layout virtual key codes of the
// event layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The name must match a table entry exactly (case-sensitive, whole text).
// Returns the key code, or -1 after one "Not Found" line on standard error,
// which tells what kind of text the name was and its length, never the text:
// it is what the user typed.
int32_t keyCodeForKeyString(std::string_view keyString);

// Like the form above, but also accepts upper-case letters and the shifted
// punctuation of the main keyboard, for which it sets `shift`. It never clears
// `shift`: the caller starts it at false. Only a name found nowhere costs a
// "Not Found" line (one), so the log shows no typed character's class either.
int32_t keyCodeForKeyString(std::string_view keyString, bool& shift);

// A name that is one character the table has no key for ("é", "ß", "€"),
// as its code point: typed as that character rather than as a key. None for
// anything else, which the table looks up.
std::optional<char32_t> characterForKeyString(std::string_view keyString);

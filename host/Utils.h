// Key names sent by viewers, turned into the US-layout virtual key codes of the
// event layer.
#pragma once

#include <cstdint>
#include <string_view>

// The name must match a table entry exactly (case-sensitive, whole text).
// Returns the key code, or -1 after one "Not Found" line on standard error.
int32_t keyCodeForKeyString(std::string_view keyString);

// Like the form above, but also accepts upper-case letters and the shifted
// punctuation of the main keyboard, for which it sets `shift`. It never clears
// `shift`: the caller starts it at false. Every name not in the base table
// costs one "Not Found" line before the shifted retry, so an upper-case word
// that is no key name prints two.
int32_t keyCodeForKeyString(std::string_view keyString, bool& shift);

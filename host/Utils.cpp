// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utils.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

struct KeyName {
    std::string_view name;
    int32_t code;
};

// US-layout virtual key codes. "*" is the keypad key, not shifted "8"; "+"
// is the main keyboard's (shifted "="), as a keyboard on the screen means it.
constexpr std::array<KeyName, 80> kBaseKeys{{
    {"a", 0}, {"b", 11}, {"c", 8}, {"d", 2}, {"e", 14}, {"f", 3}, {"g", 5},
    {"h", 4}, {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45},
    {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15}, {"s", 1}, {"t", 17}, {"u", 32},
    {"v", 9}, {"w", 13}, {"x", 7}, {"y", 16}, {"z", 6},

    {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23},
    {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"0", 29},

    {"=", 24}, {"-", 27}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41},
    {"\\", 42}, {",", 43}, {"/", 44}, {".", 47}, {"`", 50},
    {"*", 67},

    {"RETURN", 36}, {"TAB", 48}, {"SPACE", 49}, {" ", 49}, {"DELETE", 51},
    {"ENTER", 52}, {"ESCAPE", 53}, {"CLEAR", 71}, {"HELP", 114}, {"HOME", 115},
    {"PGUP", 116}, {"END", 119}, {"PGDN", 121}, {"LEFT", 123}, {"RIGHT", 124},
    {"DOWN", 125}, {"UP", 126},

    {"F1", 122}, {"F2", 120}, {"F3", 99}, {"F4", 118}, {"F5", 96},
    {"F6", 97}, {"F7", 98}, {"F8", 100}, {"F9", 101}, {"F10", 109},
    {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107}, {"F15", 113},
}};

// A short initialiser list would leave empty entries behind silently.
constexpr bool allNamed(const auto& table)
{
    for (const auto& entry : table) {
        if (entry.name.empty())
            return false;
    }
    return true;
}
static_assert(allNamed(kBaseKeys));

// Each shifted character and the unshifted character on the same key.
struct ShiftedKey {
    std::string_view name;
    std::string_view unshifted;
};
constexpr std::array<ShiftedKey, 20> kShiftedKeys{{
    {"(", "9"}, {")", "0"}, {":", ";"}, {"$", "4"}, {"&", "7"}, {"@", "2"},
    {"?", "/"}, {"!", "1"}, {"\"", "'"}, {">", "."}, {"{", "["}, {"}", "]"},
    {"#", "3"}, {"%", "5"}, {"^", "6"}, {"_", "-"}, {"|", "\\"}, {"~", "`"},
    {"<", ","}, {"+", "="},
}};
static_assert(allNamed(kShiftedKeys));

// What a name is, for the log: never the text itself, which is what the
// user typed (a password too). Every printable ASCII character is a key, so
// a name found nowhere is one of these.
const char* keyStringClass(std::string_view keyString)
{
    if (keyString.empty())
        return "empty";
    bool ascii = true;
    for (unsigned char c : keyString) {
        if (c < 0x20 || c == 0x7f)
            return "control characters";
        ascii = ascii && c < 0x80;
    }
    return ascii ? "ASCII text" : "non-ASCII text";
}

void reportNotFound(std::string_view keyString)
{
    std::fprintf(stderr, "keyString Not Found. Aborting... (%s, %zu bytes)\n", keyStringClass(keyString),
                 keyString.size());
}

std::optional<int32_t> baseKeyCode(std::string_view keyString)
{
    for (const KeyName& key : kBaseKeys) {
        if (key.name == keyString)
            return key.code;
    }
    return std::nullopt;
}

// The shifted retries of the shift-aware lookup, without a word: a line for
// each upper-case letter or shifted character would show where a password
// has them.
std::optional<int32_t> shiftedKeyCode(std::string_view keyString, bool& shift)
{
    if (!keyString.empty() && keyString[0] >= 'A' && keyString[0] <= 'Z') {
        std::string lowered(keyString);
        lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
        shift = true;
        return baseKeyCode(lowered);
    }
    for (const ShiftedKey& key : kShiftedKeys) {
        if (key.name == keyString) {
            shift = true;
            return baseKeyCode(key.unshifted);
        }
    }
    return std::nullopt;
}

// The code point of one UTF-8 sequence at the start of `text`, and its
// length; none for a malformed, overlong or surrogate sequence.
std::optional<std::pair<char32_t, size_t>> decodeUtf8(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (!length || text.size() < length)
        return std::nullopt;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair{code, length};
}

} // namespace

std::optional<char32_t> characterForKeyString(std::string_view keyString)
{
    std::optional<std::pair<char32_t, size_t>> decoded = decodeUtf8(keyString);
    // Every printable ASCII character is a key of the table; control
    // characters are typed by no one.
    if (!decoded || decoded->second != keyString.size() || decoded->first < 0xA0)
        return std::nullopt;
    return decoded->first;
}

int32_t keyCodeForKeyString(std::string_view keyString)
{
    if (std::optional<int32_t> code = baseKeyCode(keyString))
        return *code;
    reportNotFound(keyString);
    return -1;
}

int32_t keyCodeForKeyString(std::string_view keyString, bool& shift)
{
    if (std::optional<int32_t> code = baseKeyCode(keyString))
        return *code;
    if (std::optional<int32_t> code = shiftedKeyCode(keyString, shift))
        return *code;
    reportNotFound(keyString);
    return -1;
}

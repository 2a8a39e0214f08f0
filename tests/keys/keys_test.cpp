// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The line of a name found nowhere: what kind of text it was and its
// length, never the text.
std::string notFound(const std::string& kind, size_t bytes)
{
    return "keyString Not Found. Aborting... (" + kind + ", " + std::to_string(bytes) + " bytes)\n";
}

enum class Form { Base, ShiftAware };

struct KeyCase {
    const char* label;
    std::string name;
    Form form;
    bool shiftBefore;
    int32_t code;
    bool shiftAfter;
    std::string errors;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label; }

class KeyName : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyName, TranslatesWithShiftAndReports)
{
    const KeyCase& c = GetParam();
    bool shift = c.shiftBefore;
    CaptureStderr();
    int32_t code = c.form == Form::Base ? keyCodeForKeyString(c.name)
                                        : keyCodeForKeyString(c.name, shift);
    std::string errors = GetCapturedStderr();

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(shift, c.shiftAfter);
    EXPECT_EQ(errors, c.errors);
}

const Form B = Form::Base;
const Form S = Form::ShiftAware;

INSTANTIATE_TEST_SUITE_P(Table, KeyName, testing::Values(
    KeyCase{"LowerLetter", "a", S, false, 0, false, ""},
    KeyCase{"UpperLetterNeedsShift", "A", S, false, 0, true, ""},
    KeyCase{"UpperLetterNotInBaseForm", "A", B, false, -1, false, notFound("ASCII text", 1)},
    KeyCase{"NamedKeyNotLowered", "RETURN", S, false, 36, false, ""},
    KeyCase{"FunctionKey", "F5", S, false, 96, false, ""},
    KeyCase{"ShiftedPunctuation", "?", S, false, 44, true, ""},
    KeyCase{"ShiftedNotInBaseForm", "?", B, false, -1, false, notFound("ASCII text", 1)},
    KeyCase{"ShiftedBackslash", "|", S, false, 42, true, ""},
    KeyCase{"ShiftedApostrophe", "\"", S, false, 39, true, ""},
    KeyCase{"ShiftedGrave", "~", S, false, 50, true, ""},
    KeyCase{"KeypadMultiplyUnshifted", "*", S, false, 67, false, ""},
    KeyCase{"PlusIsTheMainKeyboardsShiftedEquals", "+", S, false, 24, true, ""},
    KeyCase{"PlusNotInBaseForm", "+", B, false, -1, false, notFound("ASCII text", 1)},
    KeyCase{"SingleSpace", " ", S, false, 49, false, ""},
    KeyCase{"SpaceWord", "SPACE", S, false, 49, false, ""},
    KeyCase{"UpperWordUnknown", "F16", S, false, -1, true, notFound("ASCII text", 3)},
    KeyCase{"OnlyFirstLetterLowered", "Return", S, false, -1, true, notFound("ASCII text", 6)},
    KeyCase{"Empty", "", S, false, -1, false, notFound("empty", 0)},
    KeyCase{"WholeNameOnly", "ab", S, false, -1, false, notFound("ASCII text", 2)},
    KeyCase{"ShiftedWholeNameOnly", "??", S, false, -1, false, notFound("ASCII text", 2)},
    KeyCase{"FlagNeverCleared", "a", S, true, 0, true, ""},
    KeyCase{"NonAsciiLetter", "\xc3\xa9", S, false, -1, false, notFound("non-ASCII text", 2)},
    KeyCase{"ControlBytes", std::string("x\ny\0z", 5), S, false, -1, false, notFound("control characters", 5)}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.label; });

// Cross-checks the whole table against the key-code map: a mistyped code shows
// up as a code with two names or a code that should have none.
TEST(KeyTable, EveryNamedCodeHasOneName)
{
    std::vector<std::string> names;
    for (char c = ' '; c <= '~'; ++c)
        names.emplace_back(1, c);
    for (const char* word : {"RETURN", "TAB", "SPACE", "DELETE", "ENTER", "ESCAPE",
                             "CLEAR", "HELP", "HOME", "PGUP", "END", "PGDN", "LEFT",
                             "RIGHT", "DOWN", "UP"})
        names.emplace_back(word);
    for (int i = 1; i <= 20; ++i)
        names.push_back("F" + std::to_string(i));

    std::map<int32_t, std::vector<std::string>> namesOf;
    CaptureStderr();
    for (const std::string& name : names) {
        int32_t code = keyCodeForKeyString(name);
        if (code != -1)
            namesOf[code].push_back(name);
    }
    GetCapturedStderr();

    std::set<int32_t> unnamed{10, 68, 69, 70, 102, 104, 106, 108, 110, 112, 117};
    for (int32_t code = 54; code <= 66; ++code)
        unnamed.insert(code);
    for (int32_t code = 72; code <= 95; ++code)
        unnamed.insert(code);

    size_t found = 0;
    for (const auto& [code, list] : namesOf)
        found += list.size();
    EXPECT_EQ(found, 80u);
    EXPECT_EQ(namesOf.rbegin()->first, 126);
    for (int32_t code = 0; code <= 126; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        size_t expected = unnamed.count(code) ? 0 : code == 49 ? 2 : 1;
        EXPECT_EQ(namesOf[code].size(), expected);
    }
}

// Every printable character types some key, and says nothing about it;
// exactly the upper-case letters and the shifted punctuation need shift, and
// then land on a key that also has an unshifted one-character name. No key
// carries two shifted characters.
TEST(KeyTable, EveryPrintableCharacterTypesAKey)
{
    const std::string shifted = "()!@#$%^&_{}:\"|~<>?+";
    std::set<int32_t> unshiftedCodes;
    std::set<int32_t> shiftedCodes;
    CaptureStderr();
    for (char c = ' '; c <= '~'; ++c) {
        bool shift = false;
        int32_t code = keyCodeForKeyString(std::string(1, c), shift);
        if (!shift)
            unshiftedCodes.insert(code);
    }
    for (char c = ' '; c <= '~'; ++c) {
        SCOPED_TRACE(std::string("character ") + c);
        bool shift = false;
        int32_t code = keyCodeForKeyString(std::string(1, c), shift);
        EXPECT_NE(code, -1);
        bool needsShift = std::isupper(static_cast<unsigned char>(c)) ||
                          shifted.find(c) != std::string::npos;
        EXPECT_EQ(shift, needsShift);
        if (shift) {
            EXPECT_TRUE(unshiftedCodes.count(code));
            EXPECT_TRUE(shiftedCodes.insert(code).second);
        }
    }
    EXPECT_EQ(GetCapturedStderr(), "") << "a typed character left a trace in the log";
}

// Names that are one character no key has are typed as that character;
// anything else is left to the table, including what does not decode.
TEST(KeyCharacter, OneCharacterTheTableLacksIsTypedAsItself)
{
    const struct {
        const char* label;
        std::string name;
        std::optional<char32_t> character;
    } cases[] = {
        {"e acute", "\xc3\xa9", U'\u00e9'},
        {"sharp s", "\xc3\x9f", U'\u00df'},
        {"euro", "\xe2\x82\xac", U'\u20ac'},
        {"outside the first plane", "\xf0\x9f\x98\x80", U'\U0001f600'},
        {"no-break space", "\xc2\xa0", U'\u00a0'},
        {"a key of the table", "a", std::nullopt},
        {"a named key", "RETURN", std::nullopt},
        {"two characters", "\xc3\xa9\xc3\xa9", std::nullopt},
        {"a C1 control", "\xc2\x85", std::nullopt},
        {"overlong", "\xc0\xa9", std::nullopt},
        {"cut short", "\xe2\x82", std::nullopt},
        {"surrogate", "\xed\xa0\x80", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(characterForKeyString(c.name), c.character);
    }
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// Reading viewers' payloads: the numbers as the scanf conversions read them,
// bounded by the payload's size whatever its content.
#include "SizedPayload.h"
#include "ViewerPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

using Payload = SizedPayload;

struct TextCase {
    const char* label;
    std::string bytes;
    std::optional<int> size; // none: all of the bytes
    std::string text;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class PayloadText : public testing::TestWithParam<TextCase> {};

TEST_P(PayloadText, IsTheSizedBytesUpToAZero)
{
    const TextCase& c = GetParam();
    Payload payload(c.bytes);
    int size = c.size.value_or(payload.size);
    EXPECT_EQ(payloadText(payload.data(), size), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, PayloadText, testing::Values(
    TextCase{"Whole", "RETURN", {}, "RETURN"},
    TextCase{"Empty", "", {}, ""},
    TextCase{"ZeroEndsEarly", "a\0bc"s, {}, "a"},
    TextCase{"LeadingZero", "\0a"s, {}, ""},
    TextCase{"SizeShorterThanBytes", "12,34", 3, "12,"},
    TextCase{"NegativeSize", "abc", -5, ""}),
    [](const auto& info) { return std::string(info.param.label); });

struct MoveCase {
    const char* label;
    std::string bytes;
    std::optional<MouseMovePayload> move;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.label; }

class MouseMove : public testing::TestWithParam<MoveCase> {};

TEST_P(MouseMove, ReadsFieldsUntilTheFirstMismatch)
{
    const MoveCase& c = GetParam();
    Payload payload(c.bytes);
    std::optional<MouseMovePayload> move = parseMouseMove(payload.data(), payload.size);
    ASSERT_EQ(move.has_value(), c.move.has_value());
    if (!move)
        return;
    EXPECT_EQ(move->x, c.move->x);
    EXPECT_EQ(move->y, c.move->y);
    EXPECT_EQ(move->drag, c.move->drag);
    EXPECT_EQ(move->absolute, c.move->absolute);
}

std::optional<MouseMovePayload> move(float x, float y, int32_t drag = 0, int32_t absolute = 0)
{
    return MouseMovePayload{x, y, drag, absolute};
}
const std::optional<MouseMovePayload> kIgnored;

INSTANTIATE_TEST_SUITE_P(Table, MouseMove, testing::Values(
    MoveCase{"TwoNumbersRelativePlain", "3.5,-2", move(3.5f, -2)},
    MoveCase{"AllFour", "100,200,0,1", move(100, 200, 0, 1)},
    MoveCase{"DragTwoIsReadForTheHandlerToRefuse", "100,200,2,1", move(100, 200, 2, 1)},
    MoveCase{"SpaceBeforeNumbersSkipped", " 3,\t\n-2, 1,  1", move(3, -2, 1, 1)},
    MoveCase{"PlusSign", "+3,+4,+1", move(3, 4, 1)},
    MoveCase{"Exponent", "1e2,-2.5E-1", move(100, -0.25f)},
    MoveCase{"SpaceBeforeCommaStopsAfterX", "3 ,2", kIgnored},
    MoveCase{"SpaceBeforeCommaStopsAfterY", "1,2 ,1,1", move(1, 2)},
    MoveCase{"DragNotANumber", "1,2,x,1", move(1, 2)},
    MoveCase{"AbsoluteNotANumber", "1,2,1,?", move(1, 2, 1)},
    MoveCase{"DragFractionStopsAtPoint", "1,2,1.5,1", move(1, 2, 1)},
    MoveCase{"DragBeyondInt", "1,2,99999999999,1", move(1, 2)},
    MoveCase{"ZeroEndsFieldsEarly", "1,2\0,1,1"s, move(1, 2)},
    MoveCase{"TrailingComma", "1,2,", move(1, 2)},
    MoveCase{"Empty", "", kIgnored},
    MoveCase{"OneNumber", "12", kIgnored},
    MoveCase{"NoNumbers", ",,,", kIgnored},
    MoveCase{"DoubleSign", "+-3,1", kIgnored},
    MoveCase{"BareSign", "-,1", kIgnored},
    MoveCase{"NotANumberValue", "nan,1", kIgnored},
    MoveCase{"Infinity", "1,inf", kIgnored},
    MoveCase{"BeyondFloat", "1e39,1", kIgnored},
    MoveCase{"TinyRoundsToZero", "1e-50,1", move(0, 1)},
    MoveCase{"LargestFloat", "3.4028235e38,-3.4028235e38", move(3.4028235e38f, -3.4028235e38f)},
    MoveCase{"BelowDoubleRange", "1e-400,1", kIgnored},
    MoveCase{"Binary", "\xff\x01,\x80\x7f"s, kIgnored},
    MoveCase{"HugeNumber", std::string(100000, '9') + ",1", kIgnored},
    MoveCase{"HugeLeadingSpace", std::string(1 << 20, ' ') + "5,6", move(5, 6)},
    MoveCase{"HugeAbsoluteBeyondInt", "5,6,1,0" + std::string(1 << 20, '7'), move(5, 6, 1)}),
    [](const auto& info) { return std::string(info.param.label); });

struct ScrollCase {
    const char* label;
    std::string bytes;
    std::optional<ScrollPayload> scroll;
};
void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.label; }

class Scroll : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, NeedsBothDeltas)
{
    const ScrollCase& c = GetParam();
    Payload payload(c.bytes);
    std::optional<ScrollPayload> scroll = parseScroll(payload.data(), payload.size);
    ASSERT_EQ(scroll.has_value(), c.scroll.has_value());
    if (!scroll)
        return;
    EXPECT_EQ(scroll->horizontal, c.scroll->horizontal);
    EXPECT_EQ(scroll->vertical, c.scroll->vertical);
    EXPECT_EQ(scroll->unused, c.scroll->unused);
}

std::optional<ScrollPayload> scroll(float h, float v, int32_t unused = 0)
{
    return ScrollPayload{h, v, unused};
}

INSTANTIATE_TEST_SUITE_P(Table, Scroll, testing::Values(
    ScrollCase{"TwoDeltas", "3,-5", scroll(3, -5)},
    ScrollCase{"WithInteger", "0.5,-1.25,7", scroll(0.5f, -1.25f, 7)},
    ScrollCase{"IntegerNotANumber", "3,-5,z", scroll(3, -5)},
    ScrollCase{"OnlyHorizontal", "3", std::nullopt},
    ScrollCase{"CommaButNoVertical", "3,", std::nullopt},
    ScrollCase{"Empty", "", std::nullopt},
    ScrollCase{"VerticalBeyondFloat", "1,-1e300", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct IntCase {
    const char* label;
    std::string bytes;
    std::optional<int32_t> keyCode;
    int32_t version;
};
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.label; }

class SingleInteger : public testing::TestWithParam<IntCase> {};

// Key codes have no default; the version defaults to 0.
TEST_P(SingleInteger, KeyCodeNeededVersionDefaults)
{
    const IntCase& c = GetParam();
    Payload payload(c.bytes);
    EXPECT_EQ(parseKeyCode(payload.data(), payload.size), c.keyCode);
    EXPECT_EQ(parseVersion(payload.data(), payload.size), c.version);
}

INSTANTIATE_TEST_SUITE_P(Table, SingleInteger, testing::Values(
    IntCase{"Ten", "10", 10, 10},
    IntCase{"Twelve", "12", 12, 12},
    IntCase{"Negative", "-1", -1, -1},
    IntCase{"AboveSixteenBits", "70000", 70000, 70000},
    IntCase{"LeadingSpace", "  \t7", 7, 7},
    IntCase{"FractionStopsAtPoint", "7.9", 7, 7},
    IntCase{"TrailingText", "12abc", 12, 12},
    IntCase{"ZeroInside", "1\0" "2"s, 1, 1},
    IntCase{"NotANumber", "x", std::nullopt, 0},
    IntCase{"Empty", "", std::nullopt, 0},
    IntCase{"OnlySpace", "   ", std::nullopt, 0},
    IntCase{"BeyondInt", "4294967296", std::nullopt, 0},
    IntCase{"BelowInt", "-2147483649", std::nullopt, 0},
    IntCase{"SmallestInt", "-2147483648", INT32_MIN, INT32_MIN},
    IntCase{"Binary", "\x01\x02\xff"s, std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Whatever bytes arrive, a field that is read holds a finite value and
// nothing is read past the payload (the payload blocks have no terminator).
TEST(AnyPayload, ReadsOnlyFiniteValuesWithinTheBytes)
{
    const std::string alphabet = "0123456789+-.,eE \t\0xn"s;
    std::mt19937 random(8);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 24, ' ');
        for (char& c : bytes)
            c = random() % 8 ? alphabet[random() % alphabet.size()] : char(random());
        Payload payload(bytes);
        if (auto move = parseMouseMove(payload.data(), payload.size)) {
            ASSERT_TRUE(std::isfinite(move->x) && std::isfinite(move->y)) << bytes;
        }
        if (auto scroll = parseScroll(payload.data(), payload.size)) {
            ASSERT_TRUE(std::isfinite(scroll->horizontal) && std::isfinite(scroll->vertical)) << bytes;
        }
        parseKeyCode(payload.data(), payload.size);
        parseVersion(payload.data(), payload.size);
    }
}

struct ShownCase {
    const char* label;
    std::string text;
    std::string shown;
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.label; }

class Shown : public testing::TestWithParam<ShownCase> {};

TEST_P(Shown, TextIsEscapedAndCutWithItsLength)
{
    EXPECT_EQ(shownText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, Shown, testing::Values(
    ShownCase{"Plain", "iPad of Anna", "iPad of Anna"},
    ShownCase{"ControlBytes", "a\nb\x1b[2J\x7f\0"s, "a\\x0ab\\x1b[2J\\x7f\\x00"},
    ShownCase{"JustFits", std::string(kShownTextBytes, 'x'), std::string(kShownTextBytes, 'x')},
    ShownCase{"Cut", std::string(kShownTextBytes + 1, 'x'), std::string(kShownTextBytes, 'x') + "... (257 bytes)"},
    // "é" is two bytes; the cut falls between them and backs up over both.
    ShownCase{"NeverHalfACharacter", std::string(kShownTextBytes - 1, 'x') + "\xc3\xa9z",
              std::string(kShownTextBytes - 1, 'x') + "... (258 bytes)"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerMessages.h"

#include <gtest/gtest.h>

#include <Qt>

#include <cstdio>
#include <string>

namespace {

// Checks how pointer, scroll and key input is turned into the tag and text that go to the host.
// Messages are built and compared as values, with no connection. For keys the two lookups
// complement each other: KeyNameForQtKey() gives a name where the host has one, and
// KeyCodeForQtKey() covers modifiers and forward delete by number. Text() shows a missing payload
// as "(absent)", to keep it apart from an empty one.
std::string Text(const OutgoingMessage& m) { return m.payload ? m.payload->toStdString() : "(absent)"; }

// The host reads a move with sscanf("%f,%f,%d,%d"); every field must arrive.
TEST(ViewerMessages, PointerAndScrollTextsReadBackAsTheHostReadsThem)
{
    // Both coordinates are exact in binary, so the text and the floats read back can be compared
    // without rounding trouble.
    const OutgoingMessage move = MouseMoveMessage(100.25, 1079.5, true, true);
    EXPECT_EQ(move.tag, TagMouseMove);
    EXPECT_EQ(Text(move), "100.250000,1079.500000,1,1");
    float x = 0, y = 0;
    // Starts at -1, a value the message never carries here, so a field that sscanf didn't fill
    // would show.
    int drag = -1, absolute = -1;
    ASSERT_EQ(std::sscanf(Text(move).c_str(), "%f,%f,%d,%d", &x, &y, &drag, &absolute), 4);
    EXPECT_FLOAT_EQ(x, 100.25f);
    EXPECT_FLOAT_EQ(y, 1079.5f);
    EXPECT_EQ(drag, 1);
    EXPECT_EQ(absolute, 1);
    // A negative position keeps its sign and isn't clamped to 0.
    EXPECT_EQ(Text(MouseMoveMessage(-3.5, 2, false, false)), "-3.500000,2.000000,0,0");

    const OutgoingMessage scroll = ScrollMessage(-60, 6.5);
    EXPECT_EQ(scroll.tag, TagScroll);
    EXPECT_EQ(Text(scroll), "-60.000000,6.500000,0");

    EXPECT_EQ(KeyCodeMessage(true, 56), (OutgoingMessage{TagKeyDown, QByteArray("56")}));
    EXPECT_EQ(KeyCodeMessage(false, 117), (OutgoingMessage{TagKeyUp, QByteArray("117")}));
    EXPECT_EQ(BareMessage(TagLeftUp), (OutgoingMessage{TagLeftUp, std::nullopt}));
}

TEST(ViewerMessages, QtKeysBecomeTheHostsKeyNames)
{
    // The name depends on both inputs. Key_A gives "a" or "A" according to the text, while Return
    // and Enter share the text "\r" and are told apart by the key.
    const struct {
        int key;
        const char* text;
        const char* name;  // nullptr: no name
    } cases[] = {
        {Qt::Key_A, "a", "a"},
        {Qt::Key_A, "A", "A"},  // the host adds shift for upper case
        {Qt::Key_Question, "?", "?"},
        {Qt::Key_Backslash, "\\", "\\"},
        {Qt::Key_QuoteLeft, "`", "`"},
        {Qt::Key_AsciiTilde, "~", "~"},
        {Qt::Key_Return, "\r", "RETURN"},
        {Qt::Key_Enter, "\r", "ENTER"},
        {Qt::Key_Space, " ", "SPACE"},
        {Qt::Key_Backspace, "\b", "DELETE"},
        {Qt::Key_Tab, "\t", "TAB"},
        {Qt::Key_Escape, "\x1b", "ESCAPE"},
        {Qt::Key_PageDown, "", "PGDN"},
        {Qt::Key_Up, "", "UP"},
        {Qt::Key_F1, "", "F1"},
        {Qt::Key_F15, "", "F15"},
        {Qt::Key_F16, "", nullptr},
        {Qt::Key_Shift, "", nullptr},
        {Qt::Key_unknown, "\xc3\xa9", nullptr},  // é: no key of the host's table
        {Qt::Key_A, "\x01", nullptr},             // Ctrl+A gives a control character
    };
    for (const auto& c : cases) {
        const auto name = KeyNameForQtKey(c.key, QString::fromUtf8(c.text));
        if (c.name) {
            ASSERT_TRUE(name) << c.name;
            EXPECT_EQ(name->toStdString(), c.name);
        } else {
            // The streamed part runs only when the expectation fails, so the empty optional isn't
            // dereferenced in the passing case.
            EXPECT_FALSE(name) << "key " << c.key << " got " << name->toStdString();
        }
    }
}

TEST(ViewerMessages, KeysWithoutANameTravelAsTheHostsKeyCodes)
{
    EXPECT_EQ(KeyCodeForQtKey(Qt::Key_Shift), 56);
    EXPECT_EQ(KeyCodeForQtKey(Qt::Key_Control), 59);
    EXPECT_EQ(KeyCodeForQtKey(Qt::Key_Alt), 58);
    EXPECT_EQ(KeyCodeForQtKey(Qt::Key_Meta), 55);
    // Forward delete goes by code, because the name DELETE already stands for Backspace in the
    // table above.
    EXPECT_EQ(KeyCodeForQtKey(Qt::Key_Delete), 117);
    // A key that has a name gets no code, so one key press can't match both lookups.
    EXPECT_FALSE(KeyCodeForQtKey(Qt::Key_A));
    EXPECT_FALSE(KeyCodeForQtKey(Qt::Key_Return));
}

TEST(ViewerMessages, TagNames)
{
    EXPECT_EQ(TagForName("TagMouseMove"), 2);
    EXPECT_EQ(TagForName("TagKeyUp"), 13);
    EXPECT_EQ(TagForName("TagVersion"), 1000);
    // Names match by exact case, and an empty name finds no tag.
    EXPECT_FALSE(TagForName("tagmousemove"));
    EXPECT_FALSE(TagForName(""));
}

} // namespace

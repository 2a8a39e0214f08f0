// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerMessages.h"

#include <Qt>

#include <array>
#include <charconv>
#include <utility>

namespace {

// "%f" as the host's scanf reads it: fixed notation, six decimals, a full
// stop whatever the locale.
void AppendFixed(QByteArray& out, double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // to_chars writes no terminator, so the length comes from the returned pointer: 12.5 becomes
    // 12.500000, nine bytes.
    out.append(text, static_cast<qsizetype>(result.ptr - text));
}

// The array size must match the number of entries. A size too large would leave an entry with an
// empty name and tag 0, which TagForName() would return for an empty name.
constexpr std::array<std::pair<std::string_view, int32_t>, 15> kTagNames{{
    {"TagFpsDown", TagFpsDown},     {"TagFpsUp", TagFpsUp},         {"TagMouseMove", TagMouseMove},
    {"TagLeftDown", TagLeftDown},   {"TagLeftUp", TagLeftUp},       {"TagRightDown", TagRightDown},
    {"TagRightUp", TagRightUp},     {"TagScroll", TagScroll},       {"TagKeyString", TagKeyString},
    {"TagKeyDown", TagKeyDown},     {"TagKeyUp", TagKeyUp},         {"TagHello", TagHello},
    {"TagSample", TagSample},       {"TagStream", TagStream},       {"TagVersion", TagVersion},
}};

// The names are not always Qt's: Backspace goes out as DELETE, and Backtab, which Qt reports for
// Shift+Tab, as TAB. The forward Delete key is missing here because it is sent by code.
constexpr std::array<std::pair<int, const char*>, 32> kNamedKeys{{
    {Qt::Key_Return, "RETURN"}, {Qt::Key_Enter, "ENTER"},    {Qt::Key_Tab, "TAB"},
    {Qt::Key_Space, "SPACE"},   {Qt::Key_Backspace, "DELETE"}, {Qt::Key_Escape, "ESCAPE"},
    {Qt::Key_Clear, "CLEAR"},   {Qt::Key_Help, "HELP"},      {Qt::Key_Home, "HOME"},
    {Qt::Key_End, "END"},       {Qt::Key_PageUp, "PGUP"},    {Qt::Key_PageDown, "PGDN"},
    {Qt::Key_Left, "LEFT"},     {Qt::Key_Right, "RIGHT"},    {Qt::Key_Up, "UP"},
    {Qt::Key_Down, "DOWN"},     {Qt::Key_F1, "F1"},          {Qt::Key_F2, "F2"},
    {Qt::Key_F3, "F3"},         {Qt::Key_F4, "F4"},          {Qt::Key_F5, "F5"},
    {Qt::Key_F6, "F6"},         {Qt::Key_F7, "F7"},          {Qt::Key_F8, "F8"},
    {Qt::Key_F9, "F9"},         {Qt::Key_F10, "F10"},        {Qt::Key_F11, "F11"},
    {Qt::Key_F12, "F12"},       {Qt::Key_F13, "F13"},        {Qt::Key_F14, "F14"},
    {Qt::Key_F15, "F15"},       {Qt::Key_Backtab, "TAB"},
}};

// The host's US-layout codes for keys that have no name in its table.
constexpr std::array<std::pair<int, int>, 6> kCodedKeys{{
    {Qt::Key_Shift, 56}, {Qt::Key_Control, 59}, {Qt::Key_Alt, 58},
    {Qt::Key_Meta, 55},  {Qt::Key_CapsLock, 57}, {Qt::Key_Delete, 117},
}};

} // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt rather than a default tag.
std::optional<int32_t> TagForName(std::string_view name)
{
    for (const auto& [text, tag] : kTagNames)
        if (text == name)
            return tag;
    return std::nullopt;
}

// The fields are x, y, drag and absolute: 10 and 20.5 with drag set and absolute clear give
// 10.000000,20.500000,1,0.
OutgoingMessage MouseMoveMessage(double x, double y, bool drag, bool absolute)
{
    QByteArray text;
    AppendFixed(text, x);
    text.append(',');
    AppendFixed(text, y);
    text.append(drag ? ",1" : ",0");
    text.append(absolute ? ",1" : ",0");
    return {TagMouseMove, text};
}

// The third field is a constant 0: a horizontal 0 and a vertical -3 give 0.000000,-3.000000,0.
OutgoingMessage ScrollMessage(double horizontal, double vertical)
{
    QByteArray text;
    AppendFixed(text, horizontal);
    text.append(',');
    AppendFixed(text, vertical);
    text.append(",0");
    return {TagScroll, text};
}

// The code travels as decimal text, so pressing key 56 sends the two characters 56 under
// TagKeyDown.
OutgoingMessage KeyCodeMessage(bool down, int code)
{
    return {down ? TagKeyDown : TagKeyUp, QByteArray::number(code)};
}

OutgoingMessage KeyNameMessage(const QString& name)
{
    return {TagKeyString, name.toUtf8()};
}

// The payload is absent, not empty; the two stay distinct, and DescribePayload() shows them
// differently.
OutgoingMessage BareMessage(int32_t tag)
{
    return {tag, std::nullopt};
}

// The table is searched before the text is looked at, because keys such as Return and Tab carry
// control characters as their text. A space also fails the range test below, so it can only go out
// as SPACE.
std::optional<QString> KeyNameForQtKey(int key, const QString& text)
{
    for (const auto& [qtKey, name] : kNamedKeys)
        if (qtKey == key)
            return QString::fromLatin1(name);
    // Every printable ASCII character is a name of the table, directly, as
    // an upper-case letter or as a shifted character.
    if (text.size() == 1 && text[0].unicode() > 0x20 && text[0].unicode() < 0x7F)
        return text;
    return std::nullopt;
}

// Covers keys that KeyNameForQtKey() has no table entry for, such as Shift, which gives 56. Other
// keys give nullopt.
std::optional<int> KeyCodeForQtKey(int key)
{
    for (const auto& [qtKey, code] : kCodedKeys)
        if (qtKey == key)
            return code;
    return std::nullopt;
}

QString DescribePayload(const std::optional<QByteArray>& payload)
{
    if (!payload)
        return QStringLiteral("(absent)");
    QString text;
    for (const char c : *payload) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5c, so a payload that literally contains \x0a cannot
        // be mistaken for a newline.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\')
            text += QChar(byte);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerScript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = ScriptCommand::Kind;

// Checks that one line of script text becomes a command, nothing, or an error. Send(), Timed() and
// Text() build the expected commands, setting just the fields that matter and leaving the rest at
// their defaults, so the comparison also catches a field the parser filled by mistake.
// ParseScriptLine() reports through two members: a good line has a command and no error, a bad one
// an error and no command, and a blank line or comment has neither.
ScriptCommand Send(int32_t tag, std::optional<QByteArray> payload)
{
    // The kind stays at its default, which is the one for sending a tag.
    ScriptCommand c;
    c.tag = tag;
    c.payload = std::move(payload);
    return c;
}

ScriptCommand Timed(Kind kind, double seconds, int frames = 0)
{
    ScriptCommand c;
    c.kind = kind;
    c.seconds = seconds;
    c.frames = frames;
    return c;
}

ScriptCommand Text(Kind kind, const char* text)
{
    ScriptCommand c;
    c.kind = kind;
    c.text = QString::fromUtf8(text);
    return c;
}

TEST(ViewerScript, LinesBecomeCommands)
{
    ScriptCommand quit;
    quit.kind = Kind::Quit;
    // A tag alone has no payload, while a pair of empty quotes gives one that is present but
    // empty. Unquoted text is taken as it stands apart from surrounding blanks, so quotes are
    // needed to send a space. The escaped case holds a zero byte, so its length of 8 is given: a,
    // quote, b, backslash, c, zero, d, newline.
    const struct {
        std::string line;
        ScriptCommand command;
    } cases[] = {
        {"2 100,200,0,1", Send(2, QByteArray("100,200,0,1"))},
        {"  2\t100,200,0,1  \r", Send(2, QByteArray("100,200,0,1"))},
        {"4", Send(4, std::nullopt)},
        {"TagLeftUp", Send(5, std::nullopt)},
        {"TagKeyString A", Send(11, QByteArray("A"))},
        {"11 \" \"", Send(11, QByteArray(" "))},
        {"11 \"\"", Send(11, QByteArray(""))},
        {"11 \"a\\\"b\\\\c\\x00d\\n\"", Send(11, QByteArray("a\"b\\c\0d\n", 8))},
        {"10 -3,5,0", Send(10, QByteArray("-3,5,0"))},
        {"12 # not a comment here", Send(12, QByteArray("# not a comment here"))},
        {"-7", Send(-7, std::nullopt)},
        {"1000 10", Send(1000, QByteArray("10"))},
        {"sleep 0.3", Timed(Kind::Sleep, 0.3)},
        {"sleep 0", Timed(Kind::Sleep, 0)},
        {"stall 2", Timed(Kind::Stall, 2)},
        {"wait-frames 10", Timed(Kind::WaitFrames, kDefaultWaitFramesTimeout, 10)},
        {"wait-frames 3 0.5", Timed(Kind::WaitFrames, 0.5, 3)},
        {"snapshot", Text(Kind::Snapshot, "")},
        {"snapshot out dir/a b.png", Text(Kind::Snapshot, "out dir/a b.png")},
        {"mark clicked 1", Text(Kind::Mark, "clicked 1")},
        {"quit", quit},
    };
    for (const auto& c : cases) {
        const ScriptLine line = ParseScriptLine(c.line);
        EXPECT_TRUE(line.error.isEmpty()) << c.line << ": " << line.error.toStdString();
        // Fatal, because the next line dereferences the command.
        ASSERT_TRUE(line.command) << c.line;
        EXPECT_EQ(*line.command, c.command) << c.line;
    }
}

TEST(ViewerScript, BlankLinesAndCommentsAreNothing)
{
    // A # starts a comment only where a command could begin. After a tag it belongs to the
    // payload, as the case with tag 12 shows.
    for (const char* text : {"", "   ", "\r", "# a comment", "   # indented comment"}) {
        const ScriptLine line = ParseScriptLine(text);
        EXPECT_FALSE(line.command) << '"' << text << '"';
        EXPECT_TRUE(line.error.isEmpty()) << '"' << text << '"';
    }
}

TEST(ViewerScript, MistakesAreReportedNotGuessed)
{
    // The quoted cases are a missing closing quote, text after the closing quote, an unknown
    // escape, and \x with one hex digit where two are needed.
    for (const char* text : {
             "move 1,2",            // not a command or a tag
             "2x 1,2",
             "99999999999 a",       // beyond a 32-bit tag
             "sleep",
             "sleep -1",
             "sleep soon",
             "sleep 1 2",
             "sleep 4000",          // over the longest wait
             "sleep nan",
             "wait-frames",
             "wait-frames 0",
             "wait-frames -2",
             "wait-frames 5 x",
             "stall",
             "quit now",
             "11 \"open",
             "11 \"a\" b",
             "11 \"\\q\"",
             "11 \"\\x4\"",
         }) {
        const ScriptLine line = ParseScriptLine(text);
        EXPECT_FALSE(line.command) << text;
        EXPECT_FALSE(line.error.isEmpty()) << text;
    }
}

} // namespace

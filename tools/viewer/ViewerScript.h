// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted input, one command a line, for tests and demonstrations:
//
//   # a comment; blank lines are skipped
//   2 100,200,0,1          tag 2 with the payload "100,200,0,1"
//   TagLeftDown            a tag by name, without a payload
//   11 "\x20"              a quoted payload: \" \\ \n \r \t \xHH; "" is empty
//   sleep 0.3              wait 0.3 seconds
//   wait-frames 10 5       wait until 10 more frames are decoded, 5 s at most
//   snapshot [PATH]        write the latest picture (default: --snapshot)
//   stall 2                stop reading from the host for 2 seconds
//   mark TEXT              print "mark TEXT" on standard output
//   quit                   end the viewer
//
// An unquoted payload is the rest of the line after the blanks that follow
// the tag, without trailing blanks.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

// Longest wait a script may ask for; a longer one is a typing error.
inline constexpr double kMaxScriptWait = 3600;
inline constexpr double kDefaultWaitFramesTimeout = 10;

struct ScriptCommand {
    enum class Kind { Send, Sleep, WaitFrames, Snapshot, Stall, Mark, Quit };
    Kind kind = Kind::Send;
    int32_t tag = 0;                  // Send
    std::optional<QByteArray> payload;
    double seconds = 0;               // Sleep, Stall; WaitFrames: the time-out
    int frames = 0;                   // WaitFrames
    QString text;                     // Snapshot: the path, empty for the default; Mark

    bool operator==(const ScriptCommand&) const = default;
};

struct ScriptLine {
    std::optional<ScriptCommand> command;  // none for a blank line or a comment
    QString error;                         // non-empty when the line is not a command
};

ScriptLine ParseScriptLine(std::string_view line);

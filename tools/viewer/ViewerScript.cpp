// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerScript.h"

#include "ViewerMessages.h"

#include <charconv>
#include <cmath>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimStart(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s)
{
    s = TrimStart(s);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated word.
std::string_view NextWord(std::string_view& rest)
{
    rest = TrimStart(rest);
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end]))
        ++end;
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

template <typename T>
bool ReadNumber(std::string_view word, T& value)
{
    if (word.empty())
        return false;
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && stop == word.data() + word.size();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A double-quoted payload; `text` starts at the opening quote.
bool ReadQuoted(std::string_view text, QByteArray& out, QString& error)
{
    size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out.append(text[i]);
            continue;
        }
        if (++i == text.size())
            break;
        switch (text[i]) {
        case '"': out.append('"'); break;
        case '\\': out.append('\\'); break;
        case 'n': out.append('\n'); break;
        case 'r': out.append('\r'); break;
        case 't': out.append('\t'); break;
        case 'x': {
            const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = QStringLiteral("\\x needs two hex digits");
                return false;
            }
            out.append(static_cast<char>(high * 16 + low));
            i += 2;
            break;
        }
        default:
            error = QStringLiteral("unknown escape \\%1").arg(QChar(text[i]));
            return false;
        }
    }
    if (i >= text.size()) {
        error = QStringLiteral("unterminated quoted payload");
        return false;
    }
    if (!Trim(text.substr(i + 1)).empty()) {
        error = QStringLiteral("text after the quoted payload");
        return false;
    }
    return true;
}

bool ReadSeconds(std::string_view word, double& seconds)
{
    return ReadNumber(word, seconds) && std::isfinite(seconds) && seconds >= 0 && seconds <= kMaxScriptWait;
}

ScriptLine Error(QString text) { return {std::nullopt, std::move(text)}; }

} // namespace

ScriptLine ParseScriptLine(std::string_view line)
{
    std::string_view rest = line;
    const std::string_view word = NextWord(rest);
    if (word.empty() || word.front() == '#')
        return {};

    ScriptCommand command;
    const auto argument = [&rest] { return NextWord(rest); };
    const auto nothingMore = [&rest] { return Trim(rest).empty(); };

    if (word == "sleep" || word == "stall") {
        command.kind = word == "sleep" ? ScriptCommand::Kind::Sleep : ScriptCommand::Kind::Stall;
        if (!ReadSeconds(argument(), command.seconds) || !nothingMore())
            return Error(QStringLiteral("%1 needs one number of seconds, 0 to %2")
                             .arg(QString::fromUtf8(word.data(), word.size())).arg(kMaxScriptWait));
        return {command, {}};
    }
    if (word == "wait-frames") {
        command.kind = ScriptCommand::Kind::WaitFrames;
        command.seconds = kDefaultWaitFramesTimeout;
        const bool counted = ReadNumber(argument(), command.frames);
        const std::string_view timeout = argument();
        if (!counted || command.frames <= 0 || (!timeout.empty() && !ReadSeconds(timeout, command.seconds)) || !nothingMore())
            return Error(QStringLiteral("wait-frames needs a positive frame count and an optional time-out"));
        return {command, {}};
    }
    if (word == "snapshot") {
        command.kind = ScriptCommand::Kind::Snapshot;
        const std::string_view path = Trim(rest);
        command.text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
        return {command, {}};
    }
    if (word == "mark") {
        command.kind = ScriptCommand::Kind::Mark;
        const std::string_view text = Trim(rest);
        command.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        return {command, {}};
    }
    if (word == "quit") {
        command.kind = ScriptCommand::Kind::Quit;
        if (!nothingMore())
            return Error(QStringLiteral("quit takes nothing"));
        return {command, {}};
    }

    command.kind = ScriptCommand::Kind::Send;
    if (const auto named = TagForName(word))
        command.tag = *named;
    else if (!ReadNumber(word, command.tag))
        return Error(QStringLiteral("not a command or a tag: %1").arg(QString::fromUtf8(word.data(), word.size())));

    const std::string_view payload = Trim(rest);
    if (payload.empty())
        return {command, {}};
    QByteArray bytes;
    if (payload.front() == '"') {
        QString error;
        if (!ReadQuoted(payload, bytes, error))
            return Error(error);
    } else {
        bytes = QByteArray(payload.data(), static_cast<qsizetype>(payload.size()));
    }
    command.payload = bytes;
    return {command, {}};
}

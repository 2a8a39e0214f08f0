// SPDX-License-Identifier: GPL-3.0-or-later
// Lines from a file descriptor (standard input, a pipe), as they arrive on
// the event loop.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <string_view>

class LineReader {
public:
    // A line longer than this is cut there and reported as it stands.
    static constexpr qsizetype kMaxLine = 64 * 1024;

    // `line` gets each line without its newline; `end` is called once, after
    // the last line, at end of input or on a read error.
    LineReader(int fd, std::function<void(std::string_view)> line, std::function<void()> end);

private:
    void readAvailable();
    void deliver(bool final);

    int m_fd;
    std::function<void(std::string_view)> m_line;
    std::function<void()> m_end;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
};

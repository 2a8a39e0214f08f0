// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX signals delivered on the event loop: the handler only writes the
// signal number into a pipe that a notifier watches.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <initializer_list>
#include <memory>

class UnixSignals {
public:
    // One instance per process. False when the pipe cannot be made.
    bool watch(std::initializer_list<int> numbers, std::function<void(int)> handler);
    ~UnixSignals();

private:
    std::function<void(int)> m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_fds[2] = {-1, -1};
};

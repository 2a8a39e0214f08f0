// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel log: platformd.log (named after the socket) in the private
// folder beside the socket. Every IOLog line (the drivers' debug output
// among them) goes there only; platformd's own lines (PlatformdLog: start,
// scene, what it serves, errors) go to standard error as well, which is the
// session's log. Without a log file everything goes to standard error.
#pragma once

#include "UniqueFd.h"

#include <string>

class KernelLog {
public:
    // Appends to the log beside the socket at `socketPath` (platformd.sock:
    // platformd.log) when the socket's folder is this user's and closed to
    // others (OpenPrivateDirectory), else keeps no file and says why on
    // standard error.
    explicit KernelLog(const std::string& socketPath);
    // Standard error alone again.
    ~KernelLog();
    KernelLog(const KernelLog&) = delete;
    KernelLog& operator=(const KernelLog&) = delete;

private:
    friend void PlatformdLog(const char* format, ...);
    static void write(const char* text, void* context);
    skervalin::protocol::UniqueFd file_;
};

// One of platformd's own lines, formatted as IOLog's: to standard error and the log file.
void PlatformdLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

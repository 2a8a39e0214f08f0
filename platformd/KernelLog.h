// The kernel log: every IOLog line goes to standard error and to a log file.
#pragma once

#include "UniqueFd.h"

#include <string>

class KernelLog {
public:
    // Appends to `path` as well, when it can be opened (the reason goes to
    // standard error when not).
    explicit KernelLog(const std::string& path);
    // Standard error alone again.
    ~KernelLog();
    KernelLog(const KernelLog&) = delete;
    KernelLog& operator=(const KernelLog&) = delete;

private:
    static void write(const char* text, void* context);
    skervalin::protocol::UniqueFd file_;
};

// platformd.sock → platformd.log, beside the socket.
std::string KernelLogPath(const std::string& socketPath);

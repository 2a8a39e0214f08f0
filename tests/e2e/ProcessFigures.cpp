// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessFigures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Reads one line of a process's status for memory and counts its fd entries for descriptors,
// keeping nothing between calls.
uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // stoull skips the blanks and stops at the unit, so "VmRSS:  2048 kB" gives 2097152.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

size_t OpenDescriptors(pid_t pid)
{
    // Taking this, the constructor reports an unreadable directory instead of throwing.
    std::error_code error;
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    return error ? 0 : size_t(std::distance(entries, std::filesystem::directory_iterator()));
}

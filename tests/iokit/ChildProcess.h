// SPDX-License-Identifier: GPL-3.0-or-later
// A program the test starts and always stops again, by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
public:
    // Starts `program` with `arguments`, adding `environment` to ours; its
    // standard output comes to us line by line. It is killed when the test
    // process ends, however that ends.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    // Kills the process if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // The next line of output without its newline, or "" at end or time-out.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends `signal` and returns the wait status.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

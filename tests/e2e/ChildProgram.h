// SPDX-License-Identifier: GPL-3.0-or-later
// A program an end-to-end test starts: its standard output and error go to
// files the test reads while it runs; it is stopped by its pid when the
// object goes (also when the test fails) and killed with the test process if
// that dies first.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ChildProgram {
public:
    // Starts `program` with `arguments`, adding `environment` to ours (an
    // empty value unsets the name). `outputPrefix` names the two files:
    // PREFIX.out and PREFIX.err.
    ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::string& outputPrefix);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Started and not yet seen to end.
    bool running();
    // The wait status once it ended, -1 before.
    int status() const { return status_; }
    // How it ended ("exited with status 1", "killed by signal 9 (Killed)"),
    // "" while it is not seen to have ended.
    std::string ending() const;

    // Everything written so far.
    std::string output() const;
    std::string errors() const;
    const std::string& outputPath() const { return outputPath_; }
    const std::string& errorPath() const { return errorPath_; }

    void signal(int number);
    // SIGTERM, then SIGKILL after `graceMilliseconds`; returns the wait status.
    int stop(int graceMilliseconds = 5000);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outputPath_;
    std::string errorPath_;
};

// The whole of a file, "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

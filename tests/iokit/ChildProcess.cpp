// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// Runs a helper program for a test and reads its standard output through a pipe. The constructor
// builds argv and envp before it forks; readLine then cuts the pipe's bytes into lines through
// pending_, and stop signals the child and reaps it. pid_ is above 0 from a successful fork until
// stop sets it to -1, which is how the destructor knows whether a child is left.
extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv keeps pointers into these strings, so the vector must be complete by now and stay alive
    // until execve.
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Applied after the inherited variables, so a name present in both takes the value given here.
    for (const auto& [name, value] : environment)
        merged[name] = value;
    std::vector<std::string> environmentStrings;
    for (const auto& [name, value] : merged)
        environmentStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    // Taken before the fork: a child whose parent died before prctl took effect sees another
    // parent pid and exits.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. The child goes with the
        // test even when the test dies without cleaning up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(ends[1], STDOUT_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // With a write end still open here, read would never report the child's end of output.
    close(ends[1]);
    output_ = ends[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0)
        stop(SIGKILL);
    if (output_ >= 0)
        close(output_);
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{output_, POLLIN, 0};
        // An unfinished line stays in pending_ and a later call goes on with it.
        if (left.count() <= 0 || poll(&watch, 1, (int)left.count()) <= 0)
            return "";
        char buffer[256];
        ssize_t got = read(output_, buffer, sizeof(buffer));
        if (got <= 0)
            return "";
        pending_.append(buffer, (size_t)got);
    }
}

int ChildProcess::stop(int signal)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts a program with fork and execve, sends its output and errors to two files, and follows it
// by pid until it is reaped. The constructor sets pid_; running() polls for the end, and stop()
// forces it if need be. Whichever reaps the child stores the wait status in status_ and sets pid_
// back to -1, so no later signal goes to a pid the system may have reused. status() and ending()
// only report what those two calls have seen, so they do not change by themselves.
extern char** environ;

namespace {

// The result points into `strings`, which must outlive it and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    // execve finds the end of both arrays by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& outputPrefix)
    : outputPath_(outputPrefix + ".out"), errorPath_(outputPrefix + ".err")
{
    // Everything the child needs is built before the fork: after it, in a
    // process with threads, only async-signal-safe calls are allowed.
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> merged;
    // Split at the first '=' only: "A=b=c" gives the name "A" and the value "b=c".
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> environmentStrings;
    for (const auto& [name, value] : merged)
        environmentStrings.push_back(name + "=" + value);
    // Taken once both string vectors are complete, since a later push_back could move the strings
    // and leave these pointers dangling.
    std::vector<char*> argv = Pointers(argumentStrings);
    std::vector<char*> envp = Pointers(environmentStrings);

    // O_CLOEXEC closes these descriptors at execve; the dup2 copies on 1 and 2 do not inherit the
    // flag and stay open.
    const int out = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // No child is started unless both files open: pid_ stays -1 and running() returns false.
    if (out < 0 || err < 0) {
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; this catches one that died
        // before it.
        if (getppid() != parent)
            _exit(127);
        // Its own process group, so a terminal's Ctrl-C reaches the test alone.
        setpgid(0, 0);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    close(out);
    close(err);
}

ChildProgram::~ChildProgram()
{
    stop();
}

bool ChildProgram::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

std::string ChildProgram::ending() const
{
    if (status_ == -1)
        return "";
    if (WIFEXITED(status_))
        return "exited with status " + std::to_string(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_))
        return "killed by signal " + std::to_string(WTERMSIG(status_)) + " (" + strsignal(WTERMSIG(status_)) + ")";
    return "ended with wait status " + std::to_string(status_);
}

std::string ChildProgram::output() const { return ReadWholeFile(outputPath_); }
std::string ChildProgram::errors() const { return ReadWholeFile(errorPath_); }

void ChildProgram::signal(int number)
{
    if (pid_ > 0)
        kill(pid_, number);
}

int ChildProgram::stop(int graceMilliseconds)
{
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!running())
        return status_;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            int status = 0;
            // This wait may block, because SIGKILL cannot be caught or ignored.
            waitpid(pid_, &status, 0);
            status_ = status;
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

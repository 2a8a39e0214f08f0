// SPDX-License-Identifier: GPL-3.0-or-later
#include "XServerProcess.h"
#include "ReapChild.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Where the server finds the pipe it writes its display number to.
constexpr int kReadyDescriptor = 3;

} // namespace

bool StartXServer(const std::vector<std::string>& argv, const std::string& log, XServerProcess& server,
                  std::string& error, std::optional<uid_t> runAs)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Made before the fork: the child only execs.
    std::vector<std::string> args = argv;
    args.insert(args.end(), {"-displayfd", std::to_string(kReadyDescriptor)});
    std::vector<char*> pointers;
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const std::string output = log.empty() ? "/dev/null" : log;

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
            _exit(127);
        // dup2 onto itself would leave close-on-exec set.
        if (ready[1] == kReadyDescriptor ? fcntl(ready[1], F_SETFD, 0) < 0 : dup2(ready[1], kReadyDescriptor) < 0)
            _exit(127);
        // Nothing else of ours: an inherited pipe or lock would outlive the test with the server.
        close_range(kReadyDescriptor + 1, ~0U, 0);
        // Credentials first: changing them clears the parent-death signal.
        if (runAs && (setgroups(0, nullptr) != 0 || setgid(*runAs) != 0 || setuid(*runAs) != 0))
            _exit(127);
        // The server must not outlive a test process that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    close(ready[1]);

    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char buffer[32];
        ssize_t n = 0;
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0
            || (n = read(ready[0], buffer, sizeof buffer)) <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n') {
        kill(pid, SIGKILL);
        ReapChild(pid, std::chrono::seconds(5));
        error = argv.front() + " did not start";
        return false;
    }
    number.pop_back();
    server = {pid, ":" + number};
    return true;
}

void StopXServer(XServerProcess& server)
{
    if (server.pid <= 0)
        return;
    kill(server.pid, SIGTERM);
    if (!ReapChild(server.pid, std::chrono::seconds(5))) {
        kill(server.pid, SIGKILL);
        ReapChild(server.pid, std::chrono::seconds(5));
    }
    server.pid = 0;
}

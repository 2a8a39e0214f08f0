#include "XServerProcess.h"
#include "ReapChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

bool StartXServer(const std::vector<std::string>& argv, const std::string& log, XServerProcess& server,
                  std::string& error)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        // The server must not outlive a test process that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        close(ready[0]);
        const int fd = dup(ready[1]);  // dup drops close-on-exec
        const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<std::string> args = argv;
        args.insert(args.end(), {"-displayfd", std::to_string(fd)});
        std::vector<char*> pointers;
        for (std::string& arg : args)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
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

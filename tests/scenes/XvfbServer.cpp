#include "XvfbServer.h"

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

std::unique_ptr<XvfbServer> XvfbServer::Start(int width, int height, int depth, std::string& error)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return nullptr;
    }
    if (pid == 0) {
        // The server must not outlive a test process that crashes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        close(ready[0]);
        const int fd = dup(ready[1]);  // dup drops close-on-exec
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string displayFd = std::to_string(fd);
        execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);

    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
        error = "Xvfb did not start (screen " + screen + ")";
        return nullptr;
    }
    number.pop_back();
    return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number));
}

void XvfbServer::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (!ReapChild(pid_, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        ReapChild(pid_, std::chrono::seconds(5));
    }
    pid_ = 0;
}

XvfbServer::~XvfbServer()
{
    stop();
}

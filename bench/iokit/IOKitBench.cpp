// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of one driver request across the process boundary: the state
// query (a scalar method with no arguments) from this process to platformd
// with the driver loaded, against a bare SOCK_SEQPACKET ping-pong of the same
// datagram sizes with a child process.
#include "PlatformProtocol.h"
#include "SkervalinFrameBuffer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace skervalin;

namespace {

// Runs `child` in a process of its own that dies with this one.
template <class Body>
pid_t Fork(Body child)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == parent)
            child();
        _exit(0);
    }
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

void BM_StateQuery(benchmark::State& state)
{
    std::string directory = std::filesystem::temp_directory_path() / "skervalin-bench-XXXXXX";
    mkdtemp(directory.data());
    std::string socket = directory + "/platformd.sock";
    setenv("SKERVALIN_PLATFORM_SOCKET", socket.c_str(), 1);
    std::string program = SKERVALIN_BINARY_DIR "/bin/platformd";
    pid_t platformd = Fork([&] {
        // Its kernel log would drown the results.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), nullptr);
    });

    io_service_t service = IO_OBJECT_NULL;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(service = FindSkervalinFramebufferDriver()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    io_connect_t connect = IO_OBJECT_NULL;
    if (!service || IOServiceOpen(service, mach_task_self(), 0, &connect) != kIOReturnSuccess) {
        state.SkipWithError("platformd did not serve its driver");
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(SkervalinFramebufferDriverCheckFramebufferState(connect));
        IOServiceClose(connect);
    }
    IOObjectRelease(service);
    Stop(platformd);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_StateQuery)->UseRealTime();

// The two datagrams the state query exchanges (the request with its scalar
// room, the reply of a successful call), with nothing around them.
void BM_SeqpacketPingPong(benchmark::State& state)
{
    int ends[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
    pid_t echo = Fork([own = ends[0], peer = ends[1]] {
        // Our end closed, so the parent closing its end ends the loop.
        close(own);
        unsigned char request[sizeof(protocol::CallMethodRequest)];
        unsigned char reply[sizeof(protocol::CallMethodReply)] = {};
        while (recv(peer, request, sizeof(request), 0) == (ssize_t)sizeof(request))
            send(peer, reply, sizeof(reply), MSG_NOSIGNAL);
    });
    close(ends[1]);
    unsigned char request[sizeof(protocol::CallMethodRequest)] = {};
    unsigned char reply[sizeof(protocol::CallMethodReply)];
    for (auto _ : state) {
        send(ends[0], request, sizeof(request), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(recv(ends[0], reply, sizeof(reply), 0));
    }
    close(ends[0]);
    waitpid(echo, nullptr, 0);
}
BENCHMARK(BM_SeqpacketPingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

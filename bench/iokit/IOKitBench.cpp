// The cost of one driver request across the socket: the state query (a
// scalar method with no arguments) against a bare SOCK_SEQPACKET ping-pong
// of the same datagram sizes between two threads.
#include "KernelBackend.h"
#include "PlatformProtocol.h"
#include "PlatformServer.h"

#include <IOKit/IOKitLib.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace skervalin;

namespace {

// Answers the state query of a framebuffer that is off.
class StateBackend : public server::KernelBackend {
public:
    uint64_t lookupService(const char*) override { return 1; }
    IOReturn openClient(uint64_t, uint32_t, const server::PeerCredentials&, server::ClientId* client) override
    {
        *client = 1;
        return kIOReturnSuccess;
    }
    IOReturn callMethod(server::ClientId, server::MethodArguments&) override { return kIOReturnSuccess; }
    IOReturn memoryForType(server::ClientId, uint32_t, uint32_t, server::MemoryArea*) override
    {
        return kIOReturnError;
    }
    IOReturn setNotificationPort(server::ClientId, uint32_t, std::shared_ptr<server::NotificationSocket>,
                                 uint64_t) override
    {
        return kIOReturnSuccess;
    }
    IOReturn closeClient(server::ClientId) override { return kIOReturnSuccess; }
    void clientDied(server::ClientId) override {}
};

void BM_StateQuery(benchmark::State& state)
{
    std::string directory = std::filesystem::temp_directory_path() / "skervalin-bench-XXXXXX";
    mkdtemp(directory.data());
    std::string path = directory + "/platformd.sock";
    setenv("SKERVALIN_PLATFORM_SOCKET", path.c_str(), 1);
    StateBackend backend;
    std::string error;
    auto platform = server::PlatformServer::Create(backend, {path, {}}, nullptr, &error);
    if (!platform) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform->start();
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("Any"));
    io_connect_t connect = IO_OBJECT_NULL;
    IOServiceOpen(service, mach_task_self(), 0, &connect);

    for (auto _ : state) {
        IOReturn status = IOConnectCallScalarMethod(connect, 2, nullptr, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(status);
    }

    IOServiceClose(connect);
    IOObjectRelease(service);
    platform.reset();
    rmdir(directory.c_str());
}
BENCHMARK(BM_StateQuery)->UseRealTime();

// The same two datagrams the state query exchanges, with nothing around them.
void BM_SeqpacketPingPong(benchmark::State& state)
{
    int ends[2];
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
    std::thread echo([peer = ends[1]] {
        unsigned char request[sizeof(protocol::CallMethodRequest)];
        unsigned char reply[sizeof(protocol::CallMethodReply)] = {};
        while (recv(peer, request, sizeof(request), 0) == (ssize_t)sizeof(request))
            send(peer, reply, sizeof(reply), MSG_NOSIGNAL);
    });
    unsigned char request[sizeof(protocol::CallMethodRequest)] = {};
    unsigned char reply[sizeof(protocol::CallMethodReply)];
    for (auto _ : state) {
        send(ends[0], request, sizeof(request), MSG_NOSIGNAL);
        benchmark::DoNotOptimize(recv(ends[0], reply, sizeof(reply), 0));
    }
    shutdown(ends[0], SHUT_RDWR);
    echo.join();
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_SeqpacketPingPong)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

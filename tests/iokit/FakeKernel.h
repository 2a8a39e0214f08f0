// SPDX-License-Identifier: GPL-3.0-or-later
// A kernel backend for testing the socket server and the user-space layer:
// one service, clients it records, methods a test scripts, memory of its own.
#pragma once

#include "KernelBackend.h"
#include "NotificationSocket.h"
#include "PlatformServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline constexpr const char* kTestServiceClass = "TestService";
inline constexpr uint64_t kTestServiceId = 42;

class FakeKernel : public skervalin::server::KernelBackend {
public:
    using ClientId = skervalin::server::ClientId;
    using Method = std::function<IOReturn(ClientId, skervalin::server::MethodArguments&)>;

    struct Client {
        skervalin::server::PeerCredentials task;
        uint32_t type;
        bool closed = false;
        bool died = false;
        std::shared_ptr<skervalin::server::NotificationSocket> port;
        uint64_t portReference = 0;
    };

    struct Memory {
        int descriptor;     // memfd, owned
        uint64_t offset;
        uint64_t length;    // may claim more than the file holds
        unsigned char* writable; // the whole file, for the test to write
        size_t fileSize;
    };

    FakeKernel();
    ~FakeKernel() override;

    // The class the one service is registered under.
    std::string serviceClass = kTestServiceClass;

    // The default method: each scalar plus one, the structure reversed.
    static IOReturn Echo(ClientId client, skervalin::server::MethodArguments& arguments);
    void setMethod(Method method);
    // Memory of `type`, `length` bytes at `offset` into a file of `fileSize`.
    unsigned char* addMemory(uint32_t type, size_t fileSize, uint64_t offset, uint64_t length);

    // Waits until `predicate` holds over the clients, or five seconds pass.
    bool waitFor(const std::function<bool(const std::map<ClientId, Client>&)>& predicate);
    std::map<ClientId, Client> clients();
    // Sends an asynchronous result to a client's port as the driver would.
    IOReturn fire(ClientId client, const uint64_t reference[8], IOReturn result,
                  const std::vector<uint64_t>& arguments);

    uint64_t lookupService(const char* className) override;
    IOReturn openClient(uint64_t entryId, uint32_t type,
                        const skervalin::server::PeerCredentials& task, ClientId* client) override;
    IOReturn callMethod(ClientId client, skervalin::server::MethodArguments& arguments) override;
    IOReturn memoryForType(ClientId client, uint32_t type, uint32_t options,
                           skervalin::server::MemoryArea* area) override;
    IOReturn setNotificationPort(ClientId client, uint32_t type,
                                 std::shared_ptr<skervalin::server::NotificationSocket> port,
                                 uint64_t reference) override;
    IOReturn closeClient(ClientId client) override;
    void clientDied(ClientId client) override;

private:
    void end(ClientId client, bool Client::*how);

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<ClientId, Client> clients_;
    std::map<uint32_t, Memory> memory_;
    Method method_;
    ClientId nextClient_ = 1;
};

// A platform server on a socket of its own, serving a FakeKernel.
class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();

    FakeKernel kernel;
    const std::string& socketPath() const { return socketPath_; }
    void stop() { server_.reset(); }

private:
    std::string directory_;
    std::string socketPath_;
    std::unique_ptr<skervalin::server::PlatformServer> server_;
};

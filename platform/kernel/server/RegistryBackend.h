// SPDX-License-Identifier: GPL-3.0-or-later
// The socket server's kernel: the stand-in's registry and user clients, with
// the kernel gate held around every call into driver code.
#pragma once

#include "KernelBackend.h"

#include <map>
#include <memory>

class IOService;
class IOUserClient;
struct task;

namespace skervalin::server {

class RegistryBackend : public KernelBackend {
public:
    RegistryBackend();
    // Ends every client still open as died.
    ~RegistryBackend() override;

    uint64_t lookupService(const char* className) override;
    IOReturn openClient(uint64_t entryId, uint32_t type, const PeerCredentials& task,
                        ClientId* client) override;
    IOReturn callMethod(ClientId client, MethodArguments& arguments) override;
    IOReturn memoryForType(ClientId client, uint32_t type, uint32_t options,
                           MemoryArea* area) override;
    IOReturn setNotificationPort(ClientId client, uint32_t type,
                                 std::shared_ptr<NotificationSocket> port,
                                 uint64_t reference) override;
    IOReturn closeClient(ClientId client) override;
    void clientDied(ClientId client) override;

private:
    class Port;
    struct Client {
        IOUserClient* userClient = nullptr;
        std::unique_ptr<task> owner;
        // One port per notification type, as the client registered them.
        std::map<uint32_t, std::unique_ptr<Port>> ports;
    };

    IOUserClient* find(ClientId client) const;
    void forget(ClientId client);

    std::map<uint64_t, IOService*> entries_;
    std::map<IOService*, uint64_t> entryIds_;
    uint64_t nextEntry_ = 1;
    std::map<ClientId, Client> clients_;
    ClientId nextClient_ = 1;
};

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
#include "RegistryBackend.h"

#include "NotificationSocket.h"

#include <IOKit/IOAsyncPort.h>
#include <IOKit/IOKernelGate.h>
#include <IOKit/IOMemoryDescriptor.h>
#include <IOKit/IORegistry.h>
#include <IOKit/IOUserClient.h>

#include <unistd.h>

#include <algorithm>
#include <iterator>

// The token a user client keeps for the task that opened it.
struct task {
    skervalin::server::PeerCredentials credentials;
};

namespace skervalin::server {

namespace {
// Notification types one client may hold a port for at once.
constexpr size_t kPortTypesPerClient = 8;
} // namespace

// A notification port in the kernel's port table, delivering to the host's
// socket.
class RegistryBackend::Port : public IOAsyncPort {
public:
    explicit Port(std::shared_ptr<NotificationSocket> socket)
        : socket_(std::move(socket)), name_(registerPort(this)) {}
    ~Port() override { unregisterPort(name_); }

    mach_port_t name() const { return name_; }

    // The send never blocks, so it may run with the port table locked.
    void deliver(const OSAsyncReference64 reference, IOReturn result,
                 const io_user_reference_t* args, UInt32 numArgs) override
    {
        socket_->sendAsyncResult(reference, result, args, numArgs);
    }

private:
    std::shared_ptr<NotificationSocket> socket_;
    mach_port_t name_;
};

RegistryBackend::RegistryBackend() = default;

RegistryBackend::~RegistryBackend()
{
    while (!clients_.empty())
        clientDied(clients_.begin()->first);
}

uint64_t RegistryBackend::lookupService(const char* className)
{
    IOKernelGate::Hold hold;
    IOService* service = IORegistry::findService(className);
    if (!service)
        return 0;
    auto [found, added] = entryIds_.emplace(service, nextEntry_);
    if (added)
        entries_[nextEntry_++] = service;
    return found->second;
}

IOReturn RegistryBackend::openClient(uint64_t entryId, uint32_t type, const PeerCredentials& peer,
                                     ClientId* client)
{
    IOKernelGate::Hold hold;
    auto entry = entries_.find(entryId);
    // The service must still be published: a terminated one may be gone.
    std::vector<IOService*> published = IORegistry::findServices("IOService");
    if (entry == entries_.end()
        || std::find(published.begin(), published.end(), entry->second) == published.end())
        return kIOReturnNotFound;

    auto owner = std::make_unique<task>(task{peer});
    IOUserClient* userClient = nullptr;
    IOReturn status = entry->second->newUserClient(owner.get(), nullptr, type, nullptr, &userClient);
    if (status != kIOReturnSuccess)
        return status;
    *client = nextClient_++;
    clients_[*client] = Client{userClient, std::move(owner), {}};
    return kIOReturnSuccess;
}

IOUserClient* RegistryBackend::find(ClientId client) const
{
    auto found = clients_.find(client);
    return found == clients_.end() ? nullptr : found->second.userClient;
}

IOReturn RegistryBackend::callMethod(ClientId client, MethodArguments& arguments)
{
    IOKernelGate::Hold hold;
    IOUserClient* userClient = find(client);
    if (!userClient)
        return kIOReturnNotOpen;
    IOExternalMethodArguments call{};
    call.selector = arguments.selector;
    call.scalarInput = arguments.scalarInput;
    call.scalarInputCount = arguments.scalarInputCount;
    call.structureInput = arguments.structureInput;
    call.structureInputSize = arguments.structureInputSize;
    call.scalarOutput = arguments.scalarOutput;
    call.scalarOutputCount = arguments.scalarOutputCount;
    call.structureOutput = arguments.structureOutput;
    call.structureOutputSize = arguments.structureOutputSize;
    IOReturn status = userClient->externalMethod(arguments.selector, &call);
    arguments.scalarOutputCount = call.scalarOutputCount;
    arguments.structureOutputSize = call.structureOutputSize;
    return status;
}

IOReturn RegistryBackend::memoryForType(ClientId client, uint32_t type, uint32_t options,
                                        MemoryArea* area)
{
    IOKernelGate::Hold hold;
    IOUserClient* userClient = find(client);
    if (!userClient)
        return kIOReturnNotOpen;
    IOOptionBits flags = options;
    IOMemoryDescriptor* memory = nullptr;
    IOReturn status = userClient->clientMemoryForType(type, &flags, &memory);
    if (status != kIOReturnSuccess)
        return status;
    if (!memory)
        return kIOReturnError;
    area->descriptor.reset(dup(memory->platformFileDescriptor()));
    area->offset = memory->platformFileOffset();
    area->length = memory->getLength();
    // The mapping holds the memory from here, as the platform does.
    memory->release();
    return area->descriptor ? kIOReturnSuccess : kIOReturnNoResources;
}

IOReturn RegistryBackend::setNotificationPort(ClientId client, uint32_t type,
                                              std::shared_ptr<NotificationSocket> socket,
                                              uint64_t reference)
{
    IOKernelGate::Hold hold;
    auto found = clients_.find(client);
    if (found == clients_.end())
        return kIOReturnNotOpen;
    // Each type holds a socket of the client's: a bounded number of them. The
    // highest type makes room, so the low ones that drivers use stay.
    auto& ports = found->second.ports;
    if (socket && !ports.count(type) && ports.size() >= kPortTypesPerClient)
        ports.erase(std::prev(ports.end()));
    std::unique_ptr<Port> port = socket ? std::make_unique<Port>(std::move(socket)) : nullptr;
    IOReturn status = found->second.userClient->registerNotificationPort(
        port ? port->name() : MACH_PORT_NULL, type, reference);
    // Once the client names the new port (or none) for this type, the old one goes.
    if (status == kIOReturnSuccess && port)
        ports[type] = std::move(port);
    else if (status == kIOReturnSuccess)
        ports.erase(type);
    return status;
}

IOReturn RegistryBackend::closeClient(ClientId client)
{
    IOKernelGate::Hold hold;
    IOUserClient* userClient = find(client);
    if (!userClient)
        return kIOReturnNotOpen;
    IOReturn status = userClient->clientClose();
    forget(client);
    return status;
}

void RegistryBackend::clientDied(ClientId client)
{
    IOKernelGate::Hold hold;
    IOUserClient* userClient = find(client);
    if (!userClient)
        return;
    userClient->clientDied();
    forget(client);
}

void RegistryBackend::forget(ClientId client)
{
    auto found = clients_.find(client);
    found->second.userClient->release();
    clients_.erase(found);
}

} // namespace skervalin::server

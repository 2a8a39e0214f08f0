// SPDX-License-Identifier: GPL-3.0-or-later
// What the socket server needs from the kernel: the seam between platformd's
// protocol handling and the driver framework behind it.
#pragma once

#include "UniqueFd.h"

#include <IOKit/IOReturn.h>

#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace skervalin::server {

class NotificationSocket;

// The process on the other end of a connection, as the kernel reported it.
struct PeerCredentials {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// A user client the backend opened, in the backend's own numbering.
using ClientId = uint64_t;

// One external-method call. The output buffers are zeroed and as large as the
// caller's room; the backend sets the counts to what it produced.
struct MethodArguments {
    uint32_t selector;
    const uint64_t* scalarInput;
    uint32_t scalarInputCount;
    const void* structureInput;
    uint32_t structureInputSize;
    uint64_t* scalarOutput;
    uint32_t scalarOutputCount;
    void* structureOutput;
    uint32_t structureOutputSize;
};

// Memory a client may map: [offset, offset + length) of the descriptor.
struct MemoryArea {
    protocol::UniqueFd descriptor;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Every operation is called on the server thread, one at a time.
class KernelBackend {
public:
    virtual ~KernelBackend() = default;

    // The registry entry id of a registered service of the class, 0 for none.
    virtual uint64_t lookupService(const char* className) = 0;

    // Creates, initialises and starts a user client of `type` on the service
    // for the task on the other end.
    virtual IOReturn openClient(uint64_t entryId, uint32_t type, const PeerCredentials& task,
                                ClientId* client) = 0;

    virtual IOReturn callMethod(ClientId client, MethodArguments& arguments) = 0;

    // A descriptor of its own for the memory of `type` (the server closes it).
    virtual IOReturn memoryForType(ClientId client, uint32_t type, uint32_t options,
                                   MemoryArea* area) = 0;

    // Null `port` removes the registration. The backend keeps the port as
    // long as it wants to send to it, from any thread.
    virtual IOReturn setNotificationPort(ClientId client, uint32_t type,
                                         std::shared_ptr<NotificationSocket> port,
                                         uint64_t reference) = 0;

    // The task closed the connection (clientClose).
    virtual IOReturn closeClient(ClientId client) = 0;

    // The task's connection dropped without a close (clientDied).
    virtual void clientDied(ClientId client) = 0;
};

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
// Mapping driver memory into this task, read-only.
#include "Objects.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace skervalin::iokit;
using namespace skervalin::protocol;

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                 IOOptionBits options)
{
    if (intoTask != kTaskSelf || !atAddress || !ofSize)
        return kIOReturnBadArgument;
    // Placing a mapping at a caller's address is not needed by anyone here.
    if (!(options & kIOMapAnywhere))
        return kIOReturnUnsupported;
    std::optional<std::shared_ptr<UserClient>> client = FindObject<std::shared_ptr<UserClient>>(connect);
    if (!client)
        return kIOReturnBadArgument;

    MapMemoryRequest request{};
    request.header.op = Op::MapMemory;
    request.memoryType = memoryType;
    request.options = options;
    MapMemoryReply reply;
    Reply received;
    IOReturn status = (*client)->connection->transact(&request.header, sizeof(request), -1, &reply,
                                                      sizeof(reply), &received);
    if (status != kIOReturnSuccess)
        return status;
    if (received.size != sizeof(reply) || !received.descriptor)
        return kIOReturnIPCError;

    // Touching a page past the end of the file would kill us with SIGBUS, so
    // the area must lie inside what the descriptor holds.
    struct stat file;
    if (fstat(received.descriptor.get(), &file) != 0 || reply.length == 0
        || reply.offset > (uint64_t)file.st_size || reply.length > (uint64_t)file.st_size - reply.offset)
        return kIOReturnIPCError;
    uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
    uint64_t start = reply.offset - reply.offset % page;
    size_t length = (size_t)(reply.length + (reply.offset - start));
    void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, received.descriptor.get(), (off_t)start);
    if (base == MAP_FAILED)
        return kIOReturnNoMemory;

    Mapping mapping{memoryType, (mach_vm_address_t)base + (reply.offset - start), base, length};
    {
        std::lock_guard guard((*client)->mappingsLock);
        (*client)->mappings.push_back(mapping);
    }
    *atAddress = mapping.address;
    *ofSize = reply.length;
    return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress)
{
    std::optional<std::shared_ptr<UserClient>> client = FindObject<std::shared_ptr<UserClient>>(connect);
    if (!client || fromTask != kTaskSelf)
        return kIOReturnBadArgument;
    std::lock_guard guard((*client)->mappingsLock);
    auto& mappings = (*client)->mappings;
    auto found = std::find_if(mappings.begin(), mappings.end(), [&](const Mapping& mapping) {
        return mapping.memoryType == memoryType && mapping.address == atAddress;
    });
    if (found == mappings.end())
        return kIOReturnBadArgument;
    munmap(found->base, found->length);
    mappings.erase(found);
    return kIOReturnSuccess;
}

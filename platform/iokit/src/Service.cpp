// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a service and opening and closing connections to it.
#include "Objects.h"

#include <cstring>
#include <string>

using namespace skervalin::iokit;
using namespace skervalin::protocol;

struct __CFDictionary {
    std::string providerClass;
};

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

mach_port_t mach_task_self(void)
{
    return kTaskSelf;
}

CFMutableDictionaryRef IOServiceMatching(const char* name)
{
    if (!name || std::strlen(name) > kMaxClassNameLength)
        return nullptr;
    return new __CFDictionary{name};
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching)
{
    std::unique_ptr<const __CFDictionary> dictionary(matching);
    if (!dictionary || masterPort != kIOMasterPortDefault)
        return IO_OBJECT_NULL;
    std::unique_ptr<Connection> connection = Connection::Open();
    if (!connection)
        return IO_OBJECT_NULL;

    LookupServiceRequest request{};
    request.header.op = Op::LookupService;
    std::memcpy(request.className, dictionary->providerClass.c_str(),
                dictionary->providerClass.size() + 1);
    LookupServiceReply reply;
    Reply received;
    if (connection->transact(&request.header, sizeof(request), -1, &reply, sizeof(reply), &received)
            != kIOReturnSuccess
        || received.size != sizeof(reply) || reply.entryId == 0)
        return IO_OBJECT_NULL;
    return AddObject(ServiceObject{reply.entryId});
}

kern_return_t IOObjectRelease(io_object_t object)
{
    return TakeObject<ServiceObject>(object) || TakeObject<InterestObject>(object) ? kIOReturnSuccess
                                                                                   : kIOReturnBadArgument;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect)
{
    if (!connect)
        return kIOReturnBadArgument;
    *connect = IO_OBJECT_NULL;
    std::optional<ServiceObject> found = FindObject<ServiceObject>(service);
    if (!found || owningTask != kTaskSelf)
        return kIOReturnBadArgument;
    std::unique_ptr<Connection> connection = Connection::Open();
    if (!connection)
        return kIOReturnIPCError;

    OpenServiceRequest request{};
    request.header.op = Op::OpenService;
    request.entryId = found->entryId;
    request.type = type;
    ReplyHeader reply;
    Reply received;
    IOReturn status = connection->transact(&request.header, sizeof(request), -1, &reply,
                                           sizeof(reply), &received);
    if (status != kIOReturnSuccess)
        return status;
    *connect = AddObject(std::make_shared<UserClient>(std::move(connection)));
    return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect)
{
    std::optional<std::shared_ptr<UserClient>> client = TakeObject<std::shared_ptr<UserClient>>(connect);
    if (!client)
        return kIOReturnBadArgument;

    CloseServiceRequest request{};
    request.header.op = Op::CloseService;
    ReplyHeader reply;
    Reply received;
    return (*client)->connection->transact(&request.header, sizeof(request), -1, &reply,
                                        sizeof(reply), &received);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Notification ports: a socket pair whose sending end goes to platformd, and
// the dispatch of the asynchronous results that arrive on the receiving end;
// and the interests in services, whose connections the port watches beside it.
#include "Objects.h"
#include "PlatformSocket.h"

#include <IOKit/IOMessage.h>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstring>

using namespace skervalin::iokit;
using namespace skervalin::protocol;

struct IONotificationPort {
    UniqueFd receiveEnd;
    // What the run loop watches: the receiving end (as IO_OBJECT_NULL) and
    // the connection of each interest on the port (as its handle), for its
    // hang-up only.
    UniqueFd watched;
    mach_port_t name = MACH_PORT_NULL;
    // Set while callbacks run, so that one of them may destroy the port.
    bool dispatching = false;
    bool destroyed = false;
};

namespace {

// Results handled per dispatch before the run loop gets its turn back; the
// descriptor stays readable while more wait.
constexpr int kResultsPerDispatch = 64;

void Deliver(const AsyncResultMessage& message)
{
    auto callback = reinterpret_cast<IOAsyncCallback>(
        (uintptr_t)message.reference[kAsyncCalloutFunctionIndex]);
    if (!callback)
        return;
    void* arguments[kMaxAsyncArgumentCount];
    for (uint32_t i = 0; i < message.argumentCount; ++i)
        arguments[i] = reinterpret_cast<void*>((uintptr_t)message.arguments[i]);
    callback(reinterpret_cast<void*>((uintptr_t)message.reference[kAsyncCalloutReferenceIndex]),
             message.result, arguments, message.argumentCount);
}

// Each interest hears its service terminate once: its connection leaves the
// watch before the callback runs.
void DeliverTerminations(IONotificationPortRef notify)
{
    epoll_event events[8];
    const int count = epoll_wait(notify->watched.get(), events, 8, 0);
    for (int i = 0; i < count && !notify->destroyed; ++i) {
        const auto handle = static_cast<io_object_t>(events[i].data.u64);
        std::optional<InterestObject> interest;
        if (handle == IO_OBJECT_NULL || !(interest = FindObject<InterestObject>(handle)))
            continue;
        epoll_ctl(notify->watched.get(), EPOLL_CTL_DEL, interest->connection->descriptor(), nullptr);
        interest->callback(interest->refCon, interest->service, kIOMessageServiceIsTerminated, nullptr);
    }
}

bool Watch(int watched, int descriptor, uint32_t events, io_object_t handle)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = handle;
    return epoll_ctl(watched, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

} // namespace

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort)
{
    if (masterPort != kIOMasterPortDefault)
        return nullptr;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    auto* port = new IONotificationPort;
    port->receiveEnd.reset(ends[0]);
    port->watched.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!port->watched || !Watch(port->watched.get(), ends[0], EPOLLIN, IO_OBJECT_NULL)) {
        close(ends[1]);
        delete port;
        return nullptr;
    }
    port->name = AddObject(PortObject{std::make_shared<const UniqueFd>(ends[1])});
    return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify)
{
    if (!notify)
        return;
    TakeObject<PortObject>(notify->name);
    if (notify->dispatching)
        notify->destroyed = true;
    else
        delete notify;
}

mach_port_t IONotificationPortGetMachPort(IONotificationPortRef notify)
{
    return notify ? notify->name : MACH_PORT_NULL;
}

int IONotificationPortGetFileDescriptor(IONotificationPortRef notify)
{
    return notify ? notify->watched.get() : -1;
}

void IONotificationPortDispatchPending(IONotificationPortRef notify)
{
    if (!notify || notify->dispatching)
        return;
    notify->dispatching = true;
    for (int handled = 0; handled < kResultsPerDispatch && !notify->destroyed; ++handled) {
        AsyncResultMessage message;
        ReceivedDatagram received = ReceiveDatagram(notify->receiveEnd.get(), &message,
                                                    sizeof(message), MSG_DONTWAIT);
        if (received.size < 0 && received.error == EINTR)
            continue;
        if (received.size <= 0)
            break;
        // Whatever else turns up on the port is dropped unread.
        if (received.size != sizeof(message) || received.truncated || message.version != kVersion
            || message.op != Op::AsyncResult || message.argumentCount > kMaxAsyncArgumentCount)
            continue;
        Deliver(message);
    }
    if (!notify->destroyed)
        DeliverTerminations(notify);
    notify->dispatching = false;
    if (notify->destroyed)
        delete notify;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference)
{
    std::optional<std::shared_ptr<UserClient>> client = FindObject<std::shared_ptr<UserClient>>(connect);
    if (!client)
        return kIOReturnBadArgument;
    std::optional<PortObject> target;
    if (port != MACH_PORT_NULL && !(target = FindObject<PortObject>(port)))
        return kIOReturnBadArgument;

    SetNotificationPortRequest request{};
    request.header.op = Op::SetNotificationPort;
    request.type = type;
    request.hasPort = target.has_value();
    request.reference = reference;
    ReplyHeader reply;
    Reply received;
    return (*client)->connection->transact(&request.header, sizeof(request),
                                           target ? target->sendEnd->get() : -1, &reply,
                                           sizeof(reply), &received);
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort, io_service_t service,
                                               const io_name_t interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification)
{
    if (!notification)
        return kIOReturnBadArgument;
    *notification = IO_OBJECT_NULL;
    if (!notifyPort || !callback || !interestType || std::strcmp(interestType, kIOGeneralInterest) != 0
        || !FindObject<ServiceObject>(service))
        return kIOReturnBadArgument;
    std::shared_ptr<const Connection> connection = Connection::Open();
    if (!connection)
        return kIOReturnIPCError;
    const io_object_t handle = AddObject(InterestObject{connection, service, callback, refCon});
    // EPOLLHUP needs no asking; EPOLLRDHUP is the peer's close as such.
    if (!Watch(notifyPort->watched.get(), connection->descriptor(), EPOLLRDHUP, handle)) {
        TakeObject<InterestObject>(handle);
        return kIOReturnNoResources;
    }
    *notification = handle;
    return kIOReturnSuccess;
}

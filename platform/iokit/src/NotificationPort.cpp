// Notification ports: a socket pair whose sending end goes to platformd, and
// the dispatch of the asynchronous results that arrive on the receiving end.
#include "Objects.h"
#include "PlatformSocket.h"

#include <sys/socket.h>

#include <cstring>

using namespace skervalin::iokit;
using namespace skervalin::protocol;

struct IONotificationPort {
    UniqueFd receiveEnd;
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
    return notify ? notify->receiveEnd.get() : -1;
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

// SPDX-License-Identifier: GPL-3.0-or-later
#include "Session.h"

#include "NotificationSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace skervalin::server {

using namespace protocol;

namespace {

// The client gets a descriptor of its own that cannot write, so a host can
// never change the driver's memory, whatever it maps.
UniqueFd ReadOnlyDescriptor(int descriptor)
{
    // A dup would share the original's access mode. Opening the /proc link makes a new open file
    // description, read-only whatever mode the driver's descriptor has.
    std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Compares by subtraction because offset + length could wrap around. With a file of 8192 bytes and
// offset 4096, a length of 4096 fits and 4097 does not; offset 8192 leaves 0, which no length
// above zero fits.
bool AreaFits(int descriptor, uint64_t offset, uint64_t length)
{
    struct stat file;
    return fstat(descriptor, &file) == 0 && length > 0 && offset <= (uint64_t)file.st_size
        && length <= (uint64_t)file.st_size - offset;
}

// False as well for a descriptor that is no socket, since getsockopt then fails.
bool IsSeqpacketSocket(int descriptor)
{
    int type = 0;
    socklen_t size = sizeof(type);
    return getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

} // namespace

Session::Session(UniqueFd socket, const ucred& peer, KernelBackend& backend, DisplayBackend* displays)
    : socket_(std::move(socket)), peer_{peer.pid, peer.uid, peer.gid}, backend_(backend), displays_(displays)
{
}

// Checks from the outside in: header, version, attached descriptors, then the exact size in each
// handler. Most handlers return what reply() or send() returns, so a refused request keeps the
// connection as long as the refusal could be sent.
bool Session::serveOne()
{
    alignas(CallMethodRequest) unsigned char message[kMaxMessageSize];
    ReceivedDatagram received = ReceiveDatagram(socket_.get(), message, sizeof(message), MSG_DONTWAIT);
    // Nothing to read yet is no reason to end; any other receive error is. A closed peer gives
    // size 0 and fails the header check below.
    if (received.size < 0)
        return received.error == EAGAIN || received.error == EWOULDBLOCK || received.error == EINTR;
    // Without a whole header there is nobody to answer.
    if (received.size < (ssize_t)sizeof(RequestHeader))
        return false;
    // Set before the first reply, because replyHeader() copies the op and sequence from it.
    request_ = Read<RequestHeader>(message);
    if (request_.version != kVersion) {
        reply(kIOReturnUnsupported);
        return false;
    }
    size_t size = (size_t)received.size;
    // SetNotificationPort may bring one descriptor, every other op none.
    bool takesPort = request_.op == Op::SetNotificationPort;
    if (received.truncated || received.descriptors > (takesPort ? 1 : 0) || received.descriptorsLost)
        return reply(kIOReturnBadArgument);

    switch (request_.op) {
    case Op::LookupService:
        return lookupService(message, size);
    case Op::OpenService:
        return openService(message, size);
    case Op::CloseService:
        return closeService(size);
    case Op::CallMethod:
        return callMethod(message, size);
    case Op::MapMemory:
        return mapMemory(message, size);
    case Op::SetNotificationPort:
        return setNotificationPort(message, size, std::move(received.descriptor));
    case Op::GetDisplays:
    case Op::GetCursorLocation:
    case Op::WarpCursor:
    case Op::MoveCursorToPoint:
    case Op::PostEvent:
    case Op::ReadPostedEvents:
        return displayRequest(message, size);
    default:
        return reply(kIOReturnUnsupported);
    }
}

void Session::end()
{
    // A client closed by request has already cleared open_, so it is not reported as died too.
    if (open_)
        backend_.clientDied(client_);
    open_ = false;
}

bool Session::lookupService(const unsigned char* message, size_t size)
{
    if (size != sizeof(LookupServiceRequest))
        return reply(kIOReturnBadArgument);
    auto request = Read<LookupServiceRequest>(message);
    // The backend takes a C string, so the terminator must lie within the field.
    if (!std::memchr(request.className, '\0', sizeof(request.className)))
        return reply(kIOReturnBadArgument);
    LookupServiceReply answer{replyHeader(kIOReturnSuccess), backend_.lookupService(request.className)};
    // The backend's id 0 means no such service; real ids start at 1 in RegistryBackend.
    if (answer.entryId == 0)
        return reply(kIOReturnNotFound);
    return send(&answer, sizeof(answer));
}

bool Session::openService(const unsigned char* message, size_t size)
{
    if (size != sizeof(OpenServiceRequest))
        return reply(kIOReturnBadArgument);
    // One connection holds at most one client. After a failed open, open_ stays false and the peer
    // may try again.
    if (open_)
        return reply(kIOReturnStillOpen);
    auto request = Read<OpenServiceRequest>(message);
    IOReturn status = backend_.openClient(request.entryId, request.type, peer_, &client_);
    open_ = status == kIOReturnSuccess;
    return reply(status);
}

bool Session::closeService(size_t size)
{
    if (size != sizeof(CloseServiceRequest))
        return reply(kIOReturnBadArgument);
    if (!open_)
        return reply(kIOReturnNotOpen);
    // Cleared before the reply because returning false makes the server loop call end(), which
    // would otherwise report this client as died. The reply's own result does not matter, as the
    // connection ends either way.
    open_ = false;
    reply(backend_.closeClient(client_));
    return false;
}

bool Session::callMethod(const unsigned char* message, size_t size)
{
    if (size < sizeof(CallMethodRequest))
        return reply(kIOReturnBadArgument);
    auto request = Read<CallMethodRequest>(message);
    // The limits are checked before the sum, which therefore stays small. The structure follows
    // the fixed part directly, so with 16 bytes of it the message must be exactly 16 bytes longer
    // than CallMethodRequest.
    if (request.scalarInputCount > kMaxScalarCount || request.scalarOutputCount > kMaxScalarCount
        || request.structureInputSize > kMaxStructureSize
        || request.structureOutputSize > kMaxStructureSize
        || size != sizeof(CallMethodRequest) + request.structureInputSize)
        return reply(kIOReturnBadArgument);
    if (!open_)
        return reply(kIOReturnNotOpen);

    // Zeroed, so output bytes the driver leaves unwritten reach the client as zeros and not as old
    // stack contents.
    alignas(CallMethodReply) unsigned char answer[kMaxMessageSize] = {};
    CallMethodReply fixed{};
    unsigned char* structureOutput = answer + sizeof(CallMethodReply);
    // The backend writes scalars into `fixed` and the structure into `answer`, behind the room
    // kept for the fixed part, which is copied in once the counts are known.
    MethodArguments arguments{
        request.selector,
        request.scalarInput, request.scalarInputCount,
        message + sizeof(CallMethodRequest), request.structureInputSize,
        fixed.scalarOutput, request.scalarOutputCount,
        structureOutput, request.structureOutputSize,
    };
    IOReturn status = backend_.callMethod(client_, arguments);
    // Outputs travel only with success, so a failed call leaves the caller's
    // buffers as they were.
    if (status != kIOReturnSuccess)
        return reply(status);
    fixed.header = replyHeader(status);
    // The driver may report less than was asked for, or more. If the caller has room for 2 scalars
    // and the driver reports 5, the reply says 2; for 64 structure bytes asked and 16 reported, 16
    // are sent.
    fixed.scalarOutputCount = std::min(arguments.scalarOutputCount, request.scalarOutputCount);
    fixed.structureOutputSize = std::min(arguments.structureOutputSize, request.structureOutputSize);
    std::memcpy(answer, &fixed, sizeof(fixed));
    return send(answer, sizeof(fixed) + fixed.structureOutputSize);
}

bool Session::mapMemory(const unsigned char* message, size_t size)
{
    if (size != sizeof(MapMemoryRequest))
        return reply(kIOReturnBadArgument);
    if (!open_)
        return reply(kIOReturnNotOpen);
    auto request = Read<MapMemoryRequest>(message);
    MemoryArea area;
    IOReturn status = backend_.memoryForType(client_, request.memoryType, request.options, &area);
    if (status != kIOReturnSuccess)
        return reply(status);
    // The area comes from the driver, so it is checked against the real file size before the
    // client is told to map it.
    if (!area.descriptor || !AreaFits(area.descriptor.get(), area.offset, area.length))
        return reply(kIOReturnError);
    UniqueFd readOnly = ReadOnlyDescriptor(area.descriptor.get());
    if (!readOnly)
        return reply(kIOReturnNoResources);
    MapMemoryReply answer{replyHeader(kIOReturnSuccess), area.offset, area.length};
    return send(&answer, sizeof(answer), readOnly.get());
}

bool Session::setNotificationPort(const unsigned char* message, size_t size, UniqueFd port)
{
    if (size != sizeof(SetNotificationPortRequest))
        return reply(kIOReturnBadArgument);
    auto request = Read<SetNotificationPortRequest>(message);
    // The flag and the attached descriptor must agree, so a port that went missing is not taken
    // for a request to remove one.
    if (request.hasPort > 1 || request.hasPort != (bool)port
        || (port && !IsSeqpacketSocket(port.get())))
        return reply(kIOReturnBadArgument);
    if (!open_)
        return reply(kIOReturnNotOpen);
    // Shared because the backend keeps the socket after this request. Left null it asks for the
    // type's port to be removed.
    std::shared_ptr<NotificationSocket> target;
    if (port)
        target = std::make_shared<NotificationSocket>(std::move(port));
    return reply(backend_.setNotificationPort(client_, request.type, std::move(target), request.reference));
}

ReplyHeader Session::replyHeader(IOReturn status) const
{
    // Echoes the op and sequence of the request being answered, so the client can match the two.
    return ReplyHeader{kVersion, request_.op, request_.sequence, status};
}

bool Session::reply(IOReturn status)
{
    ReplyHeader header = replyHeader(status);
    return send(&header, sizeof(header));
}

// A peer that does not read its replies loses its connection instead of
// stalling everyone else.
bool Session::send(const void* reply, size_t size, int descriptor)
{
    // A full send buffer fails at once instead of waiting; the resulting false travels back
    // through the handler to the server loop, which ends the session.
    return SendDatagram(socket_.get(), reply, size, descriptor, MSG_DONTWAIT) == 0;
}

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
#include "NotificationSocket.h"

#include "PlatformSocket.h"

#include <cerrno>
#include <cstring>

namespace skervalin::server {

using namespace protocol;

IOReturn NotificationSocket::sendAsyncResult(const uint64_t reference[kAsyncReferenceCount],
                                             IOReturn result, const uint64_t* arguments,
                                             uint32_t count) const
{
    if (count > kMaxAsyncArgumentCount || (count && !arguments))
        return kIOReturnBadArgument;
    AsyncResultMessage message{};
    message.version = kVersion;
    message.op = Op::AsyncResult;
    message.result = result;
    message.argumentCount = count;
    std::memcpy(message.reference, reference, sizeof(message.reference));
    if (count)
        std::memcpy(message.arguments, arguments, count * sizeof(uint64_t));
    // A display thread sends these: it must never wait for a slow reader.
    int error = SendDatagram(socket_.get(), &message, sizeof(message), -1, MSG_DONTWAIT);
    if (error == 0)
        return kIOReturnSuccess;
    return error == EAGAIN || error == EWOULDBLOCK ? kIOReturnNoResources : kIOReturnIPCError;
}

} // namespace skervalin::server

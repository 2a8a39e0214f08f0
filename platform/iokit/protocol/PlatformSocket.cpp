// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformSocket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace skervalin::protocol {

namespace {

constexpr const char* kSocketName = "platformd.sock";
// A peer sending more than this many descriptors at once is broken anyway;
// the room only lets us close what it sent.
constexpr int kDescriptorRoom = 8;

} // namespace

SocketLocation PlatformSocketLocation()
{
    const char* configured = std::getenv("SKERVALIN_PLATFORM_SOCKET");
    if (configured && *configured)
        return {configured, {}};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string directory = runtime && *runtime
        ? std::string(runtime) + "/skervalin"
        : "/tmp/skervalin-" + std::to_string(geteuid());
    return {directory + "/" + kSocketName, directory};
}

UniqueFd OpenPrivateDirectory(const std::string& directory, std::string* error)
{
    const std::string refusal = directory + " is not a directory of this user closed to others";
    UniqueFd opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        // A link or a file in its place.
        *error = errno == ELOOP || errno == ENOTDIR ? refusal : "cannot open " + directory + ": " + std::strerror(errno);
        return {};
    }
    // Asked of what was opened, so nothing can be swapped in between.
    struct stat status;
    if (fstat(opened.get(), &status) != 0) {
        *error = "cannot inspect " + directory + ": " + std::strerror(errno);
        return {};
    }
    if (status.st_uid != geteuid() || (status.st_mode & 077)) {
        *error = refusal;
        return {};
    }
    return opened;
}

UniqueFd PreparePrivateDirectory(const std::string& directory, std::string* error)
{
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot create " + directory + ": " + std::strerror(errno);
        return {};
    }
    return OpenPrivateDirectory(directory, error);
}

int SendDatagram(int socket, const void* data, size_t size, int descriptor, int flags)
{
    iovec vector{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    for (;;) {
        ssize_t sent = sendmsg(socket, &message, flags | MSG_NOSIGNAL);
        if (sent >= 0)
            return sent == (ssize_t)size ? 0 : EMSGSIZE;
        if (errno != EINTR)
            return errno;
    }
}

ReceivedDatagram ReceiveDatagram(int socket, void* buffer, size_t capacity, int flags)
{
    ReceivedDatagram result;
    iovec vector{buffer, capacity};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kDescriptorRoom)];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    do
        result.size = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
    while (result.size < 0 && errno == EINTR);
    if (result.size < 0) {
        result.error = errno;
        return result;
    }
    result.truncated = message.msg_flags & MSG_TRUNC;
    result.descriptorsLost = message.msg_flags & MSG_CTRUNC;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (result.descriptors++ == 0)
                result.descriptor.reset(descriptor);
            else
                ::close(descriptor);
        }
    }
    return result;
}

bool ReadPeerCredentials(int socket, ucred* credentials)
{
    socklen_t length = sizeof(*credentials);
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, credentials, &length) == 0
        && length == sizeof(*credentials);
}

bool IsTrustedPeer(const ucred& credentials)
{
    return credentials.uid == geteuid() || credentials.uid == 0;
}

} // namespace skervalin::protocol

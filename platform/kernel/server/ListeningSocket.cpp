// SPDX-License-Identifier: GPL-3.0-or-later
#include "ListeningSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace skervalin::server {

using namespace protocol;

namespace {

std::string Reason(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

bool SocketAnswers(const sockaddr_un& address)
{
    UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// A socket file whose daemon is gone is ours to replace; anything else at the
// path is not.
bool ClearPath(const sockaddr_un& address, std::string* error)
{
    struct stat status;
    if (lstat(address.sun_path, &status) != 0) {
        if (errno == ENOENT)
            return true;
        *error = Reason(std::string("cannot inspect ") + address.sun_path, errno);
        return false;
    }
    if (!S_ISSOCK(status.st_mode)) {
        *error = std::string(address.sun_path) + " exists and is not a socket";
        return false;
    }
    if (SocketAnswers(address)) {
        *error = std::string("a platformd already serves on ") + address.sun_path;
        return false;
    }
    if (unlink(address.sun_path) != 0 && errno != ENOENT) {
        *error = Reason(std::string("cannot remove the stale ") + address.sun_path, errno);
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<ListeningSocket> ListeningSocket::Create(const SocketLocation& location,
                                                         std::string* error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (location.path.empty() || location.path.size() >= sizeof(address.sun_path)) {
        *error = "socket path \"" + location.path + "\" is empty or too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, location.path.c_str(), location.path.size() + 1);
    if (!location.privateDirectory.empty() && !PreparePrivateDirectory(location.privateDirectory, error))
        return nullptr;
    if (!ClearPath(address, error))
        return nullptr;

    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        *error = Reason("cannot create a socket", errno);
        return nullptr;
    }
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = Reason("cannot bind " + location.path, errno);
        return nullptr;
    }
    struct stat status;
    if (chmod(location.path.c_str(), 0600) != 0 || lstat(location.path.c_str(), &status) != 0
        || listen(socket.get(), SOMAXCONN) != 0) {
        *error = Reason("cannot listen on " + location.path, errno);
        unlink(location.path.c_str());
        return nullptr;
    }
    return std::unique_ptr<ListeningSocket>(
        new ListeningSocket(std::move(socket), location.path, status.st_ino));
}

ListeningSocket::~ListeningSocket()
{
    // Only our own socket: a newer platformd may have taken the path since.
    struct stat status;
    if (lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_)
        unlink(path_.c_str());
}

} // namespace skervalin::server

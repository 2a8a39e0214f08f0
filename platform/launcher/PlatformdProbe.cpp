// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlatformdProbe.h"

#include "UniqueFd.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstring>

namespace skervalin::launcher {

namespace {

// Short enough that the window opens soon after platformd is up.
constexpr int kPollMilliseconds = 50;

// Seconds on the monotonic clock, so setting the wall clock cannot stretch or cut a wait. Only the
// difference between two readings means anything.
double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

} // namespace

bool PlatformdAnswers(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must stay below that of sun_path, so that the zeroed address still ends the path
    // with a null byte: with Linux's 108 bytes, 107 characters pass and 108 do not.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    protocol::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return socket.get() >= 0
        && connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool WaitUntilPlatformdAnswers(const std::string& socketPath, int milliseconds,
                               const std::function<bool()>& stillStarting)
{
    const double deadline = Now() + milliseconds / 1000.0;
    for (;;) {
        // The probe comes before the deadline check, so even a wait of 0 milliseconds tries once.
        if (PlatformdAnswers(socketPath))
            return true;
        if (!stillStarting() || Now() >= deadline)
            return false;
        const timespec pause{0, kPollMilliseconds * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

} // namespace skervalin::launcher

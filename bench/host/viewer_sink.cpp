// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the viewers of the host benchmark, in a process of its own so
// that their reading is not counted as the host's CPU. Listens on a free
// loopback port, prints it, then reads and drops everything that the
// connections carry until each has closed; prints the byte count at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const int expected = argc > 1 ? std::atoi(argv[1]) : 1;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener, expected) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("viewer_sink");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    std::vector<pollfd> fds {{listener, POLLIN, 0}};
    std::vector<char> buffer(1 << 20);
    unsigned long long received = 0;
    int accepted = 0, open = 0;
    while (accepted < expected || open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (fds[i].fd == listener) {
                const int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0) {
                    fds.push_back({fd, POLLIN, 0});
                    ++accepted;
                    ++open;
                }
                continue;
            }
            const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                received += static_cast<unsigned long long>(n);
            } else {
                close(fds[i].fd);
                fds[i].fd = -fds[i].fd - 1;  // poll skips negative descriptors
                --open;
            }
        }
    }
    std::printf("%llu\n", received);
    return 0;
}

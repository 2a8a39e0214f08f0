// SPDX-License-Identifier: GPL-3.0-or-later
// A user-space process for tests: opens a connection to a service, makes the
// calls it is told to, says "ready" and then waits to be killed, without
// ever closing the connection.
//   iokit_test_client CLASS [SELECTOR[:SCALAR,...]]... [cursor]
// "cursor" registers for cursor events and prints "cursor 1" or "cursor 0";
// each call prints "status 0x...".
#include "SkervalinFrameBuffer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    io_service_t service = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(argv[1]));
    io_connect_t connect = IO_OBJECT_NULL;
    if (!service || IOServiceOpen(service, mach_task_self(), 0, &connect) != kIOReturnSuccess) {
        std::puts("no service");
        return 1;
    }
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "cursor") == 0) {
            bool enabled = SkervalinFramebufferDriverEnableCursorEvents(
                connect, IONotificationPortGetMachPort(port), nullptr, nullptr);
            std::printf("cursor %d\n", enabled);
            continue;
        }
        char* rest = nullptr;
        uint32_t selector = (uint32_t)std::strtoul(argv[i], &rest, 0);
        std::vector<uint64_t> scalars;
        while (rest && *rest && (*rest == ':' || *rest == ','))
            scalars.push_back(std::strtoull(rest + 1, &rest, 0));
        IOReturn status = IOConnectCallScalarMethod(connect, selector, scalars.data(),
                                                    (uint32_t)scalars.size(), nullptr, nullptr);
        std::printf("status 0x%x\n", (unsigned)status);
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;)
        pause();
}

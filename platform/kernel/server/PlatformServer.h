// SPDX-License-Identifier: GPL-3.0-or-later
// platformd's socket server: accepts connections from user space and serves
// each one's requests against the kernel backend, on a thread of its own.
#pragma once

#include "KernelBackend.h"
#include "PlatformSocket.h"

#include <functional>
#include <memory>
#include <string>

namespace skervalin::server {

class DisplayBackend;

class PlatformServer {
public:
    using Log = std::function<void(const std::string& line)>;

    // Listens at `location`. Null, with the reason, when it cannot. Without
    // `displays` the display system's requests are answered unsupported.
    static std::unique_ptr<PlatformServer> Create(KernelBackend& backend,
                                                  const protocol::SocketLocation& location,
                                                  Log log, std::string* error,
                                                  DisplayBackend* displays = nullptr);
    // Stops serving first.
    ~PlatformServer();

    // Serves until stop() on the server thread, the only thread that calls
    // the backend.
    void start();
    // Ends every connection (an open client dies) and waits for the thread.
    void stop();

    const std::string& path() const;

private:
    class Loop;
    explicit PlatformServer(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

} // namespace skervalin::server

// SPDX-License-Identifier: GPL-3.0-or-later
// A private X server for tests and benchmarks: started on a free display
// number, stopped by its pid when the object goes (also when a test fails),
// and killed with the test process if that dies first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class XvfbServer {
public:
    // nullptr on failure, with the reason in `error`.
    static std::unique_ptr<XvfbServer> Start(int width, int height, int depth, std::string& error);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"
    pid_t pid() const { return pid_; }

    // Stops the server now; the destructor then has nothing to do.
    void stop();

private:
    XvfbServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}

    pid_t pid_;
    std::string display_;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// A real Xorg with the dummy video driver, standing in for a user's desktop:
// DUMMY0 lit at 1920 x 1080 as the user's monitor, DUMMY1 to DUMMY15 spare
// outputs that RandR can light. The server itself runs without root (as
// nobody when we are root), on a free display number, with its log and
// configuration in a directory of its own; stopped by its pid when the
// object goes, also when a test fails, and killed with the test process if
// that dies first. A window manager (openbox) can be started on it.
#pragma once

#include "XServerProcess.h"

#include <memory>
#include <string>
#include <vector>

class XorgDummyServer {
public:
    // nullptr with the reason (and the end of the server's log) on failure.
    static std::unique_ptr<XorgDummyServer> Start(std::string& error);
    ~XorgDummyServer();
    XorgDummyServer(const XorgDummyServer&) = delete;
    XorgDummyServer& operator=(const XorgDummyServer&) = delete;

    const std::string& display() const { return server_.display; }  // ":N"
    pid_t pid() const { return server_.pid; }

    // Starts a window manager (openbox unless `argv` names another, such as
    // GNOME's mutter) in a process group of its own and waits until it
    // manages the screen; false with the reason. A window manager already
    // running is replaced only if the new one asks to (--replace).
    bool startWindowManager(std::string& error, const std::vector<std::string>& argv = {"openbox", "--sm-disable"});

    // Stops the window manager and the server now.
    void stop();

private:
    explicit XorgDummyServer(std::string directory) : directory_(std::move(directory)) {}

    std::string directory_;
    XServerProcess server_;
    std::vector<XServerProcess> windowManagers_;  // each the leader of its process group
};

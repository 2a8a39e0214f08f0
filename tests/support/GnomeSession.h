// SPDX-License-Identifier: GPL-3.0-or-later
// A headless GNOME session of the test's own: a private session bus,
// PipeWire, WirePlumber and mutter with one 1920 x 1080 virtual monitor (the
// user's own), in a fresh 0700 XDG_RUNTIME_DIR. While it lives, this process
// has DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR pointing at it, so code
// under test finds it as it finds a user's session. Everything it started is
// stopped by pid when it goes, also when a test fails, and dies with the test
// process if that is killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class GnomeSession {
public:
    // nullptr with the reason (and the failing program's log) on failure.
    static std::unique_ptr<GnomeSession> Start(std::string& error);
    ~GnomeSession();
    GnomeSession(const GnomeSession&) = delete;
    GnomeSession& operator=(const GnomeSession&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    // The environment a client of this session runs with ("NAME=value").
    std::vector<std::string> clientEnvironment() const;

    // "dbus", "pipewire", "wireplumber", "mutter"; 0 once stopped.
    pid_t pid(const std::string& program) const;
    // Stops one program now (SIGTERM, then SIGKILL), as when it crashes
    // (`signal` SIGKILL) or is shut down.
    void stop(const std::string& program, int signal);
    // Starts a stopped program again as it was started, on the same bus; for
    // mutter, waits until it answers there. False with the reason.
    bool restart(const std::string& program, std::string& error);
    // What a program wrote so far, for a failing test's message.
    std::string log(const std::string& program) const;

    // Runs `argv` in the session's environment; its pid (stop it with Reap-
    // able kill) or -1. Output goes to `logName`.log in the runtime dir.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName) const;

private:
    GnomeSession() = default;
    bool launch(const std::string& name, const std::vector<std::string>& argv, std::string& error);
    bool waitForBusAddress(int fd, std::string& error);
    bool waitForMutter(std::string& error);

    std::string runtimeDir_;
    std::string busAddress_;
    std::string waylandDisplay_;
    std::vector<std::string> order_;  // started, in order
    std::map<std::string, pid_t> pids_;
    std::map<std::string, std::vector<std::string>> argvs_;
    std::map<std::string, std::string> savedEnvironment_;
};

// Stops a child by pid: SIGTERM (or `signal`), then SIGKILL after a while.
void StopChild(pid_t pid, int signal);

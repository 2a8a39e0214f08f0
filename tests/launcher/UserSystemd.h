// SPDX-License-Identifier: GPL-3.0-or-later
// systemd's real user manager for a test, with the session bus its
// dbus.socket makes in the runtime folder: what a desktop login has. It runs
// in a mount namespace of its own (user-systemd), so it needs root; the
// machine's own manager, if any, is not touched. It and everything it
// started are stopped by pid when the object goes.
#pragma once

#include "ChildProgram.h"

#include <memory>
#include <string>
#include <vector>

class UserSystemd {
public:
    // `runtime`: its XDG_RUNTIME_DIR (a 0700 folder); `units`: a folder of
    // unit files it loads before the machine's. Null with the reason when
    // it cannot run here.
    static std::unique_ptr<UserSystemd> Start(const std::string& runtime, const std::string& units,
                                              const std::string& outputPrefix, std::string& error);
    // SIGTERM (the manager stops its units and exits), SIGKILL after a
    // while; then whatever is left in its cgroups, which go too.
    ~UserSystemd();
    UserSystemd(const UserSystemd&) = delete;
    UserSystemd& operator=(const UserSystemd&) = delete;

    // The session bus, unix:path=RUNTIME/bus.
    const std::string& busAddress() const { return bus_; }
    ChildProgram& program() { return *program_; }

private:
    UserSystemd() = default;

    std::unique_ptr<ChildProgram> program_;
    std::vector<std::string> cgroups_;
    std::string bus_;
};

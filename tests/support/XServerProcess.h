// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and stopping an X server of a test's own: it picks a free display
// number and says so on a pipe (-displayfd), is killed with the test process
// if that dies first, and is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct XServerProcess {
    pid_t pid = 0;
    std::string display;  // ":N"
};

// Runs `argv` (the server and its arguments, without -displayfd, which is
// added at the end) with standard output and error to `log` (/dev/null when
// empty), as user `runAs` when given (we must be root then). It gets none of
// our other file descriptors, so a server left behind holds no pipe or lock
// of the test's. False with the reason when it did not come up within 20 s.
bool StartXServer(const std::vector<std::string>& argv, const std::string& log, XServerProcess& server,
                  std::string& error, std::optional<uid_t> runAs = std::nullopt);

// SIGTERM, then SIGKILL if it does not end within 5 s; waits for it. Sets pid to 0.
void StopXServer(XServerProcess& server);

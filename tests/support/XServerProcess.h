// Starting and stopping an X server of a test's own: it picks a free display
// number and says so on a pipe (-displayfd), is killed with the test process
// if that dies first, and is stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct XServerProcess {
    pid_t pid = 0;
    std::string display;  // ":N"
};

// Runs `argv` (the server and its arguments, or a wrapper that runs it, without
// -displayfd, which is added at the end) with standard output and error to `log` (/dev/null when empty).
// False with the reason when it did not come up within 20 s.
bool StartXServer(const std::vector<std::string>& argv, const std::string& log, XServerProcess& server,
                  std::string& error);

// SIGTERM, then SIGKILL if it does not end within 5 s; waits for it. Sets pid to 0.
void StopXServer(XServerProcess& server);

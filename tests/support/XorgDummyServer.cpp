// SPDX-License-Identifier: GPL-3.0-or-later
#include "XorgDummyServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef SKERVALIN_XORG_DUMMY_CONF
#error "the build names the configuration file"
#endif

namespace {

// The unprivileged user the server runs as when we are root.
constexpr uid_t kNobody = 65534;

// Keeps the last 2000 bytes, so a 2500-byte log loses its first 500. A file that cannot be opened
// gives "", so Start can append the result to its error without checking.
std::string Tail(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// The name the window manager gives its _NET_SUPPORTING_WM_CHECK window; "" for none.
std::string WindowManagerName(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return {};
    // Xlib hands back format 32 items as longs, 8 bytes each on 64-bit Linux, so the size is
    // counted in sizeof(long) and not in 4 bytes. A property that is missing or of another type
    // has a count of 0 and gives "".
    const auto property = [display](Window window, const char* atom, Atom type, long length) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display, window, XInternAtom(display, atom, False), 0, length, False, type, &actual,
                               &format, &count, &after, &data)
                == Success
            && data && count > 0)
            value.assign(reinterpret_cast<const char*>(data), format == 32 ? sizeof(long) * count : count);
        if (data)
            XFree(data);
        return value;
    };
    // A window that is gone by the time we ask is no manager.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::string manager;
    const std::string check = property(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    if (check.size() == sizeof(long)) {
        Window window = 0;
        std::memcpy(&window, check.data(), sizeof(long));
        manager = property(window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), 256);
    }
    XCloseDisplay(display);
    return manager;
}

} // namespace

std::unique_ptr<XorgDummyServer> XorgDummyServer::Start(std::string& error)
{
    std::string pattern = std::filesystem::temp_directory_path() / "skervalin-xorg-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = "mkdtemp failed";
        return nullptr;
    }
    // From here the object owns the directory, so each early return below removes it through the
    // destructor.
    std::unique_ptr<XorgDummyServer> xorg(new XorgDummyServer(pattern));
    const std::string config = xorg->directory_ + "/xorg.conf";
    const std::string log = xorg->directory_ + "/Xorg.log";
    std::error_code failed;
    std::filesystem::copy_file(SKERVALIN_XORG_DUMMY_CONF, config, failed);
    if (failed) {
        error = "cannot copy the Xorg configuration: " + failed.message();
        return nullptr;
    }
    std::optional<uid_t> user;
    if (geteuid() == 0) {
        // The server needs no privileges with the dummy driver; it writes its log in its directory.
        if (chown(xorg->directory_.c_str(), kNobody, kNobody) != 0 || chmod(config.c_str(), 0644) != 0) {
            error = "cannot hand the directory to the server's user";
            return nullptr;
        }
        user = kNobody;
    }
    // WindowManagerName connects and disconnects repeatedly; without -noreset the server would
    // reset whenever its last client leaves.
    const std::vector<std::string> argv = {"/usr/lib/xorg/Xorg", "-config", config, "-noreset", "-nolisten",
                                           "tcp", "-logfile", log};
    if (!StartXServer(argv, xorg->directory_ + "/output.log", xorg->server_, error, user)) {
        // Both logs are read while xorg still exists, since its destructor deletes them on return.
        error += "; its log ends: " + Tail(log) + Tail(xorg->directory_ + "/output.log");
        return nullptr;
    }
    return xorg;
}

// Forks and execs the manager, then polls the name on the screen until it is non-empty and differs
// from the one read before the fork. A manager that replaces another therefore needs a different
// name to be noticed. A failed exec is not reported by itself; it ends in the 20 s timeout.
bool XorgDummyServer::startWindowManager(std::string& error, const std::vector<std::string>& argv)
{
    const std::string before = WindowManagerName(server_.display);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // A group of its own: a manager that brings its own session bus is stopped with it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no signal would ever come; a changed
        // parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        setenv("DISPLAY", server_.display.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(pid, pid);
    // Recorded before the wait, so stop() also ends a manager that timed out.
    windowManagers_.push_back({pid, server_.display});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::string now = WindowManagerName(server_.display);
        if (!now.empty() && now != before)
            return true;
        if (std::chrono::steady_clock::now() > deadline) {
            error = argv[0] + " did not take the screen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ends the newest manager first and the server last, so the managers go while their display still
// exists. A second call finds an empty list and a server pid of 0 and does nothing, which lets the
// destructor follow an explicit stop().
void XorgDummyServer::stop()
{
    for (auto it = windowManagers_.rbegin(); it != windowManagers_.rend(); ++it) {
        // Copied first because StopXServer sets the pid to 0, and the group is still needed after
        // it.
        const pid_t group = it->pid;
        StopXServer(*it);
        // What it started (a bus of its own) goes with it.
        if (group > 0)
            kill(-group, SIGKILL);
    }
    windowManagers_.clear();
    StopXServer(server_);
}

XorgDummyServer::~XorgDummyServer()
{
    // The server must have ended before the directory it logs to is removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

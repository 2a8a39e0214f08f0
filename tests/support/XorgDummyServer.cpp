#include "XorgDummyServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

std::string Tail(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

bool HasWindowManager(const std::string& name)
{
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                   &count, &after, &data) == Success
                && count == 1;
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return found;
}

} // namespace

std::unique_ptr<XorgDummyServer> XorgDummyServer::Start(std::string& error)
{
    std::string pattern = std::filesystem::temp_directory_path() / "skervalin-xorg-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error = "mkdtemp failed";
        return nullptr;
    }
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
    const std::vector<std::string> argv = {"/usr/lib/xorg/Xorg", "-config", config, "-noreset", "-nolisten",
                                           "tcp", "-logfile", log};
    if (!StartXServer(argv, xorg->directory_ + "/output.log", xorg->server_, error, user)) {
        error += "; its log ends: " + Tail(log) + Tail(xorg->directory_ + "/output.log");
        return nullptr;
    }
    return xorg;
}

bool XorgDummyServer::startWindowManager(std::string& error)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        setenv("DISPLAY", server_.display.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    windowManager_ = {pid, server_.display};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!HasWindowManager(server_.display)) {
        if (std::chrono::steady_clock::now() > deadline) {
            error = "openbox did not take the screen";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void XorgDummyServer::stop()
{
    StopXServer(windowManager_);
    StopXServer(server_);
}

XorgDummyServer::~XorgDummyServer()
{
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

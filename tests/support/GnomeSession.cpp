// SPDX-License-Identifier: GPL-3.0-or-later
#include "GnomeSession.h"
#include "ReapChild.h"

#include "DBusConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Variables this process takes from the session while it lives.
const char* const kSessionVariables[] = {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_RUNTIME_DIR",
                                         "WAYLAND_DISPLAY"};


// A bus for this session alone: no activatable services, so nothing starts
// behind our back that we would not stop by pid.
std::string BusConfiguration(const std::string& socket)
{
    // The policy lets each client own any name, send to any destination and eavesdrop, so programs
    // need no policy files of their own. The socket path goes into the XML unescaped, so it must
    // hold no markup characters.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" + socket + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

std::string Tail(const std::string& path)
{
    // A missing or unreadable file gives an empty string, so this can go straight into an error
    // message. Of a longer log only the last 3000 bytes are kept: with 5000 bytes, substr starts
    // at 2000.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
}

} // namespace

void StopChild(pid_t pid, int signal)
{
    // To kill(), 0 means the caller's own process group and -1 means each process it may signal.
    // The guard therefore covers both a program that is already stopped and a failed fork.
    if (pid <= 0)
        return;
    kill(pid, signal);
    // The child gets five seconds to exit on the given signal. SIGKILL cannot be caught, so the
    // second wait is there to collect the exit status.
    if (!ReapChild(pid, 5s)) {
        kill(pid, SIGKILL);
        ReapChild(pid, 5s);
    }
}

std::unique_ptr<GnomeSession> GnomeSession::Start(std::string& error)
{
    // From here on, each early return destroys the session, and its destructor undoes whatever has
    // been set up so far.
    std::unique_ptr<GnomeSession> session(new GnomeSession);
    // mkdtemp makes it 0700.
    std::string pattern = (std::filesystem::temp_directory_path() / "skervalin-gnome-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern's own buffer and returns a pointer to it,
    // so dir is valid only as long as pattern.
    char* dir = mkdtemp(pattern.data());
    if (!dir) {
        error = std::string("mkdtemp: ") + std::strerror(errno);
        return nullptr;
    }
    session->runtimeDir_ = dir;
    session->waylandDisplay_ = "skervalin-wayland";
    std::filesystem::create_directories(session->runtimeDir_ + "/config");
    // The old values must be saved before the first setenv below. A value from getenv cannot
    // contain a NUL, so a string of one NUL can mark "was unset" and stay distinct from "set but
    // empty".
    for (const char* name : kSessionVariables)
        if (const char* value = std::getenv(name))
            session->savedEnvironment_[name] = value;
        else
            session->savedEnvironment_[name] = std::string(1, '\0');  // unset before
    // This has to precede the first fork, because the bus inherits this environment and later
    // programs get a copy made from it.
    setenv("XDG_RUNTIME_DIR", dir, 1);
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    unsetenv("WAYLAND_DISPLAY");

    const std::string conf = session->runtimeDir_ + "/bus.conf";
    std::ofstream(conf) << BusConfiguration(session->runtimeDir_ + "/bus");
    int address[2];
    // Close-on-exec keeps both pipe ends from leaking into the programs started here.
    if (pipe2(address, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // dup2 in the child drops close-on-exec for fd 3.
    const pid_t parent = getpid();
    const pid_t bus = fork();
    if (bus == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never arrive. A
        // changed parent pid reveals that case.
        if (getppid() != parent)
            _exit(127);
        dup2(address[1], 3);
        const int log = open((session->runtimeDir_ + "/dbus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork", "--print-address=3",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end closed, read() reports end of file when the daemon
    // exits without printing an address.
    close(address[1]);
    if (bus < 0) {
        close(address[0]);
        error = std::string("fork: ") + std::strerror(errno);
        return nullptr;
    }
    // Registered before waiting for its address, so that a daemon that fails to answer is still
    // stopped by the destructor.
    session->order_.push_back("dbus");
    session->pids_["dbus"] = bus;
    const bool haveBus = session->waitForBusAddress(address[0], error);
    close(address[0]);
    if (!haveBus)
        return nullptr;
    // Must be set before the first launch(), since spawn() copies this process's environment for
    // each program.
    setenv("DBUS_SESSION_BUS_ADDRESS", session->busAddress_.c_str(), 1);

    if (!session->launch("pipewire", {"pipewire"}, error))
        return nullptr;
    // WirePlumber links our stream to the compositor's node; it needs PipeWire's socket.
    const auto socketDeadline = std::chrono::steady_clock::now() + 10s;
    // A successful launch() only proves that the fork worked, so the socket's appearance in the
    // runtime directory is what shows that PipeWire is up.
    while (!std::filesystem::exists(session->runtimeDir_ + "/pipewire-0")) {
        if (std::chrono::steady_clock::now() > socketDeadline) {
            error = "PipeWire did not start: " + session->log("pipewire");
            return nullptr;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (!session->launch("wireplumber", {"wireplumber"}, error))
        return nullptr;
    if (!session->launch("mutter",
                         {"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1920x1080",
                          "--wayland-display=" + session->waylandDisplay_},
                         error))
        return nullptr;
    if (!session->waitForMutter(error))
        return nullptr;
    return session;
}

bool GnomeSession::waitForBusAddress(int fd, std::string& error)
{
    std::string line;
    pollfd wait{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The address may arrive in pieces, so reading goes on until a newline ends it. Each poll gets
    // only what is left of the ten seconds: after 3 s it may wait 7000 ms at most. A timeout, an
    // error or end of file leaves the line unfinished, which is reported below.
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        char buffer[256];
        ssize_t n = 0;
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0
            || (n = read(fd, buffer, sizeof buffer)) <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    if (line.empty() || line.back() != '\n') {
        error = "dbus-daemon did not start: " + log("dbus");
        return false;
    }
    line.pop_back();
    busAddress_ = line;
    return true;
}

std::vector<std::string> GnomeSession::clientEnvironment() const
{
    std::vector<std::string> environment;
    // rfind(prefix, 0) == 0 tests for a prefix only. "DISPLAY=" therefore does not match
    // "WAYLAND_DISPLAY=:0", which needs its own test.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // A desktop the test process may sit in is not this session's.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0
            || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("GSETTINGS_BACKEND=", 0) == 0)
            continue;
        environment.push_back(entry);
    }
    environment.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
    // The user's own settings stay untouched.
    environment.push_back("XDG_CONFIG_HOME=" + runtimeDir_ + "/config");
    // The memory backend keeps GSettings changes inside the process that makes them, so nothing is
    // written to disk.
    environment.push_back("GSETTINGS_BACKEND=memory");
    environment.push_back("GDK_BACKEND=wayland");
    return environment;
}

pid_t GnomeSession::spawn(const std::vector<std::string>& argv, const std::string& logName) const
{
    // Built before the fork, in the parent. The child works on its own copy of these strings.
    std::vector<std::string> environment = clientEnvironment();
    const std::string logPath = runtimeDir_ + "/" + logName + ".log";
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent leaves here with the child's pid, or with -1 and errno set if fork failed.
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    // O_TRUNC means that a program started again under the same log name begins with an empty log;
    // read the earlier output before restarting.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // Both arrays hold pointers into argv and environment, so those strings must stay unchanged
    // until exec. Each array ends with a null pointer, as exec requires.
    std::vector<char*> args, env;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // The program is looked up in the PATH of this process. If exec fails, the child exits with
    // 127, which the caller of spawn() sees only by waiting for it.
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

bool GnomeSession::launch(const std::string& name, const std::vector<std::string>& argv, std::string& error)
{
    const pid_t pid = spawn(argv, name);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    // A restarted program keeps its first place in order_, so no name is listed twice and the
    // shutdown order stays the same.
    if (!pids_.count(name))
        order_.push_back(name);
    pids_[name] = pid;
    argvs_[name] = argv;
    return true;
}

bool GnomeSession::restart(const std::string& program, std::string& error)
{
    auto argv = argvs_.find(program);
    // The bus is not started through launch() and has no stored arguments, so "dbus" is refused
    // here. A program that exited by itself can still have a positive pid in the map; call stop()
    // first to reap it.
    if (argv == argvs_.end() || pid(program) > 0) {
        error = program + " is not a stopped program of the session";
        return false;
    }
    if (!launch(program, argv->second, error))
        return false;
    return program != "mutter" || waitForMutter(error);
}

bool GnomeSession::waitForMutter(std::string& error)
{
    std::string reason;
    auto bus = DBusConnection::OpenSession(reason);
    if (!bus) {
        error = reason;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The bus activates nothing, so the ping can succeed only once mutter has claimed this
        // name. Until then the call fails and the loop tries again.
        if (bus->call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.freedesktop.DBus.Peer",
                      "Ping", nullptr, nullptr, reason, 1s))
            return true;
        int status = 0;
        // A mutter that has exited ends the wait early. This waitpid also reaps it, so the pid is
        // cleared at once; the number may be reused, and stop() must not signal it.
        if (waitpid(pids_["mutter"], &status, WNOHANG) == pids_["mutter"]) {
            pids_["mutter"] = 0;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    error = "mutter did not answer on its screen-cast interface (" + reason + "): " + log("mutter");
    return false;
}

pid_t GnomeSession::pid(const std::string& program) const
{
    auto it = pids_.find(program);
    return it == pids_.end() ? 0 : it->second;
}

void GnomeSession::stop(const std::string& program, int signal)
{
    auto it = pids_.find(program);
    if (it == pids_.end() || it->second <= 0)
        return;
    StopChild(it->second, signal);
    // The name stays in the map with pid 0, which makes a second stop() do nothing and allows
    // restart().
    it->second = 0;
}

std::string GnomeSession::log(const std::string& program) const
{
    // Works for any log name given to spawn(), not only for the session's own programs.
    return Tail(runtimeDir_ + "/" + program + ".log");
}

GnomeSession::~GnomeSession()
{
    // Reverse start order: mutter, WirePlumber, PipeWire, then the bus, so each goes before what
    // it depends on.
    for (auto it = order_.rbegin(); it != order_.rend(); ++it)
        stop(*it, SIGTERM);
    for (const auto& [name, value] : savedEnvironment_)
        if (value.size() == 1 && value[0] == '\0')
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    // Removed last, because the programs keep their sockets and logs here. The error_code overload
    // reports failures without throwing a filesystem error out of the destructor.
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Backend: platformd as the host's own child, for sessions without a user
// service manager (or a program not installed with its service).
#include "PlatformLauncher.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace skervalin::launcher {

namespace {

// platformd gives the desktop back on SIGTERM; this is how long that may take.
constexpr int kStopMilliseconds = 5000;

class ChildLauncher final : public PlatformLauncher {
public:
    explicit ChildLauncher(const LaunchPlan& plan) : plan_(plan) {}

    ~ChildLauncher() override
    {
        if (pid_ <= 0 || ended())
            return;
        kill(pid_, SIGTERM);
        for (int waited = 0; waited < kStopMilliseconds && !ended(); waited += 20) {
            const timespec pause{0, 20 * 1000000L};
            nanosleep(&pause, nullptr);
        }
        if (!ended()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string description() const override
    {
        return pid_ > 0 ? "a child of the host (pid " + std::to_string(pid_) + ")" : "a child of the host";
    }

    bool start(std::string& error) override
    {
        // Everything the child needs is made before the fork: after it, in a
        // process with threads, only async-signal-safe calls are allowed.
        std::string program = plan_.platformd.string();
        if (access(program.c_str(), X_OK) != 0) {
            error = program + ": " + std::strerror(errno);
            return false;
        }
        std::vector<std::string> environment = ChildEnvironment();
        std::vector<char*> argv{program.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        sigset_t none;
        sigemptyset(&none);

        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            error = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        if (pid_ == 0) {
            // A host that dies without quitting still takes platformd along.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return true;
    }

    bool starting() override { return !ended(); }

private:
    // Ours, with the plan's settings in place of the session's own.
    std::vector<std::string> ChildEnvironment() const
    {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            if (equals)
                merged[std::string(*entry, equals - *entry)] = equals + 1;
        }
        for (const Setting& setting : plan_.settings) {
            if (setting.value)
                merged[setting.name] = *setting.value;
            else
                merged.erase(setting.name);
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : merged)
            entries.push_back(name + "=" + value);
        return entries;
    }

    bool ended()
    {
        if (ended_)
            return true;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        ended_ = done == pid_ || (done < 0 && errno == ECHILD);
        return ended_;
    }

    LaunchPlan plan_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace

std::unique_ptr<PlatformLauncher> CreateChildLauncher(const LaunchPlan& plan)
{
    return std::make_unique<ChildLauncher>(plan);
}

} // namespace skervalin::launcher

// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserSystemd.h"

#include "qt_test_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kManager = "/usr/lib/systemd/systemd";

// Where user-systemd puts itself: the same roots it picks.
std::vector<std::string> CgroupsNamed(const std::string& name)
{
    std::vector<std::string> roots;
    if (fs::exists("/sys/fs/cgroup/cgroup.controllers"))
        roots = {"/sys/fs/cgroup"};
    else
        for (const char* root : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd"})
            if (fs::is_directory(root))
                roots.push_back(root);
    for (std::string& root : roots)
        root += "/" + name;
    return roots;
}

// Every process in `cgroup` and the cgroups below it.
std::vector<pid_t> Members(const fs::path& cgroup)
{
    std::vector<pid_t> pids;
    std::error_code error;
    std::vector<fs::path> folders{cgroup};
    for (fs::recursive_directory_iterator it(cgroup, error), end; !error && it != end; it.increment(error))
        if (it->is_directory())
            folders.push_back(it->path());
    for (const fs::path& folder : folders) {
        std::ifstream procs(folder / "cgroup.procs");
        for (pid_t pid; procs >> pid;)
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

std::unique_ptr<UserSystemd> UserSystemd::Start(const std::string& runtime, const std::string& units,
                                                const std::string& outputPrefix, std::string& error)
{
    if (geteuid() != 0) {
        error = "not root: a user manager of the test's own needs a mount namespace and cgroups";
        return nullptr;
    }
    if (access(kManager, X_OK) != 0) {
        error = std::string("no ") + kManager + " (scripts/packages.txt installs systemd)";
        return nullptr;
    }
    // Nothing of the machine's: the manager's first target wants only the bus.
    std::ofstream(units + "/skervalin-test.target") << "[Unit]\nDescription=A test's user session\nWants=dbus.socket\n";

    static std::atomic<int> started{0};
    const std::string name = "skervalin-test-" + std::to_string(getpid()) + "-" + std::to_string(started++);
    std::unique_ptr<UserSystemd> manager(new UserSystemd);
    manager->cgroups_ = CgroupsNamed(name);
    manager->bus_ = "unix:path=" + runtime + "/bus";
    manager->program_ = std::make_unique<ChildProgram>(
        "/usr/bin/unshare", std::vector<std::string>{"--mount", SKERVALIN_USER_SYSTEMD, runtime, units, name},
        std::map<std::string, std::string>{}, outputPrefix);
    // Its dbus.socket listening is the sign that it runs.
    if (!WaitUntil([&] { return fs::exists(runtime + "/bus") || !manager->program_->running(); }, 20000)
        || !manager->program_->running()) {
        error = "the user manager did not start (" + manager->program_->ending() + "): " + manager->program_->errors();
        return nullptr;
    }
    return manager;
}

UserSystemd::~UserSystemd()
{
    program_->stop(10000);
    for (const std::string& cgroup : cgroups_) {
        if (!fs::exists(cgroup))
            continue;
        for (int round = 0; round < 100 && !Members(cgroup).empty(); ++round) {
            for (pid_t pid : Members(cgroup))
                kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Innermost first: a cgroup goes only once it has none below it.
        std::vector<fs::path> folders;
        std::error_code error;
        for (fs::recursive_directory_iterator it(cgroup, error), end; !error && it != end; it.increment(error))
            if (it->is_directory())
                folders.push_back(it->path());
        std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            return a.string().size() > b.string().size();
        });
        folders.push_back(cgroup);
        for (const fs::path& folder : folders)
            rmdir(folder.c_str());
    }
}

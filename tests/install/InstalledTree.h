// SPDX-License-Identifier: GPL-3.0-or-later
// An installed tree for the tests: installed by `cmake --install` into a
// DESTDIR of its own (removed again), or the one SKERVALIN_INSTALLED_PREFIX
// names (the package's /usr), left as it is.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class InstalledTree {
public:
    InstalledTree();
    ~InstalledTree();
    InstalledTree(const InstalledTree&) = delete;
    InstalledTree& operator=(const InstalledTree&) = delete;

    // Empty when the install failed; `error` says why.
    const std::filesystem::path& prefix() const { return prefix_; }
    const std::string& error() const { return error_; }
    // What the tree's files name as their prefix (/usr for a DESTDIR install).
    const std::filesystem::path& installedPrefix() const { return installedPrefix_; }
    std::filesystem::path file(const std::string& relative) const { return prefix_ / relative; }

private:
    std::filesystem::path stage_;  // the DESTDIR, when ours
    std::filesystem::path prefix_;
    std::filesystem::path installedPrefix_;
    std::string error_;
};

// Runs `program` with `arguments`, returning its exit status and its output
// and errors together.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {});

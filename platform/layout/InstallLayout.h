// SPDX-License-Identifier: GPL-3.0-or-later
// Where the programs find each other and the driver bundle. An installed
// program knows the folder it was installed into relative to the prefix, so
// it finds the prefix from its own path; a program in a build tree finds its
// neighbours in that tree (build/bin, build/Extensions).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace skervalin::layout {

// The folder the running program lies in, symbolic links resolved.
std::filesystem::path ProgramDirectory();

// The prefix under which `programDirectory` is `installedDirectory` (for
// example /usr for /usr/libexec/skervalin and "libexec/skervalin"); none when
// the program does not sit where it would be installed.
std::optional<std::filesystem::path> InstalledPrefix(const std::filesystem::path& programDirectory,
                                                     std::string_view installedDirectory);

// platformd's extensions folder, for platformd in `programDirectory`:
// PREFIX/share/skervalin/Extensions installed, build/Extensions in a build tree.
std::filesystem::path ExtensionsDirectory(const std::filesystem::path& programDirectory);

// The installed platformd, PREFIX/libexec/skervalin/platformd, for a host
// installed in `programDirectory`; none when the host is not installed (or
// its platformd is missing).
std::optional<std::filesystem::path> InstalledPlatformd(const std::filesystem::path& programDirectory);

// The platformd program for a host in `programDirectory`: the installed
// one, else the one beside the host in a build tree.
std::filesystem::path PlatformdProgram(const std::filesystem::path& programDirectory);

// The user guide (an HTML page) for a program in `programDirectory`:
// PREFIX/share/doc/skervalin/guide.html installed, build/doc/guide.html in a
// build tree; none when it is missing.
std::optional<std::filesystem::path> GuideFile(const std::filesystem::path& programDirectory);

} // namespace skervalin::layout

// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstallLayout.h"

#include <system_error>
#include <vector>

namespace skervalin::layout {

namespace {

// Derives the places of installed files from the folder a program runs in, by matching the end of
// that folder's path against install folders fixed at build time. InstalledPrefix does the
// matching on the parts that Folders splits off, and what remains in front is the prefix, to which
// the other functions append the folder they look for. ExtensionsDirectory and PlatformdProgram
// fall back to a place relative to the program's folder when nothing installed is found. No state
// is kept between calls.
std::vector<std::filesystem::path> Folders(const std::filesystem::path& path)
{
    std::vector<std::filesystem::path> folders;
    // A trailing slash leaves an empty last part; dropping it makes "bin/" and "bin" compare
    // equal.
    for (const auto& part : path.lexically_normal().relative_path())
        if (!part.empty())
            folders.push_back(part);
    return folders;
}

} // namespace

std::filesystem::path ProgramDirectory()
{
    std::error_code ignored;
    // If the link cannot be read the result is an empty path, which InstalledPrefix turns down as
    // not absolute.
    return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
}

std::optional<std::filesystem::path> InstalledPrefix(const std::filesystem::path& programDirectory,
                                                     std::string_view installedDirectory)
{
    const std::filesystem::path tailPath(installedDirectory);
    if (tailPath.is_absolute() || !programDirectory.is_absolute())
        return std::nullopt;
    // Compared folder by folder, so "xbin" is not "bin".
    const std::vector<std::filesystem::path> folders = Folders(programDirectory);
    const std::vector<std::filesystem::path> tail = Folders(tailPath);
    if (tail.empty() || tail.size() > folders.size())
        return std::nullopt;
    // For /opt/app/libexec/skervalin and "libexec/skervalin", 4 - 2 = 2 folders are kept, the last
    // two are compared, and the prefix becomes /opt/app.
    const size_t kept = folders.size() - tail.size();
    for (size_t i = 0; i < tail.size(); ++i)
        if (folders[kept + i] != tail[i])
            return std::nullopt;
    std::filesystem::path prefix = programDirectory.root_path();
    for (size_t i = 0; i < kept; ++i)
        prefix /= folders[i];
    return prefix;
}

std::filesystem::path ExtensionsDirectory(const std::filesystem::path& programDirectory)
{
    if (auto prefix = InstalledPrefix(programDirectory, SKERVALIN_INSTALL_HELPERDIR))
        return *prefix / SKERVALIN_INSTALL_EXTENSIONSDIR;
    return programDirectory.parent_path() / "Extensions";
}

std::optional<std::filesystem::path> InstalledPlatformd(const std::filesystem::path& programDirectory)
{
    // A build tree's programs sit in a "bin" folder too, with platformd
    // beside the host instead of in the helpers' folder.
    auto prefix = InstalledPrefix(programDirectory, SKERVALIN_INSTALL_BINDIR);
    if (!prefix)
        return std::nullopt;
    std::filesystem::path installed = *prefix / SKERVALIN_INSTALL_HELPERDIR / "platformd";
    std::error_code ignored;
    if (!std::filesystem::exists(installed, ignored))
        return std::nullopt;
    return installed;
}

std::filesystem::path PlatformdProgram(const std::filesystem::path& programDirectory)
{
    // The fallback is not checked for existence, so a caller can get a path with no program behind
    // it.
    return InstalledPlatformd(programDirectory).value_or(programDirectory / "platformd");
}

std::optional<std::filesystem::path> GuideFile(const std::filesystem::path& programDirectory)
{
    auto prefix = InstalledPrefix(programDirectory, SKERVALIN_INSTALL_BINDIR);
    std::filesystem::path guide = prefix ? *prefix / SKERVALIN_INSTALL_DOCDIR / "guide.html"
                                         : programDirectory.parent_path() / "doc" / "guide.html";
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(guide, ignored))
        return std::nullopt;
    return guide;
}

} // namespace skervalin::layout

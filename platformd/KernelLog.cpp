// SPDX-License-Identifier: GPL-3.0-or-later
#include "KernelLog.h"

#include "PlatformSocket.h"

#include <IOKit/IOLib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The log of this process; set before any other thread runs.
KernelLog* gLog = nullptr;

} // namespace

KernelLog::KernelLog(const std::string& socketPath)
{
    const size_t slash = socketPath.rfind('/');
    // With no slash the folder is the current one, and with only a leading slash it is the root;
    // "/run/x/platformd.sock" gives "/run/x" here and "platformd.log" below.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
    if (name.ends_with(".sock"))
        name.resize(name.size() - 5);
    name += ".log";

    std::string error;
    skervalin::protocol::UniqueFd folder = skervalin::protocol::OpenPrivateDirectory(directory, &error);
    // Opening relative to the checked descriptor keeps the file in the very folder that was
    // checked, even if the path is renamed meanwhile. O_NOFOLLOW refuses a symbolic link under the
    // log's name, and O_APPEND keeps the lines of earlier runs.
    if (folder)
        file_.reset(openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (folder && !file_)
        error = "cannot open " + directory + "/" + name + ": " + std::strerror(errno);
    if (!file_)
        std::fprintf(stderr, "platformd: keeping no log file: %s\n", error.c_str());
    gLog = this;
    IOLogSetSink(&KernelLog::write, this);
}

KernelLog::~KernelLog()
{
    // The sink goes first: file_ closes only after this body, and no IOLog line may reach a
    // destroyed object.
    IOLogSetSink(nullptr, nullptr);
    gLog = nullptr;
}

void KernelLog::write(const char* text, void* context)
{
    auto* log = static_cast<KernelLog*>(context);
    if (log->file_) {
        (void)!::write(log->file_.get(), text, std::strlen(text));
        return;
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void PlatformdLog(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The measuring pass uses up its argument list, so the formatting pass needs a copy of its
    // own.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The extra byte holds the terminator; the write to the file sends only `length` bytes and
    // leaves it out.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    std::fputs(text.data(), stderr);
    std::fflush(stderr);
    if (gLog && gLog->file_)
        (void)!::write(gLog->file_.get(), text.data(), static_cast<size_t>(length));
}

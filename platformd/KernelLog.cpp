#include "KernelLog.h"

#include <IOKit/IOLib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

KernelLog::KernelLog(const std::string& path)
    : file_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600))
{
    if (!file_)
        std::fprintf(stderr, "platformd: no log file %s: %s\n", path.c_str(), std::strerror(errno));
    IOLogSetSink(&KernelLog::write, this);
}

KernelLog::~KernelLog()
{
    IOLogSetSink(nullptr, nullptr);
}

void KernelLog::write(const char* text, void* context)
{
    auto* log = static_cast<KernelLog*>(context);
    std::fputs(text, stderr);
    std::fflush(stderr);
    if (log->file_)
        (void)!::write(log->file_.get(), text, std::strlen(text));
}

std::string KernelLogPath(const std::string& socketPath)
{
    const std::string suffix = ".sock";
    bool hasSuffix = socketPath.size() > suffix.size()
        && socketPath.compare(socketPath.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (hasSuffix ? socketPath.substr(0, socketPath.size() - suffix.size()) : socketPath) + ".log";
}

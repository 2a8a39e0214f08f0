// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnixSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// At file scope because a signal handler gets no context pointer; watch() sets it before
// installing the handlers.
int g_writeFd = -1;

void OnSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    // write() may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_writeFd, &number, 1);
    errno = saved;
}

} // namespace

bool UnixSignals::watch(std::initializer_list<int> numbers, std::function<void(int)> handler)
{
    if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_writeFd = m_fds[1];
    m_handler = std::move(handler);
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        unsigned char number = 0;
        // The pipe is non-blocking, so this drains the queued numbers and ends when read() finds
        // it empty.
        while (::read(m_fds[0], &number, 1) == 1)
            m_handler(number);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers)
        sigaction(number, &action, nullptr);
    return true;
}

UnixSignals::~UnixSignals()
{
    if (m_fds[0] < 0)
        return;
    // The notifier goes before its descriptor is closed, so it never watches a closed one.
    m_notifier.reset();
    g_writeFd = -1;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineReader.h"

#include <cerrno>
#include <unistd.h>

LineReader::LineReader(int fd, std::function<void(std::string_view)> line, std::function<void()> end)
    : m_fd(fd), m_line(std::move(line)), m_end(std::move(end)),
      m_notifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read))
{
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readAvailable(); });
}

void LineReader::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        m_notifier->setEnabled(false);
        deliver(true);
        // The callback may destroy this reader: nothing of it is touched after.
        m_end();
        return;
    }
    m_pending.append(buffer, n);
    deliver(false);
}

void LineReader::deliver(bool final)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = m_pending.indexOf('\n', start);
        if (newline < 0)
            break;
        m_line(std::string_view(m_pending.constData() + start, static_cast<size_t>(newline - start)));
        start = newline + 1;
    }
    m_pending.remove(0, start);
    if ((final && !m_pending.isEmpty()) || m_pending.size() > kMaxLine) {
        m_line(std::string_view(m_pending.constData(), static_cast<size_t>(m_pending.size())));
        m_pending.clear();
    }
}

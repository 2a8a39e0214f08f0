// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogBudget.h"

#include <Foundation/NSLog.h>

// Writes a repeated log line up to a limit and counts the rest. say starts the window's timer with
// the first line, then writes or counts; endWindow logs the counts, clears them and stops the
// timer, so no timer runs while nothing is said.
LogBudget::LogBudget(QObject* parent) : QObject(parent)
{
    m_window.setInterval(kWindowMs);
    connect(&m_window, &QTimer::timeout, this, &LogBudget::endWindow);
}

// What is still unsaid is said when the host quits, too.
LogBudget::~LogBudget() { endWindow(); }

void LogBudget::say(const QString& line)
{
    if (!m_window.isActive()) m_window.start();
    auto found = m_lines.find(line);
    if (found == m_lines.end()) {
        // A new line beyond the total is counted but not stored, so m_lines holds at most 30
        // entries.
        if (m_said >= kLinesPerWindow) {
            ++m_leftOut;
            return;
        }
        found = m_lines.try_emplace(line).first;
    }
    if (found->second.said < kTimesPerWindow && m_said < kLinesPerWindow) {
        ++found->second.said;
        ++m_said;
        NSLog("%s", qPrintable(line));
        return;
    }
    ++found->second.unsaid;
}

void LogBudget::endWindow()
{
    for (const auto& [line, times] : m_lines)
        if (times.unsaid)
            NSLog("%s (%llu more times in the last %d s)", qPrintable(line), (unsigned long long)times.unsaid,
                  kWindowMs / 1000);
    if (m_leftOut)
        NSLog("%llu more lines about network peers left out in the last %d s", (unsigned long long)m_leftOut,
              kWindowMs / 1000);
    m_lines.clear();
    m_said = 0;
    m_leftOut = 0;
    m_window.stop();
}

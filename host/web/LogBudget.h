// SPDX-License-Identifier: GPL-3.0-or-later
// Log lines about what network peers do, so that a peer that keeps doing it
// cannot fill the log: the same line is written a few times in a window, and
// the times beyond are counted and said in one line when the window ends
// ("LINE (N more times in the last 10 s)"). A line that names a peer by its
// address (not its port) thus sums up what that address does. Peers of many
// addresses get a few dozen lines in all, then one count. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>

class LogBudget final : public QObject {
public:
    static constexpr int kWindowMs = 10000;
    static constexpr int kTimesPerWindow = 3;
    static constexpr int kLinesPerWindow = 30;

    explicit LogBudget(QObject* parent = nullptr);
    ~LogBudget() override;

    void say(const QString& line);

private:
    struct Times {
        int said = 0;
        uint64_t unsaid = 0;
    };
    void endWindow();

    std::map<QString, Times> m_lines;  // only lines said in this window
    int m_said = 0;
    uint64_t m_leftOut = 0;  // lines never said in this window
    QTimer m_window;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// One browser's input on its way to the host's handler, so that no viewer's
// input can starve the frame loop on the same thread: what arrives is handed
// on at the event loop's next turn, pointer moves that came meanwhile merged
// into the latest; at most kPerSecond messages a second go through (after a
// burst of kBurst), and beyond kMostWaiting waiting messages the newest are
// dropped. The order of what is handed on is kept. Main thread only.
#pragma once

#include "TokenBucket.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>

class WebInputPacer final : public QObject {
public:
    // Well above a finger's or a pen's reports once merged, and typing;
    // far below what a flood sends.
    static constexpr double kPerSecond = 200.0;
    static constexpr double kBurst = 100.0;
    static constexpr size_t kMostWaiting = 256;

    using Deliver = std::function<void(int tag, const QByteArray& data)>;
    explicit WebInputPacer(Deliver deliver, QObject* parent = nullptr);

    void push(int tag, const QByteArray& data);
    // Dropped since the last look.
    uint64_t takeDropped();

private:
    struct Message {
        int tag;
        QByteArray data;
    };
    // An absolute move that may stand in for `waiting` (the last message
    // still waiting): both absolute, both dragging or both not.
    static bool replaces(const Message& waiting, int tag, const QByteArray& data);
    void drain();

    Deliver m_deliver;
    std::deque<Message> m_waiting;
    TokenBucket m_budget;
    QTimer m_next;
    uint64_t m_dropped = 0;
};

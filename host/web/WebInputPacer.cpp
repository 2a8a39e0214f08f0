// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebInputPacer.h"

#include "MTMessageTags.h"
#include "MediaTime.h"
#include "ViewerPayload.h"

#include <cmath>

// Queues one browser's input and hands it to m_deliver from a timer, so the handler runs in a
// later turn than push(). push() merges, queues or drops a message and starts the timer; drain()
// empties the queue until the budget runs out, then sets the same timer for the rest.
WebInputPacer::WebInputPacer(Deliver deliver, QObject* parent) : QObject(parent), m_deliver(std::move(deliver))
{
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, &WebInputPacer::drain);
}

bool WebInputPacer::replaces(const Message& waiting, int tag, const QByteArray& data)
{
    if (waiting.tag != TagMouseMove || tag != TagMouseMove) return false;
    const std::optional<MouseMovePayload> before = parseMouseMove(waiting.data.constData(), int(waiting.data.size()));
    const std::optional<MouseMovePayload> after = parseMouseMove(data.constData(), int(data.size()));
    return before && after && before->absolute != 0 && after->absolute != 0 && before->drag == after->drag;
}

void WebInputPacer::push(int tag, const QByteArray& data)
{
    // Only the last message may be merged into, as an earlier one would carry a move past a click.
    // This is tried before the size check, so a full queue still follows the pointer.
    if (!m_waiting.empty() && replaces(m_waiting.back(), tag, data)) {
        m_waiting.back().data = data;
    } else if (m_waiting.size() >= kMostWaiting) {
        ++m_dropped;
        return;
    } else {
        m_waiting.push_back({tag, data});
    }
    if (!m_next.isActive()) m_next.start(0);
}

void WebInputPacer::drain()
{
    while (!m_waiting.empty()) {
        const double now = CACurrentMediaTime();
        if (!m_budget.take(now, kPerSecond, kBurst)) {
            const double wait = m_budget.wait(now, kPerSecond, kBurst);
            // Rounded up so the timer never fires early: 0.0042 s becomes 5 ms.
            m_next.start(std::max(1, int(std::ceil(wait * 1000.0))));
            return;
        }
        const Message message = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_deliver(message.tag, message.data);
    }
}

uint64_t WebInputPacer::takeDropped()
{
    const uint64_t dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

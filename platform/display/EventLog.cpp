// SPDX-License-Identifier: GPL-3.0-or-later
#include "EventLog.h"

#include <algorithm>

// Keeps the newest events in a ring where the sequence number alone gives the slot.
uint64_t EventLog::add(const PostedEvent& event, CGPoint cursor)
{
    const LoggedEvent entry{next_, event, cursor};
    if (ring_.size() < kCapacity)
        ring_.push_back(entry);
    else
        ring_[(next_ - 1) % kCapacity] = entry;
    return next_++;
}

std::vector<LoggedEvent> EventLog::since(uint64_t after, size_t limit) const
{
    const uint64_t oldest = next_ - ring_.size();  // sequence of the oldest kept entry
    std::vector<LoggedEvent> out;
    // Also keeps after + 1 below from wrapping to 0.
    if (after >= next_ - 1)
        return out;
    // After 300 adds the oldest kept entry is 45, so since(0) starts there.
    for (uint64_t s = std::max(after + 1, oldest); s < next_ && out.size() < limit; ++s)
        out.push_back(ring_[(s - 1) % kCapacity]);
    return out;
}

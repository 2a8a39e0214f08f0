// SPDX-License-Identifier: GPL-3.0-or-later
// The last posted events, for tests and tools that check what arrived.
#pragma once

#include <skervalin/PostedEvent.h>

#include <cstddef>
#include <vector>

class EventLog {
public:
    static constexpr size_t kCapacity = 256;

    // Returns the entry's sequence number.
    uint64_t add(const PostedEvent& event, CGPoint cursor);

    // The kept entries with a sequence above `after`, oldest first, at most `limit`.
    std::vector<LoggedEvent> since(uint64_t after, size_t limit = kCapacity) const;
    uint64_t lastSequence() const { return next_ - 1; }

private:
    std::vector<LoggedEvent> ring_;  // entry i lives at (sequence - 1) % kCapacity
    uint64_t next_ = 1;
};

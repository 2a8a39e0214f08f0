// SPDX-License-Identifier: GPL-3.0-or-later
// A rate with a burst, for what network peers may do: up to `burst` at once,
// then `perSecond` on average.
#pragma once

#include <QString>

#include <algorithm>
#include <iterator>
#include <map>

struct TokenBucket {
    double tokens = -1.0;  // full at the first use
    double last = 0.0;

    // Whether one more fits at `now` (seconds on the media clock); taken if so.
    bool take(double now, double perSecond, double burst)
    {
        refill(now, perSecond, burst);
        if (tokens < 1.0) return false;
        tokens -= 1.0;
        return true;
    }
    // Seconds from `now` until one more fits (0: it does now).
    double wait(double now, double perSecond, double burst)
    {
        refill(now, perSecond, burst);
        return tokens >= 1.0 ? 0.0 : (1.0 - tokens) / perSecond;
    }
    // Whole again: nothing taken that has not grown back.
    bool full(double now, double perSecond, double burst)
    {
        refill(now, perSecond, burst);
        return tokens >= burst;
    }

private:
    void refill(double now, double perSecond, double burst)
    {
        tokens = tokens < 0.0 ? burst : std::min(burst, tokens + std::max(0.0, now - last) * perSecond);
        last = now;
    }
};

// A bucket for each peer address. The ones grown full again are forgotten
// once many are kept: an address unseen for a while is as good as new, and
// many addresses cost little memory for long.
class AddressRates {
public:
    AddressRates(double perSecond, double burst) : m_perSecond(perSecond), m_burst(burst) {}

    bool take(const QString& address, double now)
    {
        forgetFull(now);
        return m_buckets[address].take(now, m_perSecond, m_burst);
    }
    // Nothing left to take for `address` at `now`.
    bool spent(const QString& address, double now)
    {
        auto found = m_buckets.find(address);
        return found != m_buckets.end() && found->second.wait(now, m_perSecond, m_burst) > 0.0;
    }

private:
    static constexpr size_t kKeptBeforeForgetting = 256;

    void forgetFull(double now)
    {
        if (m_buckets.size() < kKeptBeforeForgetting) return;
        for (auto it = m_buckets.begin(); it != m_buckets.end();)
            it = it->second.full(now, m_perSecond, m_burst) ? m_buckets.erase(it) : std::next(it);
    }

    double m_perSecond;
    double m_burst;
    std::map<QString, TokenBucket> m_buckets;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// Which connections the viewer page's port takes, so that no peer keeps the
// others out: each address may open only so many a second and hold only so
// many that are not streaming yet; when the page's share of the host's
// descriptors (or of TLS handshakes) is used up, the oldest unfinished
// connection of the address holding most of them goes to make room. A
// streaming browser is never pushed out. Rules only; the acceptor applies them.
#pragma once

#include "TokenBucket.h"

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

class WebAdmission {
public:
    enum class Stage {
        Handshake,  // TCP accepted, TLS not finished
        Unpaired,   // encrypted: page requests, or a WebSocket before its hello is answered
        Streaming,  // a paired browser
    };

    struct Limits {
        int handshakesPerAddress;
        int unpairedPerAddress;  // handshakes included
        int handshakes;
        int connections;
        double connectsPerSecond;  // per address
        double connectBurst;
    };

    enum class Refusal {
        None,
        TooOften,          // the address connects faster than its rate
        TooManyAtOnce,     // the address holds its share of unfinished connections
        Full,              // every connection streams: nothing to make room with
    };

    struct Verdict {
        Refusal refusal = Refusal::None;
        uint64_t id = 0;                // of the connection admitted
        std::vector<uint64_t> evicted;  // to be closed: no longer counted
    };

    explicit WebAdmission(const Limits& limits)
        : m_limits(limits), m_rates(limits.connectsPerSecond, limits.connectBurst)
    {
    }

    // What the peers are counted by: an IPv4 address, or an IPv6 /64 (one
    // peer can pick any address of its network).
    static QString AddressKey(const QHostAddress& address);

    // A new connection from `address` at `now` (media-clock seconds).
    Verdict arrive(const QString& address, double now);
    void advance(uint64_t id, Stage stage);
    // Gone; an id no longer counted is ignored.
    void leave(uint64_t id);

    int connections() const { return int(m_connections.size()); }
    int count(Stage stage) const;
    const Limits& limits() const { return m_limits; }

private:
    struct Connection {
        QString address;
        Stage stage;
    };
    // The oldest connection in a stage up to `last` of the address that
    // holds most of them; 0 for none.
    uint64_t oldestOfBusiestAddress(Stage last) const;
    int countFrom(const QString& address, Stage last) const;

    Limits m_limits;
    uint64_t m_nextId = 1;
    std::map<uint64_t, Connection> m_connections;  // by id: oldest first
    AddressRates m_rates;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAdmission.h"

namespace {

// Handshake < Unpaired < Streaming: "up to" a stage takes the ones before it.
bool UpTo(WebAdmission::Stage stage, WebAdmission::Stage last) { return int(stage) <= int(last); }

} // namespace

QString WebAdmission::AddressKey(const QHostAddress& address)
{
    // toIPv4Address also converts an IPv6-mapped IPv4 address, so a peer has the same key whether
    // it came in over an IPv4 or a dual-stack socket.
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

WebAdmission::Verdict WebAdmission::arrive(const QString& address, double now)
{
    Verdict verdict;
    // The rate is charged first, so a connection refused further down has still used up one of its
    // address's tokens.
    if (!m_rates.take(address, now)) {
        verdict.refusal = Refusal::TooOften;
        return verdict;
    }
    // The second count includes handshakes: with a limit of 16, 5 in their handshake and 11
    // unpaired refuse the next one.
    if (countFrom(address, Stage::Handshake) >= m_limits.handshakesPerAddress
        || countFrom(address, Stage::Unpaired) >= m_limits.unpairedPerAddress) {
        verdict.refusal = Refusal::TooManyAtOnce;
        return verdict;
    }
    auto evict = [&](uint64_t id) {
        m_connections.erase(id);
        verdict.evicted.push_back(id);
    };
    // This eviction also frees a place among all connections, so the check below then often passes
    // without a second one.
    if (count(Stage::Handshake) >= m_limits.handshakes) evict(oldestOfBusiestAddress(Stage::Handshake));
    if (connections() >= m_limits.connections) {
        const uint64_t id = oldestOfBusiestAddress(Stage::Unpaired);
        // Ids start at 1, so 0 can only mean that no connection is left in a stage before
        // Streaming.
        if (!id) {
            verdict.refusal = Refusal::Full;
            return verdict;
        }
        evict(id);
    }
    verdict.id = m_nextId++;
    m_connections.emplace(verdict.id, Connection {address, Stage::Handshake});
    return verdict;
}

void WebAdmission::advance(uint64_t id, Stage stage)
{
    auto found = m_connections.find(id);
    if (found != m_connections.end()) found->second.stage = stage;
}

void WebAdmission::leave(uint64_t id) { m_connections.erase(id); }

int WebAdmission::count(Stage stage) const
{
    int n = 0;
    for (const auto& [id, connection] : m_connections) n += connection.stage == stage;
    return n;
}

int WebAdmission::countFrom(const QString& address, Stage last) const
{
    int n = 0;
    for (const auto& [id, connection] : m_connections) n += connection.address == address && UpTo(connection.stage, last);
    return n;
}

uint64_t WebAdmission::oldestOfBusiestAddress(Stage last) const
{
    std::map<QString, int> held;
    for (const auto& [id, connection] : m_connections)
        if (UpTo(connection.stage, last)) ++held[connection.address];
    QString busiest;
    int most = 0;
    for (const auto& [address, n] : held) {
        // Strictly greater: of two addresses that hold 3 each, the first in map order stays the
        // busiest.
        if (n > most) {
            most = n;
            busiest = address;
        }
    }
    // Ids only grow and the map is sorted by them, so the first match is the oldest.
    for (const auto& [id, connection] : m_connections)
        if (connection.address == busiest && UpTo(connection.stage, last)) return id;
    return 0;
}

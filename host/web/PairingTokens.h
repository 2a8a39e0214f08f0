// SPDX-License-Identifier: GPL-3.0-or-later
// The pairing token of the QR code: whoever can see the host's window (or
// its log) may pair one browser with it. A token is good for one pairing and
// for ten minutes; then the next one is made.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class PairingTokens final : public QObject {
    Q_OBJECT

public:
    // 24 random bytes: 192 bits, beyond any guessing over a network.
    static constexpr int kTokenBytes = 24;
    static constexpr int kLifetimeMs = 10 * 60 * 1000;

    explicit PairingTokens(int lifetimeMs = kLifetimeMs);

    const QByteArray& current() const { return m_token; }
    // The current token's time runs afresh with the new lifetime.
    void setLifetimeMs(int lifetimeMs);
    // True once for the current token, which is then replaced.
    bool redeem(const QByteArray& presented);

signals:
    // A new token replaced the last (used or expired).
    void tokenChanged(const QByteArray& token);

private:
    void renew();

    QByteArray m_token;
    QTimer m_expiry;
};

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PairingTokens.h"

#include "WebSecrets.h"

// Holds one random token and a single-shot timer. A successful redeem and the timer's timeout both
// end in renew, which draws the next token and restarts the countdown before it emits
// tokenChanged, so listeners already see the new value.
PairingTokens::PairingTokens(int lifetimeMs)
{
    m_expiry.setSingleShot(true);
    m_expiry.setInterval(lifetimeMs);
    connect(&m_expiry, &QTimer::timeout, this, &PairingTokens::renew);
    m_token = RandomSecret(kTokenBytes);
    m_expiry.start();
}

void PairingTokens::setLifetimeMs(int lifetimeMs)
{
    m_expiry.start(lifetimeMs);
}

bool PairingTokens::redeem(const QByteArray& presented)
{
    // An empty token (the generator failed) never matches.
    if (m_token.isEmpty() || !SecretsEqual(presented, m_token)) return false;
    renew();
    return true;
}

void PairingTokens::renew()
{
    m_token = RandomSecret(kTokenBytes);
    m_expiry.start();
    emit tokenChanged(m_token);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Random secrets for pairing browsers, and comparing them without telling
// by the time taken how much of a guess was right.
#pragma once

#include <QByteArray>

// `bytes` from the system's cryptographic generator, as base64url without
// padding (safe in a URL fragment and in JSON). Empty if the generator fails.
QByteArray RandomSecret(int bytes);
// SHA-256 of the text, as lower-case hex.
QByteArray SecretHash(const QByteArray& secret);
// Whether two texts are equal, in time that depends only on their lengths.
bool SecretsEqual(const QByteArray& a, const QByteArray& b);

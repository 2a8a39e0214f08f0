// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebSecrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <QCryptographicHash>

// Works on secrets as text: 32 random bytes become 43 characters, and it is such text, not the raw
// bytes, that SecretHash() and SecretsEqual() are meant for.
QByteArray RandomSecret(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1) return QByteArray();
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray SecretHash(const QByteArray& secret)
{
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex();
}

bool SecretsEqual(const QByteArray& a, const QByteArray& b)
{
    // Sizes go first, as CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

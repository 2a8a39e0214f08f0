// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTPS identity of the viewer page: a self-signed certificate made on
// the first start and kept beside the user defaults. A browser warns about
// it once; the user checks the fingerprint the host window shows.
//
// The certificate names the addresses the page is reached at, so it is made
// anew (and signed by the same key) when they change. The fingerprint is the
// public key's, which a new certificate keeps: the host window shows the
// same one as before, and a browser that pins the key goes on trusting it.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

#include <optional>

struct WebCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;

    // SHA-256 of the public key info, as colon-separated hex pairs (what
    // browsers' certificate viewers show as the public key's fingerprint).
    QString fingerprint() const;
    // Base64 of SHA-256 over the public key info: what a browser can pin.
    QByteArray publicKeyPin() const;
};

// Reads the certificate and key in `directory`, or makes and saves them
// there when either is missing or unreadable. A certificate that does not
// name exactly `addresses` (beside localhost and 127.0.0.1) is made anew
// with the key kept. The key file is readable by the user alone. Null (with
// `error` set) when neither works.
std::optional<WebCertificate> LoadOrCreateWebCertificate(const QString& directory, const QList<QHostAddress>& addresses,
                                                         QString& error);

// The IP addresses a certificate for `addresses` names, sorted: 127.0.0.1
// and each of `addresses` once.
QStringList CertificateAddresses(const QList<QHostAddress>& addresses);

// The directory of the host's user defaults (under XDG_CONFIG_HOME).
QString UserDefaultsDirectory();

inline constexpr char kWebCertificateFile[] = "Skervalin-Host-viewer-page.crt";
inline constexpr char kWebPrivateKeyFile[] = "Skervalin-Host-viewer-page.key";

// The HTTPS identity of the viewer page: a self-signed certificate made on
// the first start and kept beside the user defaults. A browser warns about
// it once; the user checks the fingerprint the host window shows.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

struct WebCertificate {
    QSslCertificate certificate;
    QSslKey privateKey;

    // SHA-256 of the certificate's DER form, as colon-separated hex pairs
    // (what browsers show in their certificate viewer).
    QString fingerprint() const;
    // Base64 of SHA-256 over the public key info: what a browser can pin.
    QByteArray publicKeyPin() const;
};

// Reads the certificate and key in `directory`, or makes and saves them
// there when either is missing or unreadable. The key file is readable by
// the user alone. Null (with `error` set) when neither works.
std::optional<WebCertificate> LoadOrCreateWebCertificate(const QString& directory, QString& error);

// The directory of the host's user defaults (under XDG_CONFIG_HOME).
QString UserDefaultsDirectory();

inline constexpr char kWebCertificateFile[] = "Skervalin-Host-viewer-page.crt";
inline constexpr char kWebPrivateKeyFile[] = "Skervalin-Host-viewer-page.key";

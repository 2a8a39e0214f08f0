// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "UIMainDialog.h"

namespace {

// Loads the page's certificate and key from two PEM files and makes what is missing.
// LoadOrCreateWebCertificate returns the stored pair while its certificate names the wanted
// addresses, else it turns to Create. That keeps a readable key or generates one, signs a new
// certificate with it, saves through WritePrivate and reads the pair back with Load, so the caller
// gets what is on disk. The comparison of addresses relies on both lists being formatted and
// sorted alike. OpenSSL objects sit in unique_ptr aliases, so that early returns free them.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Ten years: the certificate is trusted by its fingerprint, not by a
// chain, and a new one would make every paired tablet warn again.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

QByteArray BioBytes(BIO* bio)
{
    // The BIO keeps ownership of this memory; the returned array is a copy that outlives it.
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

bool AddExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate here, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so the local extension is still freed on return; -1 appends it
    // after those already there.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

Certificate SelfSigned(EVP_PKEY* key, const QStringList& addresses)
{
    Certificate certificate(X509_new());
    if (!certificate) return nullptr;
    X509* x = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7f;  // a positive number
    std::unique_ptr<BIGNUM, Deleter<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x))) return nullptr;
    // The field counts from zero: 2 means X.509 version 3, which the extensions below require.
    X509_set_version(x, 2);
    // Valid from a day ago, so a device whose clock runs somewhat behind does not find it not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds);
    X509_set_pubkey(x, key);

    // The host name goes in as certificate data, never into a format.
    const QByteArray host = QHostInfo::localHostName().toUtf8().left(48);
    // The prefix is 15 bytes and the host name at most 48, which makes 63 and stays within the 64
    // characters X.509 allows a common name.
    const QByteArray commonName = "Skervalin Host " + host;
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), int(commonName.size()),
                               -1, 0);
    // The issuer is a copy of the subject, so the name must be complete by now.
    X509_set_issuer_name(x, name);
    // The address list is never empty, since CertificateAddresses puts the loopback address in; an
    // empty one would leave a bare "IP:" that does not parse.
    if (!AddExtension(x, NID_basic_constraints, "critical,CA:FALSE")
        || !AddExtension(x, NID_ext_key_usage, "serverAuth")
        || !AddExtension(x, NID_subject_alt_name, ("DNS:localhost,IP:" + addresses.join(",IP:")).toLatin1().constData()))
        return nullptr;
    // Signing comes last because the signature covers every field set above. It returns the
    // signature's length, so zero or less is the failure.
    if (X509_sign(x, key, EVP_sha256()) <= 0) return nullptr;
    return certificate;
}

// Written to a file of the user's alone, then renamed into place, so the key
// is never readable by others, not even for a moment.
bool WritePrivate(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    // O_EXCL insists on creating the file, which is why a leftover from an interrupted run is
    // unlinked first.
    int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The umask may have taken bits from the mode given to open; this sets it exactly.
    bool ok = ::fchmod(fd, mode) == 0;
    // write may take only a part: of 300 bytes it may accept 200, and the next round goes on at
    // 200.
    for (qsizetype at = 0; ok && at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n <= 0) ok = false;
        else at += n;
    }
    // The call stands before the && so that it runs even after a failed write; the same order
    // below makes sure the descriptor is closed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The temporary file lies in the same directory, so the rename replaces the target in one
    // step, and a failure before it leaves the old file untouched.
    if (ok) ok = ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    return ok;
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<WebCertificate> Load(const QString& certificatePath, const QString& keyPath)
{
    WebCertificate loaded {QSslCertificate(ReadFile(certificatePath), QSsl::Pem),
                           QSslKey(ReadFile(keyPath), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey)};
    // A file that is missing reads as empty and gives a null object, just as one that does not
    // parse, so callers see both alike.
    if (loaded.certificate.isNull() || loaded.privateKey.isNull()) return std::nullopt;
    return loaded;
}

// The key in `keyPath` if it reads, else a new one (and the certificate
// with it is new in any case).
Key LoadOrMakeKey(const QString& keyPath, bool& made)
{
    const QByteArray pem = ReadFile(keyPath);
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Key key(bio && !pem.isEmpty() ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Tells Create whether the key has to be written; one that was read from the file is left as
    // it is there.
    made = !key;
    if (made) key.reset(EVP_EC_gen("P-256"));
    return key;
}

std::optional<WebCertificate> Create(const QString& certificatePath, const QString& keyPath,
                                     const QStringList& addresses, QString& error)
{
    bool newKey = false;
    Key key = LoadOrMakeKey(keyPath, newKey);
    Certificate certificate = key ? SelfSigned(key.get(), addresses) : nullptr;
    Bio keyPem(BIO_new(BIO_s_mem()));
    Bio certificatePem(BIO_new(BIO_s_mem()));
    if (!certificate || !keyPem || !certificatePem
        || PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_X509(certificatePem.get(), certificate.get()) != 1) {
        error = QStringLiteral("the certificate could not be made");
        return std::nullopt;
    }
    // The key is saved first: if only the certificate then fails, the next start finds this key
    // and the fingerprint stays the same.
    if ((newKey && !WritePrivate(keyPath, BioBytes(keyPem.get()), 0600))
        || !WritePrivate(certificatePath, BioBytes(certificatePem.get()), 0644)) {
        error = QStringLiteral("the certificate could not be saved in ") + QFileInfo(keyPath).absolutePath();
        return std::nullopt;
    }
    return Load(certificatePath, keyPath);
}

// The certificate's own IP addresses, sorted as CertificateAddresses sorts.
QStringList NamedAddresses(const QSslCertificate& certificate)
{
    QStringList named = certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    // An IPv6 address can be spelled in several ways; going through QHostAddress gives the one
    // spelling that CertificateAddresses also uses.
    for (QString& address : named) address = QHostAddress(address).toString();
    named.sort();
    return named;
}

} // namespace

QString WebCertificate::fingerprint() const
{
    // The 32 bytes of the hash become 64 hex digits and 31 colons, 95 characters; an empty pin
    // gives an empty string.
    return QString::fromLatin1(QByteArray::fromBase64(publicKeyPin()).toHex(':').toUpper());
}

QByteArray WebCertificate::publicKeyPin() const
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given past what it has read, so it gets one of its own.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.constData());
    Certificate x(d2i_X509(nullptr, &at, long(der.size())));
    if (!x) return QByteArray();
    unsigned char* info = nullptr;
    // With info null, OpenSSL allocates the buffer, which is freed below once the hash is taken.
    // Only the public key info is hashed, so dates, names and serial number do not affect the pin.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &info);
    if (length <= 0) return QByteArray();
    QByteArray pin = QCryptographicHash::hash(QByteArray(reinterpret_cast<char*>(info), length),
                                              QCryptographicHash::Sha256).toBase64();
    OPENSSL_free(info);
    return pin;
}

QString UserDefaultsDirectory()
{
    // Opened only to learn where the settings file lies; no setting is read.
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    return QFileInfo(defaults.fileName()).absolutePath();
}

QStringList CertificateAddresses(const QList<QHostAddress>& addresses)
{
    QStringList named {QStringLiteral("127.0.0.1")};
    // Duplicates are found by their text, so the loopback address is not added again when it is in
    // the list.
    for (const QHostAddress& address : addresses)
        if (!address.isNull() && !named.contains(address.toString())) named << address.toString();
    named.sort();
    return named;
}

std::optional<WebCertificate> LoadOrCreateWebCertificate(const QString& directory, const QList<QHostAddress>& addresses,
                                                         QString& error)
{
    QDir().mkpath(directory);
    const QString certificatePath = QDir(directory).filePath(kWebCertificateFile);
    const QString keyPath = QDir(directory).filePath(kWebPrivateKeyFile);
    const QStringList named = CertificateAddresses(addresses);
    std::optional<WebCertificate> loaded = Load(certificatePath, keyPath);
    // The lists must match exactly: an address gained or lost since the certificate was made leads
    // to a new one.
    if (loaded && NamedAddresses(loaded->certificate) == named) return loaded;
    return Create(certificatePath, keyPath, named, error);
}

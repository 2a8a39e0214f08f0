// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing tokens, viewer keys and the page's certificate: what a browser must
// present, what the host keeps of it, and the identity it shows.
#include "BrowserViewerKeys.h"
#include "PairingTokens.h"
#include "UIMainDialog.h"
#include "WebCertificate.h"
#include "WebViewerServer.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Runs pairing tokens, stored viewer keys and the certificate through their whole lives: made,
// used, reloaded, and then expired, revoked or damaged. The fixture points the settings path at a
// temporary directory and empties the user settings before each test, so the tests can count
// stored entries. A second object built on the same store plays the host after a restart, which
// shows what was really saved and not just held in memory. Certificate files go into a folder
// below the same temporary directory.
class Pairing : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApplication();
        ASSERT_TRUE(config.isValid());
        // Set before the first QSettings here is built, because Qt takes the place of the user's
        // settings file from this variable.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).clear();
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // Reads the raw file and not the values through QSettings, so a search covers everything on
    // disk under any key. A file that cannot be opened gives an empty string.
    QString settingsText() const
    {
        QFile file(QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir config;
};

TEST_F(Pairing, ATokenIsRandomUrlSafeAndGoodForOnePairingOnly)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 20; ++i) {
        PairingTokens tokens;
        const QByteArray token = tokens.current();
        // 24 bytes in base64url: 192 bits, nothing that needs escaping in a URL.
        EXPECT_EQ(token.size(), 32);
        EXPECT_EQ(QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding).size(), 24);
        // 24 is a multiple of 3, so the 32 characters carry the bytes exactly and no "=" padding
        // arises.
        EXPECT_FALSE(token.contains('+') || token.contains('/') || token.contains('='));
        EXPECT_FALSE(seen.contains(token));
        seen.insert(token);
    }

    PairingTokens tokens;
    QSignalSpy changed(&tokens, &PairingTokens::tokenChanged);
    const QByteArray first = tokens.current();
    // Empty, one character short and one too long: only the whole token counts, never a prefix of
    // it.
    EXPECT_FALSE(tokens.redeem(QByteArray()));
    EXPECT_FALSE(tokens.redeem(first.left(31)));
    EXPECT_FALSE(tokens.redeem(first + "x"));
    EXPECT_EQ(changed.count(), 0) << "a wrong guess uses nothing up";
    // Redeeming replaces the token at once and signals it, so the holder of the old one finds it
    // already worthless.
    EXPECT_TRUE(tokens.redeem(first));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NE(tokens.current(), first);
    EXPECT_FALSE(tokens.redeem(first)) << "used once";
}

TEST_F(Pairing, ATokenExpiresAndTheNextOneIsMade)
{
    PairingTokens tokens(50);
    QSignalSpy changed(&tokens, &PairingTokens::tokenChanged);
    const QByteArray first = tokens.current();
    // The condition only counts signals and calls nothing on tokens, so the change has to come
    // from the 50 ms running out.
    ASSERT_TRUE(WaitUntil([&] { return changed.count() > 0; }, 5000));
    EXPECT_FALSE(tokens.redeem(first));
    // The signal carries the new token, so a listener need not ask for it.
    EXPECT_EQ(changed.first().first().toByteArray(), tokens.current());
    EXPECT_TRUE(tokens.redeem(tokens.current()));
}

TEST_F(Pairing, OnlyTheKeysHashIsKeptAndForgettingRevokesIt)
{
    QByteArray key;
    QString name;
    {
        BrowserViewerKeys keys;
        key = keys.pair();
        // 256 bits at 6 bits a character need 43 characters when unpadded.
        ASSERT_GE(key.size(), 43);  // 32 bytes
        name = keys.nameOf(key);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(keys.rowCount(), 1);
        EXPECT_EQ(keys.index(0, 1).data().toString(), "paired");
        // Swaps just the last character, for "B" if it is "A" and for "A" otherwise, so the guess
        // has the right length and always differs.
        EXPECT_TRUE(keys.nameOf(key.left(key.size() - 1) + (key.endsWith('A') ? "B" : "A")).isEmpty());
        EXPECT_TRUE(keys.nameOf(QByteArray()).isEmpty());
        EXPECT_NE(keys.nameOf(keys.pair()), name) << "each browser has a name of its own";
    }
    const QString stored = settingsText();
    EXPECT_FALSE(stored.contains(QString::fromLatin1(key))) << stored.toStdString();
    // What is stored is the hex SHA-256 of the key's text as handed out, not of decoded bytes.
    // Changing that form would make the entries already stored match no browser.
    EXPECT_TRUE(stored.contains(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())));

    BrowserViewerKeys reloaded;
    EXPECT_EQ(reloaded.nameOf(key), name) << "a paired browser stays paired after a restart";
    QSignalSpy revoked(&reloaded, &BrowserViewerKeys::revoked);
    reloaded.revoke(name);
    EXPECT_EQ(revoked.count(), 1);
    EXPECT_TRUE(reloaded.nameOf(key).isEmpty());
    // A fresh object knows only what the settings hold, so this shows the revocation was saved.
    EXPECT_TRUE(BrowserViewerKeys().nameOf(key).isEmpty()) << "forgotten for good";
}

TEST_F(Pairing, TheCertificateIsMadeOnceWithAPrivateKeyOnlyTheUserReads)
{
    const QString directory = config.filePath("ZerimStudio");
    QString error;
    std::optional<WebCertificate> made = LoadOrCreateWebCertificate(directory, {}, error);
    ASSERT_TRUE(made) << error.toStdString();
    struct stat key {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(directory).filePath(kWebPrivateKeyFile)).constData(), &key), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(QDir(directory).filePath(QString(kWebPrivateKeyFile) + ".new")));
    // 32 bytes as colon-separated hex pairs: the pin's bytes.
    EXPECT_EQ(made->fingerprint().size(), 32 * 3 - 1);
    EXPECT_EQ(made->fingerprint().count(':'), 31);
    // Pin and fingerprint are the same 32 bytes, once in base64 and once in upper-case hex.
    EXPECT_EQ(QByteArray::fromBase64(made->publicKeyPin()).toHex(':').toUpper(), made->fingerprint().toLatin1());
    // With no addresses given, the certificate still names the loopback and localhost.
    EXPECT_EQ(made->certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry), QStringList {"127.0.0.1"});
    EXPECT_EQ(made->certificate.subjectAlternativeNames().values(QSsl::DnsEntry), QStringList {"localhost"});

    std::optional<WebCertificate> again = LoadOrCreateWebCertificate(directory, {}, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->certificate, made->certificate) << "kept, so paired browsers do not warn again";

    // Other addresses: a certificate that names them, signed by the same key.
    const QList<QHostAddress> lan {QHostAddress("192.0.2.7"), QHostAddress("198.51.100.20")};
    std::optional<WebCertificate> moved = LoadOrCreateWebCertificate(directory, lan, error);
    ASSERT_TRUE(moved) << error.toStdString();
    EXPECT_NE(moved->certificate, made->certificate);
    // The loopback is added to the two given addresses, which makes three.
    EXPECT_EQ(moved->certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).size(), 3);
    EXPECT_EQ(CertificateAddresses(lan), (QStringList {"127.0.0.1", "192.0.2.7", "198.51.100.20"}));
    EXPECT_EQ(moved->fingerprint(), made->fingerprint()) << "the key, and so the fingerprint, stays";
    EXPECT_EQ(LoadOrCreateWebCertificate(directory, lan, error)->certificate, moved->certificate);

    // A damaged certificate is made anew with the key; a damaged key is a new identity.
    struct Damage {
        const char* file;
        bool sameKey;
    };
    // The order matters: the certificate is damaged first, while the original key is still there
    // to compare with. Once the key is damaged, a new one replaces it and the first fingerprint
    // cannot come back.
    for (const Damage& damage : {Damage {kWebCertificateFile, true}, Damage {kWebPrivateKeyFile, false}}) {
        SCOPED_TRACE(damage.file);
        QFile damaged(QDir(directory).filePath(damage.file));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not PEM");
        damaged.close();
        std::optional<WebCertificate> remade = LoadOrCreateWebCertificate(directory, lan, error);
        ASSERT_TRUE(remade) << error.toStdString();
        EXPECT_EQ(remade->fingerprint() == made->fingerprint(), damage.sameKey);
    }
}

// In a network namespace of the test's own, an interface (one end of a
// veth pair: the dummy driver is not in every kernel) gets a LAN address: the pairing addresses find it, and the certificate made for
// them names it. Needs root (CI runs as root and must not skip).
TEST_F(Pairing, TheCertificateNamesAnAddressAnInterfaceGot)
{
    if (::geteuid() != 0) {
        if (qEnvironmentVariable("CI") == "true") FAIL() << "CI=true: must run as root";
        GTEST_SKIP() << "needs root for a network namespace";
    }
    const QString directory = config.filePath("ZerimStudio");
    // unshare() moves only the calling process into the new namespace, so a child does it and the
    // test process keeps its own network. The child leaves by _exit(), which skips the fixture's
    // destructor and with it the removal of the directory both share. Its exit code is how it
    // reports, since a failed expectation in its copy of the test would not reach the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 all well, 10+ a step that failed.
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
        if (std::system("ip link set lo up && ip link add d0 type veth peer name d1"
                        " && ip address add 192.0.2.41/24 dev d0 && ip link set d1 up && ip link set d0 up") != 0)
            ::_exit(11);
        // A veth end is running only once the kernel saw its carrier, a
        // moment after both ends went up.
        QList<QHostAddress> found = PairingAddresses();
        // At most 200 waits of 50 ms, so about 10 seconds before giving up with code 12.
        for (int tries = 0; tries < 200 && !found.contains(QHostAddress("192.0.2.41")); ++tries) {
            ::usleep(50 * 1000);
            found = PairingAddresses();
        }
        if (!found.contains(QHostAddress("192.0.2.41"))) ::_exit(12);
        QString error;
        std::optional<WebCertificate> made = LoadOrCreateWebCertificate(directory, found, error);
        if (!made) ::_exit(13);
        if (!made->certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains("192.0.2.41")) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself; one killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 namespace, 11 interface, 12 not found, 13 not made, 14 not named";
}

// The stored list is the truth: an entry deleted while the host runs opens
// nothing, and the next pairing does not write it back.
TEST_F(Pairing, ABrowserDeletedFromTheSettingsStaysDeleted)
{
    BrowserViewerKeys keys;
    const QByteArray kept = keys.pair();
    const QByteArray deleted = keys.pair();
    const QString deletedName = keys.nameOf(deleted);
    QSignalSpy revoked(&keys, &BrowserViewerKeys::revoked);
    {
        // A second QSettings plays the outside editor. Its sync() puts the shortened list in the
        // store before keys is asked again.
        QSettings outside(kUserDefaultsOrganization, kUserDefaultsApplication);
        QStringList entries = outside.value(BrowserViewerKeys::kBrowserViewersKey).toStringList();
        ASSERT_EQ(entries.size(), 2);
        // An entry ends with the browser's name, which is how the right one is found.
        entries.removeIf([&](const QString& entry) { return entry.endsWith(deletedName); });
        outside.setValue(BrowserViewerKeys::kBrowserViewersKey, entries);
        outside.sync();
    }
    EXPECT_TRUE(keys.nameOf(deleted).isEmpty());
    // Nothing but nameOf() was called on keys since the edit: the lookup itself notices the
    // missing entry and signals the revocation.
    EXPECT_EQ(revoked.count(), 1);
    EXPECT_FALSE(keys.nameOf(kept).isEmpty());
    const QByteArray third = keys.pair();
    // The kept browser and the third one. A pairing that saved an old list from memory would bring
    // the deleted one back and make it three.
    EXPECT_EQ(keys.rowCount(), 2);
    EXPECT_FALSE(settingsText().contains(deletedName)) << "written back";
    BrowserViewerKeys restarted;
    EXPECT_TRUE(restarted.nameOf(deleted).isEmpty());
    EXPECT_FALSE(restarted.nameOf(kept).isEmpty());
    EXPECT_FALSE(restarted.nameOf(third).isEmpty());
}

} // namespace

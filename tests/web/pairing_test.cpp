// Pairing tokens, viewer keys and the page's certificate: what a browser must
// present, what the host keeps of it, and the identity it shows.
#include "BrowserViewerKeys.h"
#include "PairingTokens.h"
#include "UIMainDialog.h"
#include "WebCertificate.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class Pairing : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApplication();
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        QSettings(kUserDefaultsOrganization, kUserDefaultsApplication).clear();
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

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
        EXPECT_FALSE(token.contains('+') || token.contains('/') || token.contains('='));
        EXPECT_FALSE(seen.contains(token));
        seen.insert(token);
    }

    PairingTokens tokens;
    QSignalSpy changed(&tokens, &PairingTokens::tokenChanged);
    const QByteArray first = tokens.current();
    EXPECT_FALSE(tokens.redeem(QByteArray()));
    EXPECT_FALSE(tokens.redeem(first.left(31)));
    EXPECT_FALSE(tokens.redeem(first + "x"));
    EXPECT_EQ(changed.count(), 0) << "a wrong guess uses nothing up";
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
    ASSERT_TRUE(WaitUntil([&] { return changed.count() > 0; }, 5000));
    EXPECT_FALSE(tokens.redeem(first));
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
        ASSERT_GE(key.size(), 43);  // 32 bytes
        name = keys.nameOf(key);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(keys.rowCount(), 1);
        EXPECT_EQ(keys.index(0, 1).data().toString(), "paired");
        EXPECT_TRUE(keys.nameOf(key.left(key.size() - 1) + (key.endsWith('A') ? "B" : "A")).isEmpty());
        EXPECT_TRUE(keys.nameOf(QByteArray()).isEmpty());
        EXPECT_NE(keys.nameOf(keys.pair()), name) << "each browser has a name of its own";
    }
    const QString stored = settingsText();
    EXPECT_FALSE(stored.contains(QString::fromLatin1(key))) << stored.toStdString();
    EXPECT_TRUE(stored.contains(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex())));

    BrowserViewerKeys reloaded;
    EXPECT_EQ(reloaded.nameOf(key), name) << "a paired browser stays paired after a restart";
    QSignalSpy revoked(&reloaded, &BrowserViewerKeys::revoked);
    reloaded.revoke(name);
    EXPECT_EQ(revoked.count(), 1);
    EXPECT_TRUE(reloaded.nameOf(key).isEmpty());
    EXPECT_TRUE(BrowserViewerKeys().nameOf(key).isEmpty()) << "forgotten for good";
}

TEST_F(Pairing, TheCertificateIsMadeOnceWithAPrivateKeyOnlyTheUserReads)
{
    const QString directory = config.filePath("ZerimStudio");
    QString error;
    std::optional<WebCertificate> made = LoadOrCreateWebCertificate(directory, error);
    ASSERT_TRUE(made) << error.toStdString();
    struct stat key {};
    ASSERT_EQ(::stat(QFile::encodeName(QDir(directory).filePath(kWebPrivateKeyFile)).constData(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFile::exists(QDir(directory).filePath(QString(kWebPrivateKeyFile) + ".new")));
    // 32 bytes as colon-separated hex pairs.
    EXPECT_EQ(made->fingerprint().size(), 32 * 3 - 1);
    EXPECT_EQ(made->fingerprint().count(':'), 31);
    EXPECT_EQ(QByteArray::fromBase64(made->publicKeyPin()).size(), 32);
    EXPECT_TRUE(made->certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry).contains("127.0.0.1"));

    std::optional<WebCertificate> again = LoadOrCreateWebCertificate(directory, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint(), made->fingerprint()) << "kept, so paired browsers do not warn again";

    // A damaged file is replaced by a new identity, not served.
    QFile damaged(QDir(directory).filePath(kWebCertificateFile));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a certificate");
    damaged.close();
    std::optional<WebCertificate> remade = LoadOrCreateWebCertificate(directory, error);
    ASSERT_TRUE(remade) << error.toStdString();
    EXPECT_NE(remade->fingerprint(), made->fingerprint());
}

} // namespace

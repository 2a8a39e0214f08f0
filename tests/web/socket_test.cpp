// SPDX-License-Identifier: GPL-3.0-or-later
// The page's WebSocket as anyone on the network may open it: without a good
// token or key nothing is streamed and nothing is injected; from a paired
// browser, messages that are no proper message are dropped with a log line
// while the pictures go on.
#include "WebViewerTest.h"

#include "BrowserViewerKeys.h"
#include "LogBudget.h"
#include "PairingPanel.h"
#include "WebSecrets.h"
#include "qt_test_support.h"

#include <QItemSelectionModel>
#include <QJsonArray>
#include <QPushButton>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QtEndian>
#include <QTableView>
#include <QTest>

namespace {

class PageSocketTest : public WebViewerTest {
protected:
    // Says hello with `hello`, tries input at once, and expects the refusal
    // `reason` and the socket closed with nothing streamed or injected.
    void expectRefused(const QJsonObject& hello, const QString& reason)
    {
        PageSocket socket(port());
        ASSERT_TRUE(socket.open());
        posted();
        socket.send(hello);
        socket.send({{"type", "input"}, {"tag", 2}, {"data", "100,100,0,1"}});
        socket.send({{"type", "input"}, {"tag", 4}, {"data", ""}});
        socket.send({{"type", "input"}, {"tag", 5}, {"data", ""}});
        ASSERT_TRUE(socket.waitFor("refused"));
        EXPECT_EQ(socket.received("refused").front().value("reason").toString(), reason);
        EXPECT_TRUE(socket.waitForClose());
        RunEventsFor(300);
        EXPECT_EQ(socket.binaries(), 0) << "streamed to a refused browser";
        EXPECT_TRUE(socket.received("welcome").empty());
        EXPECT_TRUE(posted().empty()) << "input injected from a refused browser";
    }
};

TEST_F(PageSocketTest, WithoutAGoodTokenOrKeyNothingIsStreamedAndNothingInjected)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // The one that pairs gets pictures: so the others' nothing means something.
    QString key;
    const QByteArray token = server().tokens().current();
    std::unique_ptr<PageSocket> paired = pairedSocket(&key);
    ASSERT_TRUE(WaitUntil([&] { return paired->binaries() >= 3; }, 15000));

    QByteArray expired = server().tokens().current();
    server().tokens().setLifetimeMs(50);
    ASSERT_TRUE(WaitUntil([&] { return server().tokens().current() != expired; }, 5000));
    server().tokens().setLifetimeMs(PairingTokens::kLifetimeMs);

    struct Case {
        const char* name;
        QJsonObject hello;
        const char* reason;
    };
    const Case cases[] = {
        {"no token or key", {{"type", "hello"}}, "unpaired"},
        {"empty token", {{"type", "hello"}, {"token", ""}}, "unpaired"},
        {"made-up token", {{"type", "hello"}, {"token", QString::fromLatin1(RandomSecret(24))}}, "token"},
        {"used token", {{"type", "hello"}, {"token", QString::fromLatin1(token)}}, "token"},
        {"expired token", {{"type", "hello"}, {"token", QString::fromLatin1(expired)}}, "token"},
        {"made-up key", {{"type", "hello"}, {"key", QString::fromLatin1(RandomSecret(32))}}, "key"},
        {"key's hash for a key", {{"type", "hello"}, {"key", QString::fromLatin1(SecretHash(key.toLatin1()))}}, "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(expectRefused(c.hello, c.reason));
    }
    {
        SCOPED_TRACE("input before hello");
        PageSocket early(port());
        ASSERT_TRUE(early.open());
        posted();
        early.send({{"type", "input"}, {"tag", 4}, {"data", ""}});
        early.send({{"type", "hello"}, {"key", key}});
        ASSERT_TRUE(early.waitFor("welcome"));
        RunEventsFor(300);
        EXPECT_TRUE(posted().empty());
    }

    // Forget, in the window: the key is revoked and its browser let go.
    const QAbstractItemModel* rows = window->approvalsTable->model();
    ASSERT_EQ(rows->rowCount(), 1);
    window->approvalsTable->selectRow(0);
    ASSERT_TRUE(window->forgetButton->isEnabled());
    QTest::mouseClick(window->forgetButton, Qt::LeftButton);
    ASSERT_TRUE(paired->waitFor("refused"));
    EXPECT_TRUE(paired->waitForClose());
    EXPECT_EQ(rows->rowCount(), 0);
    const int streamed = paired->binaries();
    ASSERT_NO_FATAL_FAILURE(expectRefused({{"type", "hello"}, {"key", key}}, "key"));
    EXPECT_EQ(paired->binaries(), streamed);
    EXPECT_EQ(server().browserViewers(), 0);
}

// A TLS client of the page's port offering only `ciphers` (all it has when
// empty) at `protocol`: whether the handshake completes, and the
// certificate it was shown.
struct Handshake {
    bool encrypted = false;
    QSslCertificate certificate;
};
Handshake TryHandshake(quint16 port, QSsl::SslProtocol protocol, const QStringList& ciphers)
{
    QSslSocket socket;
    QSslConfiguration tls = socket.sslConfiguration();
    tls.setProtocol(protocol);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!ciphers.isEmpty()) {
        QList<QSslCipher> offered;
        for (const QString& name : ciphers) offered << QSslCipher(name);
        tls.setCiphers(offered);
    }
    socket.setSslConfiguration(tls);
    // A PSK client has a key to offer, so only the server's choice decides.
    QObject::connect(&socket, &QSslSocket::preSharedKeyAuthenticationRequired, &socket,
                     [](QSslPreSharedKeyAuthenticator* psk) {
                         psk->setIdentity("viewer");
                         psk->setPreSharedKey(QByteArray(16, 'k'));
                     });
    bool failed = false;
    QObject::connect(&socket, &QSslSocket::errorOccurred, &socket, [&] { failed = true; });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    WaitUntil([&] { return socket.isEncrypted() || failed; }, 10000);
    return {socket.isEncrypted(), socket.peerCertificate()};
}

TEST_F(PageSocketTest, TlsOffersOnlyForwardSecretAeadSuitesAndNamesTheComputersAddresses)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    struct Case {
        const char* name;
        QSsl::SslProtocol protocol;
        QStringList ciphers;
        bool accepted;
    };
    const Case cases[] = {
        {"TLS 1.3", QSsl::TlsV1_3, {}, true},
        {"ECDHE AES-GCM", QSsl::TlsV1_2, {"ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
        {"ECDHE ChaCha20", QSsl::TlsV1_2, {"ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
        {"CBC with SHA-1", QSsl::TlsV1_2, {"ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA", "AES128-SHA"}, false},
        {"CBC with SHA-2", QSsl::TlsV1_2, {"ECDHE-ECDSA-AES128-SHA256", "ECDHE-ECDSA-AES256-SHA384"}, false},
        {"pre-shared keys", QSsl::TlsV1_2, {"PSK-AES128-GCM-SHA256", "ECDHE-PSK-CHACHA20-POLY1305", "PSK-AES128-CBC-SHA"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : c.ciphers) ASSERT_FALSE(QSslCipher(name).isNull()) << "the client lacks " << name.toStdString();
        EXPECT_EQ(TryHandshake(port(), c.protocol, c.ciphers).encrypted, c.accepted);
    }

    // The certificate names this computer's addresses (a LAN one when it
    // has one) beside the loopback, and the key is the one the window shows.
    const Handshake shown = TryHandshake(port(), QSsl::TlsV1_2OrLater, {});
    ASSERT_TRUE(shown.encrypted);
    const QStringList named = shown.certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    EXPECT_TRUE(named.contains("127.0.0.1"));
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp) || !(interface.flags() & QNetworkInterface::IsRunning)
            || (interface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                EXPECT_TRUE(named.contains(entry.ip().toString())) << entry.ip().toString().toStdString();
            }
        }
    }
    EXPECT_EQ(shown.certificate, server().certificate()->certificate);
    EXPECT_TRUE(window->pairing->fingerprint->toPlainText().contains(server().certificate()->fingerprint()));
}

TEST_F(PageSocketTest, HostileMessagesAreDroppedWithALogLineAndThePicturesGoOn)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    std::unique_ptr<PageSocket> hostile = pairedSocket();
    std::unique_ptr<PageSocket> bystander = pairedSocket();
    ASSERT_TRUE(WaitUntil([&] { return hostile->binaries() >= 3 && bystander->binaries() >= 3; }, 15000));
    posted();

    struct Case {
        const char* name;
        std::function<void(PageSocket&)> send;
        const char* logged;
    };
    auto text = [](QString message) { return [message](PageSocket& socket) { socket.sendText(message); }; };
    auto json = [](QJsonObject message) { return [message](PageSocket& socket) { socket.send(message); }; };
    const Case cases[] = {
        {"too long", text(QString(5000, 'x')), "sent a message too long; dropped"},
        {"not JSON", text("{{{"), "sent a malformed message; dropped"},
        {"not an object", text("[1,2,3]"), "sent a malformed message; dropped"},
        {"binary", [](PageSocket& socket) { socket.sendBinary(QByteArray(100, '\x01')); }, "sent a binary message; dropped"},
        {"unknown type", json({{"type", "format-disk"}}), "sent a message of unknown type; dropped"},
        {"no type", json({{"tag", 4}}), "sent a message of unknown type; dropped"},
        {"the version message", json({{"type", "input"}, {"tag", 1000}, {"data", "12"}}), "of no input tag; dropped"},
        {"the greeting", json({{"type", "input"}, {"tag", 100}, {"data", "hi"}}), "of no input tag; dropped"},
        {"a tag that is no integer", json({{"type", "input"}, {"tag", 4.5}}), "of no input tag; dropped"},
        {"a tag as text", json({{"type", "input"}, {"tag", "4"}}), "of no input tag; dropped"},
        {"data that is no text", json({{"type", "input"}, {"tag", 2}, {"data", QJsonArray {1, 2}}}),
         "whose data is no text; dropped"},
        {"a long key name", json({{"type", "input"}, {"tag", 11}, {"data", QString(100, 'A')}}),
         "an input message too long; dropped"},
        {"a paint report of no frame", json({{"type", "painted"}, {"seq", -1}}), "a paint report of no frame; dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same line at most a few times in a while; the others are summed up later.
        const size_t logged = MatchingLines(log(), c.logged).size();
        const size_t expected = std::min<size_t>(logged + 1, LogBudget::kTimesPerWindow);
        c.send(*hostile);
        ASSERT_TRUE(WaitUntil([&] { return MatchingLines(log(), c.logged).size() >= expected; }, 5000)) << log();
        EXPECT_FALSE(hostile->closed());
    }
    // A flood of them adds no line to the log (the paint report after it
    // says when it has been read).
    const size_t logLines = MatchingLines(log(), "").size();
    for (int i = 0; i < 500; ++i) hostile->sendText("{{{");
    hostile->send({{"type", "painted"}, {"seq", -1}});
    ASSERT_TRUE(WaitUntil([&] { return MatchingLines(log(), "a paint report of no frame; dropped$").size() == 2; }));
    EXPECT_EQ(MatchingLines(log(), "sent a malformed message; dropped$").size(), size_t(LogBudget::kTimesPerWindow));
    EXPECT_LE(MatchingLines(log(), "").size(), logLines + 2) << log();
    // The pictures go on to both, and nothing was typed or clicked.
    const int hostileFrames = hostile->binaries();
    const int bystanderFrames = bystander->binaries();
    EXPECT_TRUE(WaitUntil([&] { return hostile->binaries() > hostileFrames + 3; }, 10000));
    EXPECT_TRUE(posted().empty());

    // A message too big even to hold: that socket is closed, the other streams on.
    hostile->sendText(QString(200 * 1024, 'y'));
    EXPECT_TRUE(hostile->waitForClose());
    EXPECT_TRUE(WaitUntil([&] { return bystander->binaries() > bystanderFrames + 10; }, 10000));
    EXPECT_EQ(server().browserViewers(), 1);
}

// The HTTP responses whole at the front of `bytes`, taken from it.
std::vector<QByteArray> TakeResponses(QByteArray& bytes)
{
    std::vector<QByteArray> responses;
    for (;;) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0) return responses;
        const qsizetype field = bytes.indexOf("Content-Length: ");
        if (field < 0 || field > end) return responses;
        const qsizetype length = bytes.mid(field + 16, bytes.indexOf("\r\n", field) - field - 16).toLongLong();
        if (bytes.size() < end + 4 + length) return responses;
        responses.push_back(bytes.left(end + 4 + length));
        bytes.remove(0, end + 4 + length);
    }
}

TEST_F(PageSocketTest, APageLoadsOverOneConnection)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted("127.0.0.1", port());
    ASSERT_TRUE(WaitUntil([&] { return socket.isEncrypted(); }, 10000));
    bool closed = false;
    QObject::connect(&socket, &QSslSocket::disconnected, [&] { closed = true; });

    // Its files asked for at once, one after the other, as a browser may.
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
    for (const char* path : {"/", "/viewer.css", "/viewer.js"})
        socket.write("GET " + QByteArray(path) + " HTTP/1.1\r\n" + host + "\r\n");
    QByteArray bytes;
    std::vector<QByteArray> responses;
    ASSERT_TRUE(WaitUntil([&] {
        bytes += socket.readAll();
        for (QByteArray& response : TakeResponses(bytes)) responses.push_back(response);
        return responses.size() >= 3;
    }, 10000)) << responses.size();
    for (const QByteArray& response : responses) {
        EXPECT_TRUE(response.startsWith("HTTP/1.1 200 OK\r\n")) << response.left(200).toStdString();
        EXPECT_TRUE(response.contains("\r\nConnection: keep-alive\r\n"));
    }
    EXPECT_TRUE(responses[0].contains("viewer.js"));
    RunEventsFor(300);
    EXPECT_FALSE(closed) << "kept for the next request";

    // The last one says so; the host closes then.
    socket.write("GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        bytes += socket.readAll();
        for (QByteArray& response : TakeResponses(bytes)) responses.push_back(response);
        return responses.size() >= 4 && closed;
    }, 10000)) << responses.size();
    EXPECT_TRUE(responses[3].contains("\r\nConnection: close\r\n"));
}

// A browser that stops reading, spoken to on a raw TLS socket: the host's
// WebSocket frames pile up in its buffers until it reads again.
class StalledBrowser {
public:
    StalledBrowser(quint16 port, const QString& key)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket_.setSslConfiguration(tls);
        socket_.connectToHostEncrypted("127.0.0.1", port);
        if (!WaitUntil([&] { return socket_.isEncrypted(); }, 10000)) return;
        const QByteArray origin = "https://127.0.0.1:" + QByteArray::number(port);
        socket_.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin + "\r\n\r\n");
        QByteArray head;
        if (!WaitUntil([&] {
                head += socket_.readAll();
                return head.contains("\r\n\r\n");
            }, 10000) || !head.startsWith("HTTP/1.1 101"))
            return;
        // One masked text frame (mask of zeros: the payload as it is).
        const QByteArray hello = "{\"type\":\"hello\",\"key\":\"" + key.toLatin1() + "\"}";
        QByteArray frame;
        frame.append(char(0x81));
        frame.append(char(0x80 | hello.size()));
        frame.append(QByteArray(4, '\0'));
        frame.append(hello);
        socket_.write(frame);
        upgraded_ = true;
    }

    bool upgraded() const { return upgraded_; }
    // Qt takes no more bytes from the kernel once its own buffer is full.
    void setReading(bool reading)
    {
        socket_.setReadBufferSize(reading ? 0 : 1);
        if (reading) received_ += socket_.readAll().size();
    }
    qint64 received()
    {
        received_ += socket_.readAll().size();
        return received_;
    }

private:
    QSslSocket socket_;
    bool upgraded_ = false;
    qint64 received_ = 0;
};

class MovingPageSocketTest : public PageSocketTest {
protected:
    // Every pixel moves: big pictures, so a backlog builds fast.
    const char* scene() const override { return "synthetic:motion"; }
};

TEST_F(MovingPageSocketTest, ABrowserThatStopsReadingMissesFramesAndResumesAtAKeyFrame)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    QString key;
    std::unique_ptr<PageSocket> bystander = pairedSocket(&key);
    StalledBrowser stalled(port(), key);
    ASSERT_TRUE(stalled.upgraded());
    ASSERT_TRUE(WaitUntil([&] { return server().browserViewers() == 2; }, 10000));
    stalled.setReading(false);

    ASSERT_TRUE(WaitUntil([&] { return log().find("fell behind") != std::string::npos; }, 60000)) << log();
    const int before = bystander->binaries();
    EXPECT_TRUE(WaitUntil([&] { return bystander->binaries() > before + 10; }, 10000))
        << "the one that reads gets every picture on";
    EXPECT_EQ(MatchingLines(log(), "fell behind").size(), 1u) << "said once, not for every frame missed";

    stalled.setReading(true);
    EXPECT_TRUE(WaitUntil([&] {
        stalled.received();
        return log().find("caught up; frames resume at a key frame") != std::string::npos;
    }, 30000)) << log();
    EXPECT_EQ(server().browserViewers(), 2);
}

} // namespace

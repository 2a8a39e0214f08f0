// SPDX-License-Identifier: GPL-3.0-or-later
// The host's second kind of viewer: any browser on the network. It serves
// the viewer page over HTTPS, pairs browsers by the QR code's token, streams
// the frame loop's pictures to the paired ones as H.264 and hands their
// input to the same handler as native viewers' messages. Main thread only.
#pragma once

#include "BrowserFrames.h"
#include "FramePairGate.h"
#include "H264Worker.h"
#include "LogBudget.h"
#include "PairingTokens.h"
#include "TokenBucket.h"
#include "WebCertificate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BrowserViewerKeys;
class QSslCipher;
class QSslSocket;
class WebAcceptor;
class QWebSocketServer;
class WebViewerSession;

class WebViewerServer final : public QObject, public BrowserFrames {
    Q_OBJECT

public:
    // User defaults: the port (0: any free one) and the address to listen on
    // (empty: every address of the computer).
    static constexpr const char* kPortKey = "WebViewerPort";
    static constexpr const char* kAddressKey = "WebViewerAddress";
    static constexpr quint16 kDefaultPort = 56190;
    // Failed pairings (unknown tokens or keys) an address may make: a few at
    // once, then one every few seconds. Beyond, its hellos are refused
    // unread, the right token too, so that guessing gets nowhere.
    static constexpr double kPairingFailures = 10.0;
    static constexpr double kPairingFailuresPerSecond = 1.0 / 6.0;
    // How often the computer's addresses are compared with those the
    // certificate names (a laptop moves between networks; DHCP renews).
    static constexpr int kAddressCheckMs = 5000;

    // A viewer's input message: tag and payload, as a native viewer sends them.
    using InputHandler = std::function<void(int tag, const char* data, int size)>;

    WebViewerServer(BrowserViewerKeys& keys, InputHandler input, QObject* parent = nullptr);
    ~WebViewerServer() override;

    // Loads or makes the certificate, listens and logs the pairing URLs.
    bool start(QString& error);
    // Makes the certificate anew, with the same key, when the computer's
    // addresses are no longer those it names; new connections get it.
    void checkAddresses();
    // Where the computer's addresses come from: PairingAddresses, unless a
    // test moves the computer to another network.
    void setAddressSource(std::function<QList<QHostAddress>()> source) { m_addressSource = std::move(source); }
    quint16 port() const;
    const std::optional<WebCertificate>& certificate() const { return m_certificate; }
    PairingTokens& tokens() { return m_tokens; }
    // https://ADDRESS:PORT/#TOKEN for each address the page is reached at.
    QStringList pairingUrls() const;

    // Browsers being streamed to.
    int browserViewers() const;
    // Whether the H.264 encoder is wanted: from a browser's first picture
    // until the last browser leaves.
    bool encoderRunning() const { return m_encoding; }
    // The paint reports of the browsers being streamed to, the last ones
    // each; a frame's sequence number is the one `nextSequence` gave
    // before the frame loop handed it over.
    std::vector<WebViewerSession*> sessions() const;
    uint32_t nextSequence() const { return m_sequence; }
    uint64_t bytesSent() const { return m_bytesSent; }

    // From the frame loop.
    // The pointer is drawn into the browsers' pictures, in the copy the
    // encoder takes: one picture, one path, and nothing for the page to do.
    void frame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer) override;
    void stillFrame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer) override;
    bool watched() const override { return browserViewers() != 0; }
    bool wantsStillFrame() const override { return anyWantsKeyFrame() && !m_keyFramePending; }

signals:
    void pairingUrlsChanged();
    void browserViewersChanged();
    // A browser is owed a picture (it joined, or asks for a key frame): a
    // frame loop that waits for the display's next frame must run now.
    void pictureWanted();

private:
    void logPairingUrls() const;
    // "renewed " or "" before "for ADDRESSES; public key SHA-256 ...".
    void logCertificate(const char* how) const;
    QList<QHostAddress> interfaceAddresses() const;
    // The computer's addresses and the one listened on.
    QList<QHostAddress> certificateAddresses() const;
    void upgrade(QSslSocket* socket);
    void sessionReady();
    void hello(WebViewerSession* session, const QByteArray& token, const QByteArray& key);
    // Logs the refusal and counts a failed pairing (`failed`) against its address.
    void refuse(WebViewerSession* session, const QByteArray& reason, const char* why, bool failed);
    void painted(WebViewerSession* session, uint32_t sequence, double pageAt);
    void closed(WebViewerSession* session);
    void revoked(const QString& name);
    void submit(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer, bool key);
    // Sends an encoded picture to every browser its gate admits.
    void send(const H264Worker::Result& result);
    bool anyWantsKeyFrame() const;
    void stopEncoderWhenAlone();

    BrowserViewerKeys& m_keys;
    InputHandler m_input;
    PairingTokens m_tokens;
    // What peers do that is worth a line, at most a few times a window each.
    LogBudget m_log;
    AddressRates m_pairingFailures {kPairingFailuresPerSecond, kPairingFailures};
    std::optional<WebCertificate> m_certificate;
    QStringList m_certificateAddresses;
    std::function<QList<QHostAddress>()> m_addressSource;
    QTimer m_addressCheck;
    QHostAddress m_address;
    std::unique_ptr<WebAcceptor> m_server;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::vector<QSslSocket*> m_upgrading;  // handed to the WebSocket server, owned by it
    std::vector<std::unique_ptr<WebViewerSession, void (*)(WebViewerSession*)>> m_sessions;
    bool m_encoding = false;
    // A key frame is on its way through the encoder (the one numbered
    // `m_keyFrameSequence`): no need to ask again until a picture from then
    // on is back, whatever became of it.
    bool m_keyFramePending = false;
    uint32_t m_keyFrameSequence = 0;
    FrameBacklogBound m_bound;
    uint32_t m_sequence = 0;
    // When each of the last frames was captured, by sequence modulo the size.
    std::array<double, 256> m_captured {};
    uint64_t m_bytesSent = 0;
    H264Worker m_worker;  // last: its thread stops before the rest goes
};

// What the page's TLS offers: TLS 1.3's suites, and at TLS 1.2 only ECDHE
// with AES-GCM or ChaCha20-Poly1305 (no CBC, no SHA-1 MACs, no PSK).
QList<QSslCipher> WebCiphers();

// The IPv4 addresses of the computer's network interfaces that are up, not
// the loopback; 127.0.0.1 alone when there is none.
QList<QHostAddress> PairingAddresses();

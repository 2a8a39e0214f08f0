// The host's second kind of viewer: any browser on the network. It serves
// the viewer page over HTTPS, pairs browsers by the QR code's token, streams
// the frame loop's pictures to the paired ones as H.264 and hands their
// input to the same handler as native viewers' messages. Main thread only.
#pragma once

#include "BrowserFrames.h"
#include "FramePairGate.h"
#include "H264Encoder.h"
#include "PairingTokens.h"
#include "WebCertificate.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BrowserViewerKeys;
class QSslServer;
class QSslSocket;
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

    // A viewer's input message: tag and payload, as a native viewer sends them.
    using InputHandler = std::function<void(int tag, const char* data, int size)>;

    WebViewerServer(BrowserViewerKeys& keys, InputHandler input, QObject* parent = nullptr);
    ~WebViewerServer() override;

    // Loads or makes the certificate, listens and logs the pairing URLs.
    bool start(QString& error);
    quint16 port() const;
    const std::optional<WebCertificate>& certificate() const { return m_certificate; }
    PairingTokens& tokens() { return m_tokens; }
    // https://ADDRESS:PORT/#TOKEN for each address the page is reached at.
    QStringList pairingUrls() const;

    // Browsers being streamed to.
    int browserViewers() const;
    bool encoderRunning() const { return m_encoder.isOpen(); }
    // Every browser's capture-to-paint times so far, in seconds.
    std::vector<double> latencies() const;
    uint64_t bytesSent() const { return m_bytesSent; }

    // From the frame loop.
    void frame(const uint8_t* pixels, int width, int height, int stride) override;
    void stillFrame() override;

signals:
    void pairingUrlsChanged();
    void browserViewersChanged();

private:
    void logPairingUrls() const;
    void upgrade(QSslSocket* socket);
    void sessionReady();
    void hello(WebViewerSession* session, const QByteArray& token, const QByteArray& key);
    void painted(WebViewerSession* session, uint32_t sequence);
    void closed(WebViewerSession* session);
    void revoked(const QString& name);
    // Sends `unit` to every browser its gate admits; true when one wanted a key frame.
    void send(const H264Encoder::Unit& unit, int width, int height);
    bool anyWantsKeyFrame() const;
    void stopEncoderWhenAlone();

    BrowserViewerKeys& m_keys;
    InputHandler m_input;
    PairingTokens m_tokens;
    std::optional<WebCertificate> m_certificate;
    QHostAddress m_address;
    std::unique_ptr<QSslServer> m_server;
    std::unique_ptr<QWebSocketServer> m_webSockets;
    std::vector<QSslSocket*> m_upgrading;  // handed to the WebSocket server, owned by it
    std::vector<std::unique_ptr<WebViewerSession, void (*)(WebViewerSession*)>> m_sessions;
    H264Encoder m_encoder;
    FrameBacklogBound m_bound;
    uint32_t m_sequence = 0;
    // When each of the last frames was captured, by sequence modulo the size.
    std::array<double, 256> m_captured {};
    uint64_t m_bytesSent = 0;
};

// The IPv4 addresses of the computer's network interfaces that are up, not
// the loopback; 127.0.0.1 alone when there is none.
QList<QHostAddress> PairingAddresses();

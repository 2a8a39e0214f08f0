// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebViewerServer.h"

#include "BrowserViewerKeys.h"
#include "MediaTime.h"
#include "UIMainDialog.h"
#include "WebAcceptor.h"
#include "WebPageConnection.h"
#include "WebViewerSession.h"

#include <Foundation/NSLog.h>

#include <QNetworkInterface>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslCipher>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

#include <algorithm>

namespace {

// A session may be inside one of its own signals when it goes.
void DeleteSessionLater(WebViewerSession* session)
{
    if (session) session->deleteLater();
}

// Puts a 16-byte header before the encoded picture: byte 0 is 1, byte 1 the key frame flag, bytes
// 2 and 3 stay zero, then sequence, width and height follow as little-endian 32-bit numbers at 4,
// 8 and 12. A width of 1920 (0x780) is sent as 80 07 00 00. The page reads the same layout, so
// both ends have to change together.
QByteArray FrameMessage(const H264Encoder::Unit& unit, uint32_t sequence, int width, int height)
{
    QByteArray message(16, '\0');
    message[0] = 1;
    message[1] = unit.key ? 1 : 0;
    qToLittleEndian<quint32>(sequence, message.data() + 4);
    qToLittleEndian<quint32>(quint32(width), message.data() + 8);
    qToLittleEndian<quint32>(quint32(height), message.data() + 12);
    return message + unit.bytes;
}

} // namespace

QList<QHostAddress> PairingAddresses()
{
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) addresses.append(entry.ip());
    }
    // The list is never empty: with no network up, the pairing URL still works on this computer.
    if (addresses.isEmpty()) addresses.append(QHostAddress(QHostAddress::LocalHost));
    return addresses;
}

WebViewerServer::WebViewerServer(BrowserViewerKeys& keys, InputHandler input, QObject* parent)
    : QObject(parent),
      m_keys(keys),
      m_input(std::move(input)),
      m_worker(this, [this](const H264Worker::Result& result) { send(result); })
{
    connect(&m_tokens, &PairingTokens::tokenChanged, this, [this] {
        logPairingUrls();
        emit pairingUrlsChanged();
    });
    connect(&m_keys, &BrowserViewerKeys::revoked, this, &WebViewerServer::revoked);
}

WebViewerServer::~WebViewerServer()
{
    // No session is in a signal of its own now: they go at once.
    for (auto& session : m_sessions) {
        // Disconnected first, as a closed signal during the delete would make closed() erase from
        // the list this loop walks. release() then bypasses the list's deleter, which would only
        // schedule the deletion.
        disconnect(session.get(), nullptr, this, nullptr);
        delete session.release();
    }
}

QList<QSslCipher> WebCiphers()
{
    QList<QSslCipher> chosen;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        // TLS 1.3 suites are known by their prefix and all taken. Those for TLS 1.2 need an
        // ephemeral key exchange and authenticated encryption: ECDHE-RSA-AES128-GCM-SHA256 stays,
        // ECDHE-RSA-AES128-SHA and AES128-GCM-SHA256 go. PSK suites go too, as they need a key
        // shared beforehand.
        const bool tls13 = name.startsWith(QLatin1String("TLS_"));
        const bool aead = name.contains(QLatin1String("-GCM-")) || name.contains(QLatin1String("CHACHA20"));
        if (tls13 || (name.startsWith(QLatin1String("ECDHE-")) && aead && !name.contains(QLatin1String("PSK"))))
            chosen << cipher;
    }
    return chosen;
}

QList<QHostAddress> WebViewerServer::interfaceAddresses() const
{
    return m_addressSource ? m_addressSource() : PairingAddresses();
}

QList<QHostAddress> WebViewerServer::certificateAddresses() const
{
    QList<QHostAddress> addresses = interfaceAddresses();
    // A fixed listening address need not be among the interface addresses, loopback for one, yet
    // browsers will open the page by it.
    if (m_address != QHostAddress(QHostAddress::Any)) addresses << m_address;
    return addresses;
}

// Run by the timer that start() sets, so that a computer that changes networks gets a certificate
// naming its new addresses. When renewal fails, m_certificateAddresses keeps its old value, so the
// next tick finds the difference again and retries.
void WebViewerServer::checkAddresses()
{
    if (!m_certificate) return;
    const QList<QHostAddress> addresses = certificateAddresses();
    if (CertificateAddresses(addresses) == m_certificateAddresses) return;
    QString error;
    std::optional<WebCertificate> renewed = LoadOrCreateWebCertificate(UserDefaultsDirectory(), addresses, error);
    // The old one goes on serving: better a warning than no page.
    if (!renewed) {
        m_log.say(QStringLiteral("Browser viewer page certificate not renewed: %1").arg(error));
        return;
    }
    m_certificate = std::move(renewed);
    m_certificateAddresses = CertificateAddresses(addresses);
    m_server->setIdentity(m_certificate->certificate, m_certificate->privateKey);
    logCertificate("renewed ");
    logPairingUrls();
    emit pairingUrlsChanged();
}

void WebViewerServer::logCertificate(const char* how) const
{
    NSLog("Browser viewer page certificate %sfor %s; public key SHA-256 %s", how,
          qPrintable(m_certificateAddresses.join(QLatin1String(", "))), qPrintable(m_certificate->fingerprint()));
}

// Reads the settings, gets a certificate for the addresses, then listens. The order matters:
// certificateAddresses() depends on m_address, and the acceptor needs the finished TLS
// configuration. On false, `error` holds the reason, and neither the address timer nor the pairing
// log has been started.
bool WebViewerServer::start(QString& error)
{
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    bool isNumber = false;
    uint port = defaults.value(kPortKey, kDefaultPort).toString().toUInt(&isNumber);
    // A port that is no number or too large, such as "70000", falls back to the default. 0 passes
    // and lets the system choose, which is why URLs are built from port() and not from the
    // setting.
    if (!isNumber || port > 65535) port = kDefaultPort;
    const QString address = defaults.value(kAddressKey).toString().trimmed();
    m_address = address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(address);
    // A bad address is an error, not a fallback: listening on every interface instead would open
    // the page wider than the setting asked for.
    if (m_address.isNull()) {
        error = QStringLiteral("the address setting is no address");
        return false;
    }
    const QList<QHostAddress> addresses = certificateAddresses();
    m_certificate = LoadOrCreateWebCertificate(UserDefaultsDirectory(), addresses, error);
    if (!m_certificate) return false;
    m_certificateAddresses = CertificateAddresses(addresses);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_certificate->certificate);
    tls.setPrivateKey(m_certificate->privateKey);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setCiphers(WebCiphers());
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // browsers bring no certificate
    m_server = std::make_unique<WebAcceptor>(tls);
    // Non-secure because WebAcceptor has already done the TLS handshake: this server never listens
    // itself and only sees the decrypted stream of sockets given to it by upgrade().
    m_webSockets = std::make_unique<QWebSocketServer>(QStringLiteral("Skervalin Host"),
                                                      QWebSocketServer::NonSecureMode);
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this, &WebViewerServer::sessionReady);
    connect(m_server.get(), &WebAcceptor::encrypted, this, [this](QSslSocket* socket) {
        auto* connection = new WebPageConnection(socket, this);
        connect(connection, &WebPageConnection::upgradeRequested, this, &WebViewerServer::upgrade);
    });
    if (!m_server->listen(m_address, quint16(port))) {
        error = m_server->errorString();
        return false;
    }
    logCertificate("");
    connect(&m_addressCheck, &QTimer::timeout, this, &WebViewerServer::checkAddresses);
    m_addressCheck.start(kAddressCheckMs);
    const WebAdmission::Limits& limits = m_server->admission().limits();
    NSLog("Browser viewer page: at most %d connections, %d of them in their TLS handshake, %d unfinished per address",
          limits.connections, limits.handshakes, limits.unpairedPerAddress);
    logPairingUrls();
    return true;
}

quint16 WebViewerServer::port() const { return m_server ? m_server->serverPort() : 0; }

// The token sits behind the '#', a part of the URL that browsers do not send in the HTTP request;
// it comes back through the session's hello signal instead. With a fixed address there is one URL,
// otherwise one for each interface address. Empty before start().
QStringList WebViewerServer::pairingUrls() const
{
    QStringList urls;
    if (!m_server) return urls;
    const QList<QHostAddress> addresses =
        m_address == QHostAddress(QHostAddress::Any) ? interfaceAddresses() : QList<QHostAddress> {m_address};
    for (const QHostAddress& address : addresses)
        urls << QStringLiteral("https://%1:%2/#%3")
                    .arg(address.toString())
                    .arg(port())
                    .arg(QString::fromLatin1(m_tokens.current()));
    return urls;
}

// Whoever can read the host's log may pair, as whoever can see its window:
// the token is for one browser and ten minutes only.
void WebViewerServer::logPairingUrls() const
{
    for (const QString& url : pairingUrls()) NSLog("Browser viewer pairing: %s", qPrintable(url));
}

void WebViewerServer::upgrade(QSslSocket* socket)
{
    // Listed before the handshake begins, so that sessionReady() can find the TLS socket under the
    // finished WebSocket.
    m_upgrading.push_back(socket);
    // A handshake that fails never reaches sessionReady(), so the socket's end takes it off the
    // list. The pointer is only compared here, never followed, and erasing one already gone does
    // nothing.
    connect(socket, &QObject::destroyed, this, [this, socket] { std::erase(m_upgrading, socket); });
    m_webSockets->handleConnection(socket);
}

void WebViewerServer::sessionReady()
{
    while (QWebSocket* socket = m_webSockets->nextPendingConnection()) {
        // The TLS socket under it is the one of the same peer.
        auto transport = std::find_if(m_upgrading.begin(), m_upgrading.end(), [&](QSslSocket* candidate) {
            // Address and port together name one TCP peer; the address alone would mix up two
            // browsers on one computer or behind one router.
            return candidate->peerPort() == socket->peerPort() && candidate->peerAddress() == socket->peerAddress();
        });
        QSslSocket* tls = transport == m_upgrading.end() ? nullptr : *transport;
        if (transport != m_upgrading.end()) m_upgrading.erase(transport);
        auto* session = new WebViewerSession(socket, tls, m_log);
        connect(session, &WebViewerSession::hello, this, &WebViewerServer::hello);
        // Input counts only while the session is streaming, so a browser that has not been
        // accepted by hello() cannot move the pointer or type.
        connect(session, &WebViewerSession::input, this, [this](WebViewerSession* from, int tag, const QByteArray& data) {
            if (from->state() == WebViewerSession::State::Streaming && m_input)
                m_input(tag, data.constData(), int(data.size()));
        });
        connect(session, &WebViewerSession::keyFrameRequested, this, [this](WebViewerSession* from) {
            // The flag stays set until send() has a key frame admitted for this session.
            // pictureWanted asks for a picture now, as a still screen would bring none by itself.
            from->wantsKeyFrame = true;
            emit pictureWanted();
        });
        connect(session, &WebViewerSession::painted, this, &WebViewerServer::painted);
        connect(session, &WebViewerSession::closed, this, &WebViewerServer::closed);
        m_sessions.emplace_back(session, DeleteSessionLater);
    }
}

// Decides whether a new session may watch. A token is tried first and, once redeemed, exchanged
// for a lasting key that accept() is given for the browser; without a token, a key from an earlier
// pairing must still have a name. A page that sends both is judged by the token alone.
void WebViewerServer::hello(WebViewerSession* session, const QByteArray& token, const QByteArray& key)
{
    // Checked before token and key, so an address that has used up its failures is refused even
    // with a valid one. This refusal is not counted as a failure itself, so retrying does not
    // lengthen the wait.
    if (m_pairingFailures.spent(session->address(), CACurrentMediaTime()))
        return refuse(session, "throttled", "too many failed pairings from its address; not checked", false);
    QByteArray newKey;
    QString name;
    if (!token.isEmpty()) {
        if (!m_tokens.redeem(token)) return refuse(session, "token", "pairing token unknown, used or expired", true);
        newKey = m_keys.pair();
        name = m_keys.nameOf(newKey);
        if (name.isEmpty()) return session->refuse("key");
        NSLog("Browser viewer %s paired as %s", qPrintable(session->peer()), qPrintable(name));
    } else if (!key.isEmpty()) {
        name = m_keys.nameOf(key);
        if (name.isEmpty()) return refuse(session, "key", "viewer key unknown or forgotten", true);
    } else {
        return refuse(session, "unpaired", "no pairing token or viewer key", false);
    }
    session->accept(name, newKey);
    m_server->advance(session->transport(), WebAdmission::Stage::Streaming);
    NSLog("Browser viewer %s (%s) streaming; browser viewers: %d", qPrintable(session->peer()), qPrintable(name),
          browserViewers());
    emit browserViewersChanged();
    emit pictureWanted();
}

// By address, not port: what one address keeps trying is summed up.
void WebViewerServer::refuse(WebViewerSession* session, const QByteArray& reason, const char* why, bool failed)
{
    if (failed) m_pairingFailures.take(session->address(), CACurrentMediaTime());
    m_log.say(QStringLiteral("Browser viewer %1 refused: %2").arg(session->address(), QString::fromLatin1(why)));
    session->refuse(reason);
}

// Turns a page's report of a painted frame into a latency. With m_sequence at 500 and, say, 64
// slots in m_captured, reports for 436 to 499 pass: 500 has not been submitted, and the slot of
// 435 already holds the time of 499.
void WebViewerServer::painted(WebViewerSession* session, uint32_t sequence, double pageAt)
{
    // Only frames of the last few are still known; an older or future
    // number says nothing.
    if (sequence >= m_sequence || m_sequence - sequence > m_captured.size()) return;
    // A frame is painted once; a page that says so again is not answered again.
    if (!session->paints.empty() && sequence <= session->paints.back().sequence) return;
    const double now = CACurrentMediaTime();
    // Both times come from the host's clock, so the page's clock need not agree. The span runs
    // from submit() to the arrival of the report, and so includes the report's own way back.
    const double latency = now - m_captured[sequence % m_captured.size()];
    // A few minutes' worth at 60 frames a second; the older half goes.
    if (session->paints.size() >= 16384) session->paints.erase(session->paints.begin(), session->paints.begin() + 8192);
    session->paints.push_back({sequence, now, pageAt});
    session->sendText({{"type", "latency"}, {"ms", latency * 1000.0}});
}

void WebViewerServer::closed(WebViewerSession* session)
{
    // A session that was never accepted has no name, so its end is neither logged nor announced.
    const bool wasStreaming = !session->name().isEmpty();
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                              [&](const auto& owned) { return owned.get() == session; });
    if (found == m_sessions.end()) return;
    disconnect(session, nullptr, this, nullptr);
    m_sessions.erase(found);  // deleted once its signal has returned
    if (wasStreaming) {
        // Still valid after the erase, because the list's deleter only calls deleteLater(). The
        // count no longer includes this session.
        NSLog("Browser viewer %s left; browser viewers: %d", qPrintable(session->peer()), browserViewers());
        emit browserViewersChanged();
    }
    stopEncoderWhenAlone();
}

void WebViewerServer::revoked(const QString& name)
{
    // Collected first: a refused session may close, and closed() erases from m_sessions, which
    // would break a loop over that list.
    std::vector<WebViewerSession*> forgotten;
    for (auto& session : m_sessions)
        if (session->name() == name) forgotten.push_back(session.get());
    for (WebViewerSession* session : forgotten) session->refuse("key");
}

int WebViewerServer::browserViewers() const
{
    return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& session) {
        return session->state() == WebViewerSession::State::Streaming;
    }));
}

std::vector<WebViewerSession*> WebViewerServer::sessions() const
{
    std::vector<WebViewerSession*> streaming;
    for (const auto& session : m_sessions)
        if (session->state() == WebViewerSession::State::Streaming) streaming.push_back(session.get());
    return streaming;
}

bool WebViewerServer::anyWantsKeyFrame() const
{
    const uint64_t bound = m_bound.bytes();
    return std::any_of(m_sessions.begin(), m_sessions.end(), [&](const auto& session) {
        // A session still over the bound is left out of the second reason, because send() would
        // skip the key frame for it and the larger picture would be encoded for nothing.
        if (session->state() != WebViewerSession::State::Streaming) return false;
        // One that fell behind gets its key frame once it has caught up.
        return session->wantsKeyFrame || (session->gate.waitingForKeyFrame() && session->unsentBytes() <= bound);
    });
}

void WebViewerServer::stopEncoderWhenAlone()
{
    if (browserViewers() > 0 || !m_encoding) return;
    m_worker.close();
    m_encoding = false;
    // A key frame still in the closed worker may never come back. Left set, the flag would keep
    // frame() and stillFrame() from asking for another after a restart.
    m_keyFramePending = false;
    NSLog("H.264 encoder stopped: no browser viewer left");
}

void WebViewerServer::frame(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer)
{
    if (browserViewers() == 0) return stopEncoderWhenAlone();
    // While a key frame is on its way no second one is asked for: the one pending serves all the
    // sessions that wait.
    submit(pixels, width, height, stride, pointer, anyWantsKeyFrame() && !m_keyFramePending);
}

void WebViewerServer::stillFrame(const uint8_t* pixels, int width, int height, int stride,
                                 const CursorPicture& pointer)
{
    if (browserViewers() == 0) return stopEncoderWhenAlone();
    // The picture stands still: only a browser that needs a start gets it again.
    if (anyWantsKeyFrame() && !m_keyFramePending) submit(pixels, width, height, stride, pointer, true);
}

// Gives the picture the next sequence number and notes its time before the worker gets it, so that
// painted() can look it up. The first picture after a start is forced to be a key frame, since a
// decoder cannot begin with any other.
void WebViewerServer::submit(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer,
                             bool key)
{
    if (!m_encoding) {
        m_encoding = true;
        key = true;
        NSLog("H.264 encoder started at %dx%d for browser viewers", width, height);
    }
    if (key && !m_keyFramePending) {
        m_keyFramePending = true;
        // The number this picture is about to get; send() compares results with it to know when
        // the request is served.
        m_keyFrameSequence = m_sequence;
    }
    m_captured[m_sequence % m_captured.size()] = CACurrentMediaTime();
    m_worker.submit(pixels, width, height, stride, pointer, key, m_sequence++);
}

// Sends one encoded picture to the sessions that can use it. The message is built once and shared;
// each session's gate then decides by its own backlog, so a slow browser loses frames without
// holding up the others.
void WebViewerServer::send(const H264Worker::Result& result)
{
    const H264Encoder::Unit& unit = result.unit;
    // If the key frame was asked for with picture 40, a result for 39 that was already being
    // encoded leaves the request pending, and 40 or any later one ends it.
    if (result.sequence >= m_keyFrameSequence) m_keyFramePending = false;
    if (!m_encoding) return;  // stopped meanwhile
    const QByteArray message = FrameMessage(unit, result.sequence, result.width, result.height);
    const uint64_t bound = m_bound.bytes();
    for (auto& session : m_sessions) {
        if (session->state() != WebViewerSession::State::Streaming) continue;
        const bool wasWaiting = session->gate.waitingForKeyFrame();
        const uint64_t unsent = session->unsentBytes();
        // The gate is told whether the backlog is over the bound and whether this is a key frame.
        // Its state was read beforehand, so falling behind is logged once, at the change, and not
        // for each skipped frame.
        if (!session->gate.admitHeader(unit.key, unsent > bound) || !session->gate.admitData()) {
            if (!wasWaiting)
                NSLog("Browser viewer %s fell behind with %llu bytes unsent; skipping frames until it catches up",
                      qPrintable(session->peer()), (unsigned long long)unsent);
            continue;
        }
        if (wasWaiting)
            NSLog("Browser viewer %s caught up; frames resume at a key frame after %llu skipped",
                  qPrintable(session->peer()), (unsigned long long)session->gate.skippedPairs());
        // Cleared before the check below, so that the key frame itself goes out while the frames
        // before it are held back.
        if (unit.key) session->wantsKeyFrame = false;
        // A browser that has had no key frame yet cannot decode this one.
        if (session->wantsKeyFrame) continue;
        session->sendFrame(message);
        m_bytesSent += uint64_t(message.size());
    }
    // Updated after the loop, so this picture was judged by the bound that earlier ones had set.
    // It is counted even if no session took it. Header and data travel as one message here, hence
    // the empty header.
    m_bound.headerQueued(QByteArray(), unit.key);
    m_bound.dataQueued(message);
    // One that joined while this picture was encoded still needs its start.
    if (wantsStillFrame()) emit pictureWanted();
}

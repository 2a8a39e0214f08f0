// SPDX-License-Identifier: GPL-3.0-or-later
// One browser viewer on its WebSocket: it must name its pairing token or
// viewer key first; until the host accepts it, nothing is streamed to it and
// nothing it sends is injected. Its messages are checked here and handed to
// the server as what they ask for.
//
// Page to host: text messages, JSON objects with a "type":
//   {"type":"hello","token":T} or {"type":"hello","key":K}
//   {"type":"input","tag":N,"data":S}   a native viewer's input message
//   {"type":"keyframe"}                 the decoder needs to start afresh
//   {"type":"painted","seq":N,"at":T}   frame N reached the canvas at T
//                                       (milliseconds since 1970)
// Host to page: text {"type":"paired","key":K}, {"type":"welcome"},
// {"type":"refused","reason":R}, {"type":"latency","ms":X}; and binary
// frames: a 16-byte header (kind 1, flags bit 0 key frame, 2 bytes zero,
// then 32-bit little-endian sequence, width, height) and an H.264 access
// unit in Annex B form.
#pragma once

#include "FramePairGate.h"
#include "WebInputPacer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <memory>
#include <vector>

class LogBudget;

class WebViewerSession final : public QObject {
    Q_OBJECT

public:
    // The page says who it is as soon as its socket is open; one that does
    // not holds a connection for nothing.
    static constexpr int kHelloTimeoutMs = 4000;
    // A decoder that needs a fresh start asks once; more often than this,
    // the asking is held back to the end of the interval (a key frame for
    // one browser is one for all, and costs each many times a frame).
    static constexpr int kKeyFrameIntervalMs = 500;
    // The page's messages are small; a longer one is dropped unread...
    static constexpr qsizetype kMaxMessageBytes = 4096;
    // ...and one too long even to hold ends the connection (the library's
    // limit, on the way in).
    static constexpr qsizetype kMaxIncomingBytes = 64 * 1024;
    // Key names and coordinates; nothing longer is a native input payload.
    static constexpr qsizetype kMaxInputBytes = 64;

    enum class State { Greeting, Streaming, Closed };

    // Takes `socket`; `transport` is the TLS socket under it, whose unsent
    // bytes are the viewer's backlog. What it logs of its peer's doings goes
    // through `log`.
    WebViewerSession(QWebSocket* socket, QSslSocket* transport, LogBudget& log, QObject* parent = nullptr);
    ~WebViewerSession() override;

    State state() const { return m_state; }
    const QString& peer() const { return m_peer; }
    // The peer as its connections are counted (WebAdmission::AddressKey).
    const QString& address() const { return m_address; }
    QSslSocket* transport() const { return m_transport; }
    // The paired browser's name once accepted.
    const QString& name() const { return m_name; }

    void accept(const QString& name, const QByteArray& newKey);
    void refuse(const QByteArray& reason);
    void sendText(const QJsonObject& message);
    void sendFrame(const QByteArray& message);
    uint64_t unsentBytes() const;

    // The frame pairs this viewer gets; one message is one pair here.
    FramePairGate gate;
    // Its decoder needs a key frame next (it joined, or asked for one).
    bool wantsKeyFrame = true;
    // When the page said it painted a frame: media-clock seconds on arrival,
    // and the page's own time of it (milliseconds since 1970; 0 for none).
    struct Paint {
        uint32_t sequence;
        double at;
        double pageAt;
    };
    std::vector<Paint> paints;
    // The paints reported in the second up to `now` (media-clock seconds).
    int paintsInSecondBefore(double now) const;

signals:
    void hello(WebViewerSession* session, const QByteArray& token, const QByteArray& key);
    void input(WebViewerSession* session, int tag, const QByteArray& data);
    void keyFrameRequested(WebViewerSession* session);
    void painted(WebViewerSession* session, uint32_t sequence, double pageAt);
    void closed(WebViewerSession* session);

private:
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& bytes);
    void handle(const QJsonObject& message);
    void requestKeyFrame();
    void drop(const char* why);
    void close(QWebSocketProtocol::CloseCode code, const QString& reason);
    void disconnected();

    std::unique_ptr<QWebSocket> m_socket;
    QPointer<QSslSocket> m_transport;
    LogBudget& m_log;
    QString m_peer;
    QString m_address;
    QString m_name;
    State m_state = State::Greeting;
    QTimer m_helloTimeout;
    WebInputPacer m_pacer;
    QTimer m_keyFrameDelay;
    double m_lastKeyFrame = -1.0e9;
};

// The native input messages a page may send, and nothing else of theirs.
bool IsBrowserInputTag(int tag);

// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer page's port: accepts every connection itself and runs its TLS
// handshake, so that nothing a peer does makes it stop accepting (Qt's
// QSslServer stops at 30 connections still in their handshake until one
// times out). Each connection is admitted by the rules of WebAdmission and
// counted until its socket closes; a handshake has a few seconds to finish.
// Main thread only.
#pragma once

#include "LogBudget.h"
#include "WebAdmission.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <map>

class WebAcceptor final : public QTcpServer {
    Q_OBJECT

public:
    // A browser's handshake takes a round trip or two; a peer that takes
    // longer holds a slot for nothing.
    static constexpr int kHandshakeTimeoutMs = 4000;
    // The page's connections never pass this, nor half the descriptors the
    // process may open: the rest are for native viewers, the display's
    // memory and the host's own files.
    static constexpr int kMostConnections = 1024;
    // Connections the kernel holds until accepted: a burst of them is taken
    // (and mostly refused) at once, not left to retry.
    static constexpr int kListenBacklog = 256;

    // The limits for this process: a few unfinished connections per address
    // (a page load opens two or three, a reload a few more), a rate that a
    // browser never reaches, and the page's share of the descriptors.
    static WebAdmission::Limits Limits();
    // Half of RLIMIT_NOFILE's soft limit, within [16, kMostConnections].
    static int ConnectionLimit();

    explicit WebAcceptor(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~WebAcceptor() override;

    // The certificate and key the next handshakes use.
    void setIdentity(const QSslCertificate& certificate, const QSslKey& key);
    // A connection handed on went further: it sends requests, or streams.
    void advance(QSslSocket* socket, WebAdmission::Stage stage);
    const WebAdmission& admission() const { return m_admission; }

signals:
    // TLS is up; the socket now belongs to the receiver.
    void encrypted(QSslSocket* socket);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void closeInHandshake(QSslSocket* socket, const QString& why);
    void closeConnection(QSslSocket* socket);
    void gone(uint64_t id);

    QSslConfiguration m_tls;
    WebAdmission m_admission;
    std::map<uint64_t, QPointer<QSslSocket>> m_sockets;
    LogBudget m_log;
};

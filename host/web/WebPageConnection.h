// SPDX-License-Identifier: GPL-3.0-or-later
// One TLS connection to the viewer page's port, until its request is known:
// the page's files are served (one after the other on the same connection,
// so that a page load needs one), or a WebSocket upgrade from the page's own
// origin is handed on untouched.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

class WebPageConnection final : public QObject {
    Q_OBJECT

public:
    // A browser sends its request as soon as TLS is up; one that does not
    // holds a connection for nothing.
    static constexpr int kRequestTimeoutMs = 4000;
    // Between two requests of a page load; an idle connection goes then.
    static constexpr int kKeepAliveMs = 10000;
    // A page load makes a handful; a peer that makes more starts afresh.
    static constexpr int kMostRequests = 100;

    // Takes `socket` (encrypted already) and deletes itself when done.
    explicit WebPageConnection(QSslSocket* socket, QObject* parent = nullptr);

signals:
    // The socket, its upgrade request still unread, now belongs to the receiver.
    void upgradeRequested(QSslSocket* socket);

private:
    void readRequest();
    void reply(int status, const QByteArray& reason, const QByteArray& contentType, const QByteArray& body,
               bool keepAlive = false);
    bool writing() const;
    void finish();

    QPointer<QSslSocket> m_socket;
    QTimer m_timeout;
    int m_requests = 0;
};

// The page's file for a request path, and its content type; false for none.
bool WebPageFile(const QByteArray& path, QByteArray& body, QByteArray& contentType);

// One TLS connection to the viewer page's port, until its request is known:
// a file of the page is served and the connection closed, or a WebSocket
// upgrade from the page's own origin is handed on untouched.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

class WebPageConnection final : public QObject {
    Q_OBJECT

public:
    // A browser sends its request at once; one that does not is let go.
    static constexpr int kRequestTimeoutMs = 10000;

    // Takes `socket` (encrypted already) and deletes itself when done.
    explicit WebPageConnection(QSslSocket* socket, QObject* parent = nullptr);

signals:
    // The socket, its upgrade request still unread, now belongs to the receiver.
    void upgradeRequested(QSslSocket* socket);

private:
    void readRequest();
    void reply(int status, const QByteArray& reason, const QByteArray& contentType, const QByteArray& body);
    void finish();

    QPointer<QSslSocket> m_socket;
    QTimer m_timeout;
};

// The page's file for a request path, and its content type; false for none.
bool WebPageFile(const QByteArray& path, QByteArray& body, QByteArray& contentType);

// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebPageConnection.h"

#include "WebHttpRequest.h"

#include <Foundation/NSLog.h>

#include <QFile>

namespace {

// Serves a fixed set of page files over an encrypted socket and passes WebSocket upgrades on.
// Arriving data and flushed output both lead to readRequest(), which handles at most one head per
// call and answers through reply(). One timer bounds the wait for a request, for the next one and
// for the close, and ends in finish(). After an upgrade the object gives up its socket and deletes
// itself.
struct PageFile {
    const char* path;
    const char* resource;
    const char* contentType;
};
constexpr PageFile kPageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/viewer.js", ":/web/viewer.js", "text/javascript; charset=utf-8"},
    {"/viewer.css", ":/web/viewer.css", "text/css; charset=utf-8"},
};

} // namespace

bool WebPageFile(const QByteArray& path, QByteArray& body, QByteArray& contentType)
{
    // The query (none is used) is not part of the file's name.
    const QByteArray name = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    // Only exact names from the table are found: "/viewer.js?v=2" has been cut to "/viewer.js" and
    // matches, "/viewer.js/" does not. On false, body and contentType are left as they were.
    for (const PageFile& file : kPageFiles) {
        if (name != file.path) continue;
        QFile resource(QString::fromLatin1(file.resource));
        if (!resource.open(QIODevice::ReadOnly)) return false;
        body = resource.readAll();
        contentType = file.contentType;
        return true;
    }
    return false;
}

WebPageConnection::WebPageConnection(QSslSocket* socket, QObject* parent) : QObject(parent), m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, &WebPageConnection::readRequest);
    // The next request is read once the last answer is out: a peer that
    // asks without reading piles up nothing here.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &WebPageConnection::readRequest);
    connect(socket, &QAbstractSocket::disconnected, this, &WebPageConnection::finish);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &WebPageConnection::finish);
    m_timeout.start(kRequestTimeoutMs);
    // Data that came before the connects above has had its readyRead already, so it is looked for
    // here.
    if (socket->bytesAvailable()) readRequest();
}

bool WebPageConnection::writing() const
{
    return m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0;
}

void WebPageConnection::readRequest()
{
    if (!m_socket || writing() || !m_socket->bytesAvailable()) return;
    // Peeked, not read: an upgrade goes on to the WebSocket server whole.
    bool malformed = false;
    // One byte beyond the limit is peeked, so that a head that is too long can be told from one
    // still incomplete.
    std::optional<WebHttpRequest> request =
        ParseWebHttpRequest(m_socket->peek(WebHttpRequest::kMaxHeadBytes + 1), malformed);
    if (malformed) return reply(400, "Bad Request", "text/plain", "Bad request\n");
    if (!request) return;
    m_timeout.stop();

    if (request->path == "/ws" || request->path.startsWith("/ws?")) {
        // The page's own origin only: another site open in the tablet's
        // browser must not drive the computer.
        const QByteArray origin = "https://" + request->header("host");
        if (!request->isWebSocketUpgrade() || request->header("origin") != origin) {
            NSLog("Browser viewer page: WebSocket request from %s refused (origin %s)",
                  qPrintable(m_socket->peerAddress().toString()),
                  request->header("origin").left(80).toPercentEncoding(":/.").constData());
            return reply(403, "Forbidden", "text/plain", "Forbidden\n");
        }
        QSslSocket* socket = m_socket;
        // Without this, later data or the socket's end would still call into this object; with its
        // parent left in place, the socket would be deleted along with it.
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        m_socket = nullptr;
        emit upgradeRequested(socket);
        deleteLater();
        return;
    }
    // Only the head is consumed: a request that arrived right behind it stays in the socket until
    // this answer is out.
    m_socket->read(request->headLength);
    if (request->method != "GET") return reply(405, "Method Not Allowed", "text/plain", "Method not allowed\n");
    // Requests that end the connection anyway are not counted. The 100th counted one makes the
    // comparison false, so it is still answered but closes the connection.
    const bool keepAlive = request->keepsAlive() && ++m_requests < kMostRequests;
    QByteArray body;
    QByteArray contentType;
    if (!WebPageFile(request->path, body, contentType))
        return reply(404, "Not Found", "text/plain", "Not found\n", keepAlive);
    reply(200, "OK", contentType, body, keepAlive);
}

void WebPageConnection::reply(int status, const QByteArray& reason, const QByteArray& contentType,
                              const QByteArray& body, bool keepAlive)
{
    m_timeout.stop();
    if (!m_socket) return;
    m_socket->write(WebHttpResponse(status, reason, contentType, body, keepAlive));
    if (keepAlive) {
        m_timeout.start(kKeepAliveMs);
        return;
    }
    // Requests queued behind the last one must not be answered while the socket closes.
    disconnect(m_socket, &QIODevice::readyRead, this, &WebPageConnection::readRequest);
    disconnect(m_socket, &QSslSocket::encryptedBytesWritten, this, &WebPageConnection::readRequest);
    // Closed once everything is written; finish() follows the disconnect.
    m_socket->disconnectFromHost();
    m_timeout.start(kRequestTimeoutMs);
}

void WebPageConnection::finish()
{
    if (m_socket) m_socket->abort();
    deleteLater();
}

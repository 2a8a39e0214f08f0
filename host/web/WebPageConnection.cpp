#include "WebPageConnection.h"

#include "WebHttpRequest.h"

#include <Foundation/NSLog.h>

#include <QFile>

namespace {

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
    connect(socket, &QAbstractSocket::disconnected, this, &WebPageConnection::finish);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &WebPageConnection::finish);
    m_timeout.start(kRequestTimeoutMs);
    if (socket->bytesAvailable()) readRequest();
}

void WebPageConnection::readRequest()
{
    if (!m_socket) return;
    // Peeked, not read: an upgrade goes on to the WebSocket server whole.
    bool malformed = false;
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
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        m_socket = nullptr;
        emit upgradeRequested(socket);
        deleteLater();
        return;
    }
    m_socket->read(request->headLength);
    if (request->method != "GET") return reply(405, "Method Not Allowed", "text/plain", "Method not allowed\n");
    QByteArray body;
    QByteArray contentType;
    if (!WebPageFile(request->path, body, contentType)) return reply(404, "Not Found", "text/plain", "Not found\n");
    reply(200, "OK", contentType, body);
}

void WebPageConnection::reply(int status, const QByteArray& reason, const QByteArray& contentType,
                              const QByteArray& body)
{
    m_timeout.stop();
    if (!m_socket) return;
    disconnect(m_socket, &QIODevice::readyRead, this, &WebPageConnection::readRequest);
    m_socket->write(WebHttpResponse(status, reason, contentType, body));
    // Closed once everything is written; finish() follows the disconnect.
    m_socket->disconnectFromHost();
    m_timeout.start(kRequestTimeoutMs);
}

void WebPageConnection::finish()
{
    if (m_socket) m_socket->abort();
    deleteLater();
}

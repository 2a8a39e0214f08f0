// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebHttpRequest.h"

#include <QList>

#include <algorithm>

namespace {

// Whether a comma-separated header lists `token` (in lower case).
bool Lists(const QByteArray& header, const QByteArray& token)
{
    // "keep-alive, Upgrade" becomes "keep-alive" and " upgrade"; trimming each part makes the
    // second match "upgrade".
    const QList<QByteArray> tokens = header.toLower().split(',');
    return std::any_of(tokens.begin(), tokens.end(), [&](const QByteArray& each) { return each.trimmed() == token; });
}

} // namespace

bool WebHttpRequest::isWebSocketUpgrade() const
{
    return method == "GET" && Lists(header("connection"), "upgrade") && header("upgrade").toLower() == "websocket";
}

bool WebHttpRequest::keepsAlive() const
{
    // A request that announces a body ends the connection, because the parser stops at the head
    // and the body's bytes would be taken for the next request. HTTP/1.0 is not kept alive either.
    return version == "HTTP/1.1" && !Lists(header("connection"), "close") && !headers.contains("content-length")
        && !headers.contains("transfer-encoding");
}

std::optional<WebHttpRequest> ParseWebHttpRequest(const QByteArray& bytes, bool& malformed)
{
    malformed = false;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    // Null with malformed false means the head is still incomplete and more bytes may finish it,
    // but only up to the size limit.
    if (end < 0) {
        malformed = bytes.size() > WebHttpRequest::kMaxHeadBytes;
        return std::nullopt;
    }
    // A whole head can arrive in one piece, so its size, including the 4 bytes of the blank line,
    // is checked here too.
    if (end + 4 > WebHttpRequest::kMaxHeadBytes) {
        malformed = true;
        return std::nullopt;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which the trimming below
    // removes.
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Exactly three parts: a doubled space yields an empty fourth one and is refused.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/1.")) {
        malformed = true;
        return std::nullopt;
    }
    WebHttpRequest request;
    request.method = requestLine[0];
    request.path = requestLine[1];
    request.version = requestLine[2];
    request.headLength = end + 4;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon (-1) and one with an empty name (0).
        if (colon <= 0) {
            malformed = true;
            return std::nullopt;
        }
        // Names are stored in lower case, so lookups must use lower case, and "Host" and "host"
        // count as the same header.
        const QByteArray name = line.left(colon).trimmed().toLower();
        // Twice the same header (two origins, say) is no request to guess at.
        if (request.headers.contains(name)) {
            malformed = true;
            return std::nullopt;
        }
        request.headers.insert(name, line.mid(colon + 1).trimmed());
    }
    return request;
}

QByteArray WebHttpResponse(int status, const QByteArray& reason, const QByteArray& contentType,
                           const QByteArray& body, bool keepAlive)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    response += "Content-Type: " + contentType + "\r\n";
    // Counted in bytes; on a connection kept alive this is how the browser knows where the body
    // ends.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // Everything the page needs comes from the host itself; nothing else may
    // run in it or frame it.
    response += "Content-Security-Policy: default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n";
    response += "X-Content-Type-Options: nosniff\r\n";
    response += "Referrer-Policy: no-referrer\r\n";
    response += "Cache-Control: no-store\r\n";
    // Both variants carry the blank line that ends the head, so further headers must be added
    // above.
    response += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return response + body;
}

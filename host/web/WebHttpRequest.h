// SPDX-License-Identifier: GPL-3.0-or-later
// The head of one HTTP request as a browser sends it for the viewer page or
// its WebSocket. Read from bytes the connection has not consumed yet, so a
// WebSocket upgrade can be handed on whole.
#pragma once

#include <QByteArray>
#include <QMap>

#include <optional>

struct WebHttpRequest {
    // A head longer than this is refused: a page's requests are far smaller.
    static constexpr qsizetype kMaxHeadBytes = 8 * 1024;

    QByteArray method;
    QByteArray path;
    QByteArray version;  // "HTTP/1.1", "HTTP/1.0"
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    qsizetype headLength = 0;              // up to and with the blank line

    QByteArray header(const QByteArray& name) const { return headers.value(name); }
    bool isWebSocketUpgrade() const;
    // The connection may carry the next request: HTTP/1.1 without
    // "Connection: close", and no body whose end would have to be found.
    bool keepsAlive() const;
};

// The request whose head `bytes` starts with; nullopt while it is incomplete.
// `malformed` is set when it can never be one (too long, not HTTP/1.x).
std::optional<WebHttpRequest> ParseWebHttpRequest(const QByteArray& bytes, bool& malformed);

// A whole response with the page's security headers; the connection stays
// for the next request or is closed after it.
QByteArray WebHttpResponse(int status, const QByteArray& reason, const QByteArray& contentType,
                           const QByteArray& body, bool keepAlive = false);

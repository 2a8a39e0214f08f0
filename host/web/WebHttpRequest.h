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
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    qsizetype headLength = 0;              // up to and with the blank line

    QByteArray header(const QByteArray& name) const { return headers.value(name); }
    bool isWebSocketUpgrade() const;
};

// The request whose head `bytes` starts with; nullopt while it is incomplete.
// `malformed` is set when it can never be one (too long, not HTTP/1.x).
std::optional<WebHttpRequest> ParseWebHttpRequest(const QByteArray& bytes, bool& malformed);

// A whole response with the page's security headers and "Connection: close".
QByteArray WebHttpResponse(int status, const QByteArray& reason, const QByteArray& contentType,
                           const QByteArray& body);

// SPDX-License-Identifier: GPL-3.0-or-later
// The page's requests as browsers send them, and the ones that are no request.
#include "WebHttpRequest.h"
#include "WebPageConnection.h"

#include <gtest/gtest.h>

namespace {

// Feeds byte strings straight to the request parser and the page-file lookup, with no socket
// between. Each row of the table goes through ParseWebHttpRequest, which answers in two ways: a
// returned request means the head is whole, and the malformed flag means it can never become one.
// Neither of them means more bytes are needed. The second test asks WebPageFile for paths and
// reads the text WebHttpResponse builds around a body.
struct Case {
    const char* name;
    QByteArray bytes;
    bool complete;
    bool malformed;
    bool upgrade;
};

TEST(WebHttpRequest, ParsesHeadsAndTellsUpgradesApart)
{
    const QByteArray upgrade = "GET /ws HTTP/1.1\r\nHost: 10.0.0.2:56190\r\nConnection: keep-alive, Upgrade\r\n"
                               "Upgrade: websocket\r\nOrigin: https://10.0.0.2:56190\r\n\r\n";
    // An upgrade by POST is still a whole request, only not an upgrade. The 9000-byte rows are
    // malformed with or without their closing blank line, so a head that never ends is not waited
    // for.
    const Case cases[] = {
        {"page", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, false, false},
        {"upgrade", upgrade, true, false, true},
        {"upgrade with a body after it", upgrade + "\x81\x05hello", true, false, true},
        {"upgrade by POST", "POST /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", true, false, false},
        {"not yet whole", "GET / HTTP/1.1\r\nHost: a\r\n", false, false, false},
        {"no HTTP version", "GET /\r\n\r\n", false, true, false},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", false, true, false},
        {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", false, true, false},
        {"no path", "GET  HTTP/1.1\r\nHost: a\r\n\r\n", false, true, false},
        {"two origins", "GET /ws HTTP/1.1\r\nOrigin: https://a\r\norigin: https://b\r\n\r\n", false, true, false},
        {"endless head", "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a'), false, true, false},
        {"head over the bound", "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool malformed = false;
        std::optional<WebHttpRequest> request = ParseWebHttpRequest(c.bytes, malformed);
        EXPECT_EQ(request.has_value(), c.complete);
        EXPECT_EQ(malformed, c.malformed);
        if (request) {
            EXPECT_EQ(request->isWebSocketUpgrade(), c.upgrade);
            // headLength counts the closing blank line but nothing after it. For "page" it is 16 +
            // 7 + 4 = 27, so bytes 23 to 26 are the two line ends.
            EXPECT_EQ(c.bytes.mid(request->headLength - 4, 4), "\r\n\r\n");
        }
    }
}

TEST(WebHttpRequest, ServesThePageFilesOnlyWithItsSecurityHeaders)
{
    QByteArray body;
    QByteArray type;
    // A query does not change which file is found: "/viewer.js?v=1" is served like "/viewer.js".
    for (const char* path : {"/", "/index.html", "/viewer.js", "/viewer.css", "/viewer.js?v=1"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(WebPageFile(path, body, type));
        EXPECT_FALSE(body.isEmpty());
    }
    EXPECT_TRUE(WebPageFile("/", body, type));
    EXPECT_TRUE(body.contains("viewer.js"));
    EXPECT_FALSE(body.contains("http://")) << "nothing from elsewhere";
    EXPECT_FALSE(body.contains("https://"));
    // Paths are not tidied up before the lookup: a doubled or trailing slash, or a "..", names no
    // file.
    for (const char* path : {"/../index.html", "/ws", "/favicon.ico", "//index.html", "/index.html/", ""}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(WebPageFile(path, body, type));
    }
    const QByteArray response = WebHttpResponse(200, "OK", "text/html", "<p>");
    EXPECT_TRUE(response.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(response.contains("\r\nContent-Length: 3\r\n"));
    EXPECT_TRUE(response.contains("\r\nContent-Security-Policy: default-src 'self';"));
    EXPECT_TRUE(response.endsWith("\r\n\r\n<p>"));
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The host's window in this process, with platformd drawing the synthetic
// desktop, its page for browser viewers served on loopback, and what the
// tests need around it: browsers, raw WebSocket clients of the page, the
// events the host posted, and the host's log lines.
#pragma once

#include "E2eSystem.h"
#include "HeadlessChromium.h"

#include "MainWindow.h"
#include "WebViewerServer.h"

#include <skervalin/PostedEventLog.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QWebSocket>

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kResolutionRow = 12;  // 1024 x 768
inline constexpr int kWidth = 1024;
inline constexpr int kHeight = 768;
inline constexpr int kPageMs = 30000;  // a headless browser's first load and decode

// Standard error of this process into a file while a test runs: NSLog's lines.
class ErrorCapture {
public:
    explicit ErrorCapture(const std::string& path);
    ~ErrorCapture();
    std::string text() const;

private:
    std::string path_;
    int saved_ = -1;
};

// A WebSocket client of the page's socket, as the page would open it (its
// origin, TLS without a certificate check), recording what it gets.
class PageSocket {
public:
    explicit PageSocket(quint16 port);
    bool open(int milliseconds = 10000);
    void send(const QJsonObject& message);
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    // The text messages of that type received so far.
    std::vector<QJsonObject> received(const QString& type) const;
    bool waitFor(const QString& type, int milliseconds = 10000);
    bool waitForClose(int milliseconds = 10000);
    int binaries() const { return binaries_; }
    bool closed() const { return closed_; }

private:
    quint16 port_;
    QWebSocket socket_;
    std::vector<QJsonObject> texts_;
    int binaries_ = 0;
    bool closed_ = false;
};

// A page's canvas as a picture, and the frame number it carries.
struct Canvas {
    QImage picture;
    std::optional<uint32_t> stamp;
};
std::optional<Canvas> ReadCanvas(HeadlessChromium& browser);

class WebViewerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // What platformd draws.
    virtual const char* scene() const;

    // The window as the program opens it, with the page on 127.0.0.1 and a free port.
    void openWindow();
    WebViewerServer& server() { return *window->web; }
    quint16 port() { return server().port(); }
    // The URL the window's QR code shows.
    QString pairingUrl() const;
    // A browser that trusts the host's certificate by its public key only.
    std::unique_ptr<HeadlessChromium> startBrowser(const std::string& name);
    // Opens `url` in `browser` and waits for `frames` painted.
    void openPage(HeadlessChromium& browser, const QString& url, int frames = 10);
    // A socket that paired with the current token; its key in `key`.
    std::unique_ptr<PageSocket> pairedSocket(QString* key = nullptr);

    // The events posted since the last look.
    std::vector<LoggedEvent> posted();
    std::string log() const { return errors ? errors->text() : std::string(); }

    TestSystem system;
    std::unique_ptr<ErrorCapture> errors;
    std::unique_ptr<MainWindow> window;  // goes first
    uint64_t lastPosted = 0;
};

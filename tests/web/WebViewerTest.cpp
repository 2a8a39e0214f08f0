// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebViewerTest.h"

#include "BrowserViewerKeys.h"
#include "FrameStamp.h"
#include "PairingPanel.h"
#include "PictureChecks.h"
#include "UIMainDialog.h"
#include "qt_test_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSslConfiguration>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Supports the browser viewer tests by sending this process's standard error to a file, talking to
// the page's WebSocket as a raw client, reading a browser's canvas back as a picture and running
// the fixture around the host's window. Socket callbacks only record what arrives, and the wait
// methods poll those records. SetUp prepares the capture, platformd and its socket variable; a
// test then calls openWindow before asking for the port, server or pairing URL, which all go
// through the window.
ErrorCapture::ErrorCapture(const std::string& path) : path_(path)
{
    std::fflush(stderr);
    saved_ = ::dup(2);
    // Truncating drops an earlier log, and append mode puts each write at the file's current end.
    // If the open fails, standard error stays where it was.
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (file >= 0) {
        ::dup2(file, 2);
        ::close(file);
    }
}

ErrorCapture::~ErrorCapture()
{
    std::fflush(stderr);
    // With no saved descriptor (-1) there is nothing to go back to, so descriptor 2 is left alone.
    if (saved_ >= 0) {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
}

std::string ErrorCapture::text() const { return ReadWholeFile(path_); }

PageSocket::PageSocket(quint16 port) : port_(port), socket_(QStringLiteral("https://127.0.0.1:%1").arg(port))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_.setSslConfiguration(tls);
    QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
        // Text that is not a JSON object is kept too, as an empty object whose type reads as an
        // empty string.
        texts_.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++binaries_; });
    QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
}

bool PageSocket::open(int milliseconds)
{
    socket_.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws").arg(port_)));
    // The call above only starts connecting, so success is judged by the state reached before the
    // time runs out.
    return WaitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, milliseconds);
}

void PageSocket::send(const QJsonObject& message)
{
    sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void PageSocket::sendText(const QString& text) { socket_.sendTextMessage(text); }
void PageSocket::sendBinary(const QByteArray& bytes) { socket_.sendBinaryMessage(bytes); }

std::vector<QJsonObject> PageSocket::received(const QString& type) const
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& message : texts_)
        if (message.value("type").toString() == type) found.push_back(message);
    return found;
}

bool PageSocket::waitFor(const QString& type, int milliseconds)
{
    // Looks through everything received so far, so a message that came before the call counts, and
    // a second one of the same type cannot be awaited this way.
    return WaitUntil([&] { return !received(type).empty(); }, milliseconds);
}

bool PageSocket::waitForClose(int milliseconds)
{
    return WaitUntil([&] { return closed_; }, milliseconds);
}

std::optional<Canvas> ReadCanvas(HeadlessChromium& browser)
{
    std::optional<QJsonValue> data = browser.evaluate("document.getElementById('screen').toDataURL('image/png')");
    if (!data) return std::nullopt;
    const QByteArray url = data->toString().toLatin1();
    const QByteArray prefix = "data:image/png;base64,";
    // A canvas without any area gives "data:," instead of a PNG, which ends here as no canvas.
    if (!url.startsWith(prefix)) return std::nullopt;
    Canvas canvas;
    // Four bytes per pixel whatever format the PNG decoded to, as the stamp reader and picture
    // comparisons walk raw rows.
    canvas.picture = QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size())), "PNG")
                         .convertToFormat(QImage::Format_RGB32);
    canvas.stamp = FrameStampRead(canvas.picture.constBits(), int(canvas.picture.bytesPerLine()),
                                  canvas.picture.width(), canvas.picture.height());
    return canvas;
}

void WebViewerTest::SetUp()
{
    // A missing browser fails the test here only when CI is set.
    ASSERT_TRUE(HeadlessChromium::installed() || !qEnvironmentVariableIsSet("CI"))
        << HeadlessChromium::kBinary << " is missing";
    errors = std::make_unique<ErrorCapture>(system.directory.file("host.log"));
    system.startPlatformd(scene());
    // A fatal assertion inside a helper leaves only that helper, so this stops SetUp before
    // platformd is used below.
    ASSERT_FALSE(HasFailure());
    qputenv("SKERVALIN_PLATFORM_SOCKET", QByteArray::fromStdString(system.platformd->socketPath()));
}

const char* WebViewerTest::scene() const { return kE2eScene; }

void WebViewerTest::TearDown()
{
    window.reset();
    // What the window's parts let go of later goes now, not with the process.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("SKERVALIN_PLATFORM_SOCKET");
    // Read while the capture exists, since log() is empty without it, but printed after the reset
    // so that it reaches the real standard error.
    const std::string text = log();
    errors.reset();
    if (HasFailure()) std::fprintf(stderr, "host log:\n%s\n", text.c_str());
}

void WebViewerTest::openWindow()
{
    QSettings defaults(kUserDefaultsOrganization, kUserDefaultsApplication);
    // Settings stored by an earlier test must not carry over into this window.
    defaults.clear();
    defaults.setValue(kResolutionIndexKey, QString::number(kResolutionRow));
    defaults.setValue(WebViewerServer::kAddressKey, "127.0.0.1");
    defaults.setValue(WebViewerServer::kPortKey, "0");
    defaults.sync();
    window = std::make_unique<MainWindow>();
    window->awake();
    window->resize(1200, 620);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_NE(port(), 0) << log();
    posted();  // from here on
}

QString WebViewerTest::pairingUrl() const { return window->pairing->url->toPlainText(); }

std::unique_ptr<HeadlessChromium> WebViewerTest::startBrowser(const std::string& name)
{
    const QString pin = QString::fromLatin1(server().certificate()->publicKeyPin());
    auto browser = std::make_unique<HeadlessChromium>(system.directory.path(), name,
                                                      QStringList {"--ignore-certificate-errors-spki-list=" + pin});
    // A function that returns a value cannot use ASSERT, so callers check ready() again
    // themselves.
    EXPECT_TRUE(browser->ready()) << browser->error();
    return browser;
}

void WebViewerTest::openPage(HeadlessChromium& browser, const QString& url, int frames)
{
    ASSERT_TRUE(browser.navigate(url)) << browser.error();
    // The object is tested first because the page's script may not have run yet.
    ASSERT_TRUE(browser.waitFor(QStringLiteral("window.skervalinViewer && skervalinViewer.painted >= %1").arg(frames),
                                kPageMs))
        << "page state: " << browser.evaluate("JSON.stringify(window.skervalinViewer)").value_or(QJsonValue()).toString().toStdString()
        << "\n" << browser.error() << "\nbrowser log:\n" << browser.log();
}

std::unique_ptr<PageSocket> WebViewerTest::pairedSocket(QString* key)
{
    auto socket = std::make_unique<PageSocket>(port());
    EXPECT_TRUE(socket->open());
    socket->send({{"type", "hello"}, {"token", QString::fromLatin1(server().tokens().current())}});
    EXPECT_TRUE(socket->waitFor("welcome"));
    // Not waited for separately: "paired" has to arrive no later than "welcome".
    std::vector<QJsonObject> paired = socket->received("paired");
    EXPECT_EQ(paired.size(), 1u);
    if (key && !paired.empty()) *key = paired.front().value("key").toString();
    return socket;
}

std::vector<LoggedEvent> WebViewerTest::posted()
{
    std::vector<LoggedEvent> events;
    EXPECT_EQ(SkervalinCopyPostedEvents(lastPosted, events), kCGErrorSuccess);
    // Moves the mark past what was returned: after events 5, 6 and 7 the next call asks from 7. An
    // empty result leaves it unchanged.
    if (!events.empty()) lastPosted = events.back().sequence;
    return events;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A real headless Chromium as the tablet's browser: it opens the QR code's
// URL, pairs, paints what the display drew, and its touches and text arrive
// as the events native viewers' messages make; beside a native viewer both
// are served, and the H.264 encoder stops when the last browser goes.
#include "WebViewerTest.h"

#include "BrowserViewerKeys.h"
#include "NetController.h"
#include "PairingPanel.h"
#include "PictureChecks.h"
#include "UIMainDialog.h"
#include "qt_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointF>
#include <QSslSocket>
#include <QTableView>

#include <unistd.h>

namespace {

class BrowserViewer : public WebViewerTest {};

TEST_F(BrowserViewer, OpensTheQrCodesUrlPairsAndPaintsWhatTheDisplayDrew)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const QString url = pairingUrl();
    ASSERT_EQ(server().pairingUrls(), QStringList {url});
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:%1/#").arg(port()))) << url.toStdString();
    EXPECT_FALSE(window->pairing->code->pixmap().isNull()) << "the QR code is shown";
    // All of it in sight, wrapped inside the panel, and copied by the button.
    const QPlainTextEdit* shownUrl = window->pairing->url;
    EXPECT_GE(shownUrl->document()->size().height(), 2.0) << "not wrapped";
    EXPECT_GE(shownUrl->height(), int(shownUrl->document()->size().height()) * shownUrl->fontMetrics().lineSpacing());
    EXPECT_LE(shownUrl->width(), window->pairing->width());
    QTest::mouseClick(window->pairing->copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    EXPECT_NE(log().find("Browser viewer pairing: " + url.toStdString() + "\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Browser viewer page certificate for 127.0.0.1"), std::string::npos) << log();
    EXPECT_NE(log().find("public key SHA-256 " + server().certificate()->fingerprint().toStdString()),
              std::string::npos);
    EXPECT_FALSE(server().encoderRunning()) << "no browser, no H.264";

    std::unique_ptr<HeadlessChromium> browser = startBrowser("tablet");
    ASSERT_TRUE(browser->ready());
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, url));
    EXPECT_EQ(browser->evaluate("skervalinViewer.phase")->toString(), "streaming");
    EXPECT_EQ(browser->evaluate("location.hash")->toString(), "") << "the used token leaves the address bar";
    EXPECT_FALSE(browser->evaluate("localStorage.getItem('skervalin-viewer-key')")->toString().isEmpty());
    EXPECT_EQ(server().browserViewers(), 1);
    EXPECT_TRUE(server().encoderRunning());
    EXPECT_NE(pairingUrl(), url) << "a new token for the next browser";

    // The picture: the frame the canvas shows, against what the scene drew
    // for that frame number.
    std::optional<Canvas> canvas = ReadCanvas(*browser);
    ASSERT_TRUE(canvas);
    ASSERT_EQ(canvas->picture.size(), QSize(kWidth, kHeight));
    ASSERT_TRUE(canvas->stamp) << "no frame number in the canvas's corner";
    const std::vector<uint8_t> drawn = ReferenceFrame(kE2eScene, kWidth, kHeight, *canvas->stamp);
    EXPECT_GT(PictureRowsPsnr(canvas->picture, drawn, kWidth * 4 + 32, {0, kHeight}), kMinimumPsnr);

    // Under "Viewers" with the native ones: its name, address and frame rate.
    const QAbstractItemModel* viewers = window->viewersTable->model();
    ASSERT_EQ(viewers->rowCount(), 1);
    const QString shown = viewers->index(0, 0).data().toString();
    EXPECT_TRUE(shown.startsWith(window->browserKeys->nameAt(0)) && shown.endsWith("(127.0.0.1)")) << shown.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return viewers->index(0, 1).data(Qt::UserRole).toInt() >= 5; }, 10000))
        << viewers->index(0, 1).data().toString().toStdString();
    EXPECT_TRUE(viewers->index(0, 1).data().toString().endsWith("frames/s"));

    // The paired browser is in the window's list, and Forget is for it.
    const QAbstractItemModel* rows = window->approvalsTable->model();
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->index(0, 1).data().toString(), "paired");

    // Reopened without a token, its key lets it in again.
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, QStringLiteral("https://127.0.0.1:%1/").arg(port()), 3));
    EXPECT_EQ(window->browserKeys->rowCount(), 1) << "the same browser, not a second pairing";

    // The used token's URL again, loaded afresh: the page says so and gets nothing.
    ASSERT_TRUE(browser->navigate("about:blank"));
    ASSERT_TRUE(browser->navigate(url));
    ASSERT_TRUE(browser->waitFor("window.skervalinViewer && skervalinViewer.phase === 'refused'", kPageMs));
    EXPECT_EQ(browser->evaluate("skervalinViewer.reason")->toString(), "token");
    EXPECT_EQ(browser->evaluate("skervalinViewer.painted")->toInt(-1), 0);
    EXPECT_TRUE(browser->evaluate("document.getElementById('status').textContent")->toString().contains("expired"));
}

// The computer joins another network: the certificate is made for its new
// address with the same key, so the window's fingerprint stays, and the
// paired browser (trusting the key) comes back with its viewer key.
TEST_F(BrowserViewer, StaysPairedWhenTheCertificateIsMadeForANewAddress)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    std::unique_ptr<HeadlessChromium> browser = startBrowser("moving");
    ASSERT_TRUE(browser->ready());
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, pairingUrl(), 3));
    const QSslCertificate before = server().certificate()->certificate;
    const QString fingerprint = window->pairing->fingerprint->toPlainText();

    server().setAddressSource([] { return QList<QHostAddress> {QHostAddress("192.0.2.7")}; });
    ASSERT_TRUE(WaitUntil([&] { return log().find("certificate renewed for 127.0.0.1, 192.0.2.7;") != std::string::npos; },
                          3 * WebViewerServer::kAddressCheckMs))
        << log();
    EXPECT_NE(server().certificate()->certificate, before);
    EXPECT_EQ(window->pairing->fingerprint->toPlainText(), fingerprint);
    // What a new connection is shown.
    QSslSocket probe;
    probe.setPeerVerifyMode(QSslSocket::VerifyNone);
    probe.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port());
    ASSERT_TRUE(WaitUntil([&] { return probe.isEncrypted(); }, 10000));
    EXPECT_TRUE(probe.peerCertificate().subjectAlternativeNames().values(QSsl::IpAddressEntry).contains("192.0.2.7"));
    probe.abort();

    ASSERT_TRUE(browser->navigate("about:blank"));
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, QStringLiteral("https://127.0.0.1:%1/").arg(port()), 3));
    EXPECT_EQ(window->browserKeys->rowCount(), 1) << "paired once";
}

class BrowserOnAStillScreen : public WebViewerTest {
protected:
    const char* scene() const override { return "synthetic:static"; }
};

TEST_F(BrowserOnAStillScreen, GetsThePictureItJoinedOnAndNothingMoreUntilItChanges)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // The loop has seen the picture and now finds it unchanged on every tick.
    RunEventsFor(1500);
    std::unique_ptr<HeadlessChromium> browser = startBrowser("still");
    ASSERT_TRUE(browser->ready());
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, pairingUrl(), 1));
    std::optional<Canvas> canvas = ReadCanvas(*browser);
    ASSERT_TRUE(canvas && canvas->stamp);
    const std::vector<uint8_t> drawn = ReferenceFrame("synthetic:static", kWidth, kHeight, *canvas->stamp);
    EXPECT_GT(PictureRowsPsnr(canvas->picture, drawn, kWidth * 4 + 32, {0, kHeight}), kMinimumPsnr);
    const uint64_t sent = server().bytesSent();
    RunEventsFor(1000);
    EXPECT_EQ(server().bytesSent(), sent) << "an unchanged picture is not sent again";
    EXPECT_EQ(browser->evaluate("skervalinViewer.painted")->toInt(), 1);
}

// One gesture of the page's and the native viewer's messages it stands for.
struct Gesture {
    const char* name;
    std::function<void(HeadlessChromium&)> perform;
    std::vector<std::pair<int, std::string>> messages;
};

bool SamePosted(const LoggedEvent& a, const LoggedEvent& b)
{
    const PostedEvent& x = a.event;
    const PostedEvent& y = b.event;
    if (x.type != y.type || x.tap != y.tap || x.flags != y.flags || x.location.x != y.location.x
        || x.location.y != y.location.y || x.fieldCount != y.fieldCount || x.unicodeLength != y.unicodeLength
        || !std::equal(x.unicode, x.unicode + std::min(x.unicodeLength, kPostedEventMaxUnicode), y.unicode))
        return false;
    for (uint32_t i = 0; i < x.fieldCount && i < kPostedEventMaxFields; ++i)
        if (x.fields[i].field != y.fields[i].field || x.fields[i].value != y.fields[i].value) return false;
    return true;
}

// The page's events are the native ones, except that of moves of one kind
// in a row that reached the host at once only the last may be there.
bool SameUpToMergedMoves(const std::vector<LoggedEvent>& native, const std::vector<LoggedEvent>& page)
{
    auto isMove = [](const LoggedEvent& logged) {
        return logged.event.type == kCGEventMouseMoved || logged.event.type == kCGEventLeftMouseDragged;
    };
    size_t next = 0;
    for (size_t i = 0; i < native.size(); ++i) {
        if (next < page.size() && SamePosted(native[i], page[next])) {
            ++next;
            continue;
        }
        const bool merged = isMove(native[i]) && i + 1 < native.size() && native[i + 1].event.type == native[i].event.type;
        if (!merged) return false;
    }
    return next == page.size();
}

std::string Describe(const std::vector<LoggedEvent>& events)
{
    std::string text;
    for (const LoggedEvent& logged : events)
        text += "type " + std::to_string(logged.event.type) + " at " + std::to_string(logged.event.location.x) + ","
            + std::to_string(logged.event.location.y) + " fields " + std::to_string(logged.event.fieldCount) + "\n";
    return text;
}

TEST_F(BrowserViewer, TouchesClicksScrollsAndTextArriveAsTheNativeViewersMessagesMakeThem)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    std::unique_ptr<HeadlessChromium> browser = startBrowser("touch");
    ASSERT_TRUE(browser->ready());
    // A touch screen of 600 x 384 CSS pixels: the picture shows at half its
    // size, 44 pixels in from the left, so that a scale or an offset left
    // out of the mapping to the display's pixels shows.
    ASSERT_TRUE(browser->call("Emulation.setDeviceMetricsOverride",
                              {{"width", 600}, {"height", 384}, {"deviceScaleFactor", 1}, {"mobile", true}}))
        << browser->error();
    ASSERT_TRUE(browser->call("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}));
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, pairingUrl()));
    // Where a display pixel shows on the page.
    auto at = [](double x, double y) { return QPointF(44 + x / 2, y / 2); };

    auto touches = [](std::vector<std::pair<QString, QList<QPointF>>> steps) {
        return [steps](HeadlessChromium& page) {
            for (const auto& [type, points] : steps) ASSERT_TRUE(page.touch(type, points)) << page.error();
        };
    };
    const Gesture gestures[] = {
        {"tap", touches({{"touchStart", {at(200, 150)}}, {"touchEnd", {}}}),
         {{2, "200.0,150.0,0,1"}, {4, ""}, {5, ""}}},
        {"drag", touches({{"touchStart", {at(300, 300)}}, {"touchMove", {at(320, 310)}}, {"touchMove", {at(340, 320)}},
                          {"touchMove", {at(400, 350)}}, {"touchEnd", {}}}),
         {{2, "300.0,300.0,0,1"}, {4, ""}, {2, "320.0,310.0,1,1"}, {2, "340.0,320.0,1,1"}, {2, "400.0,350.0,1,1"},
          {5, ""}}},
        {"two-finger scroll",
         touches({{"touchStart", {at(500, 400), at(600, 400)}}, {"touchMove", {at(500, 380), at(600, 380)}},
                  {"touchMove", {at(500, 340), at(600, 340)}}, {"touchEnd", {}}}),
         {{10, "0.0,20.0,0"}, {10, "0.0,40.0,0"}}},
        {"long press", [at](HeadlessChromium& page) {
             ASSERT_TRUE(page.touch("touchStart", {at(700, 200)}));
             RunEventsFor(1000);
             ASSERT_TRUE(page.touch("touchEnd", {}));
         },
         {{2, "700.0,200.0,0,1"}, {6, ""}, {7, ""}}},
        {"typed text", [](HeadlessChromium& page) {
             ASSERT_TRUE(page.evaluate("document.getElementById('keyboard').click(), true"));
             ASSERT_TRUE(page.insertText("Hi!")) << page.error();
         },
         {{11, "H"}, {11, "i"}, {11, "!"}}},
        {"characters no key has", [](HeadlessChromium& page) {
             ASSERT_TRUE(page.insertText("\u00e9\u20ac")) << page.error();
         },
         {{11, "\u00e9"}, {11, "\u20ac"}}},
        {"Ctrl+C from the modifier bar", [](HeadlessChromium& page) {
             ASSERT_TRUE(page.evaluate("document.querySelector('#modifiers [data-key-code=\"59\"]').click(), true"));
             ASSERT_TRUE(page.insertText("c")) << page.error();
             // Armed for one key only.
             ASSERT_TRUE(page.insertText("c")) << page.error();
         },
         {{12, "59"}, {11, "c"}, {13, "59"}, {11, "c"}}},
    };
    for (const Gesture& gesture : gestures) {
        SCOPED_TRACE(gesture.name);
        // Apart enough that no button-up makes a double click of the last.
        RunEventsFor(600);
        posted();
        for (const auto& [tag, payload] : gesture.messages)
            window->controller->handleTag(tag, payload.data(), int(payload.size()));
        const std::vector<LoggedEvent> native = posted();
        ASSERT_FALSE(native.empty());

        RunEventsFor(600);
        ASSERT_NO_FATAL_FAILURE(gesture.perform(*browser));
        std::vector<LoggedEvent> fromPage;
        WaitUntil([&] {
            for (const LoggedEvent& event : posted()) fromPage.push_back(event);
            return !fromPage.empty() && SamePosted(fromPage.back(), native.back());
        }, 10000);
        RunEventsFor(200);
        for (const LoggedEvent& event : posted()) fromPage.push_back(event);
        EXPECT_TRUE(SameUpToMergedMoves(native, fromPage)) << "native:\n" << Describe(native) << "page:\n"
                                                           << Describe(fromPage);
    }

    // What was typed, from the page and as the native viewers' messages,
    // is nowhere in the log: neither what was typed above nor a password
    // with a character typed as itself and one that cannot be typed.
    RunEventsFor(600);
    posted();
    ASSERT_TRUE(browser->insertText("Pw5$\u00e9\u0085")) << browser->error();
    std::vector<LoggedEvent> typed;
    EXPECT_TRUE(WaitUntil([&] {
        for (const LoggedEvent& event : posted()) typed.push_back(event);
        return typed.size() >= 10;
    }, 10000)) << Describe(typed);
    ASSERT_TRUE(WaitUntil([&] { return log().find("keyString Not Found. Aborting... (non-ASCII text, 2 bytes)\n")
                                       != std::string::npos; }, 10000)) << log();
    EXPECT_EQ(LinesShowingTypedKeys(log(), {"H", "i", "!", "P", "w", "5", "$", "\u00e9", "\u20ac", "\u0085"}),
              std::vector<std::string> {});
}

TEST_F(BrowserViewer, BesideANativeViewerBothAreServedAndTheEncoderStopsWithTheLastBrowser)
{
    // A native viewer on a loopback address of its own, connected by typing
    // it: the address is this process's, so that the same test run beside it
    // (which dials the same port) never reaches this viewer.
    const std::string address = "127.17." + std::to_string((getpid() >> 8) % 256) + "." + std::to_string(getpid() % 250 + 1);
    ViewerProgram& native = system.addViewer(ViewerProgram::Named(UniqueName("native")).unpublishedAt(address, 56182));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    ASSERT_TRUE(window->net->connectToIP(QString::fromStdString(address)));
    ASSERT_TRUE(native.waitForDecodedFrames(10, kPageMs)) << native.events();

    std::unique_ptr<HeadlessChromium> browser = startBrowser("beside");
    ASSERT_TRUE(browser->ready());
    ASSERT_NO_FATAL_FAILURE(openPage(*browser, pairingUrl()));
    // Both under "Viewers": the native one, then the browser.
    const QAbstractItemModel* viewers = window->viewersTable->model();
    ASSERT_EQ(viewers->rowCount(), 2);
    EXPECT_TRUE(viewers->index(0, 1).data().toString().endsWith("skipped"));
    EXPECT_TRUE(viewers->index(1, 0).data().toString().endsWith("(127.0.0.1)"));

    // Both keep getting new pictures while the other is served.
    const size_t nativeBefore = native.decodedFrames();
    const int pageBefore = browser->evaluate("skervalinViewer.painted")->toInt();
    RunEventsFor(3000);
    EXPECT_GE(native.decodedFrames(), nativeBefore + 10) << native.events();
    EXPECT_GE(browser->evaluate("skervalinViewer.painted")->toInt(), pageBefore + 10);
    EXPECT_EQ(log().find("fell behind"), std::string::npos) << log();
    ExpectFramesInOrder(native.frames());

    // The browser leaves: no H.264 any more, the native viewer goes on.
    ASSERT_TRUE(browser->navigate("about:blank"));
    ASSERT_TRUE(WaitUntil([&] { return !server().encoderRunning(); }, 10000));
    EXPECT_EQ(server().browserViewers(), 0);
    EXPECT_EQ(viewers->rowCount(), 1) << "the browser's row goes with it";
    EXPECT_NE(log().find("H.264 encoder stopped: no browser viewer left"), std::string::npos);
    const size_t nativeAfter = native.decodedFrames();
    ASSERT_TRUE(native.waitForDecodedFrames(nativeAfter + 10, 10000));
}

} // namespace

// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer with a host on the other end of a real loopback connection.
#include "PictureView.h"
#include "Viewer.h"
#include "ViewerWindow.h"

#include "HostPeer.h"
#include "HostStream.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs a Viewer inside the test process and plays the host against it over loopback TCP.
// startViewer() installs the event recorder before the viewer starts, a peer connects to the
// viewer's port, and the fixture's stream encodes the pictures that sendFrame() sends as a header
// and data pair. Results are read from the messages the peer received and from the viewer's stats,
// picture and recorded events. Two greeting messages come first on a connection, so input and
// script messages start at index 2. Both ends live in one process, so the tests wait by polling
// conditions with WaitUntil.
class ViewerLinkTest : public testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }

    // Starts a viewer on a loopback port, with events recorded, not printed.
    std::unique_ptr<Viewer> startViewer(ViewerOptions options = {})
    {
        options.listenAddress = QHostAddress::LocalHost;
        options.publish = false;
        options.headless = true;
        options.name = QStringLiteral("Test Viewer");
        auto viewer = std::make_unique<Viewer>(options);
        // Set before start(), so that lines emitted during the start are recorded too. The
        // recorder holds a pointer to the fixture, which outlives a viewer owned by the test body.
        viewer->events = [this](const std::string& line) {
            // Stats lines are left out, so the list holds just the lines the tests look for or
            // count.
            if (line.rfind("stats ", 0) != 0)
                events.push_back(line);
        };
        QObject::connect(viewer.get(), &Viewer::quitRequested, [this](int code) { quitCode = code; });
        QString error;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a function that returns one.
        EXPECT_TRUE(viewer->start(error)) << error.toStdString();
        return viewer;
    }

    // A script file of `text` in the test's own directory.
    QString script(const char* text)
    {
        // The counter goes up before its use, giving script1.txt, then script2.txt, so a test can
        // hold several scripts at once.
        QFile file(dir.filePath(QStringLiteral("script%1.txt").arg(++scripts)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Compares whole lines, so an event with one extra or missing field doesn't match.
    bool sawEvent(const std::string& line) const
    {
        return std::find(events.begin(), events.end(), line) != events.end();
    }
    bool waitForEvent(const std::string& line) { return WaitUntil([&] { return sawEvent(line); }); }

    // The order matters: the header describes the data that follows it. The AfterTheHostLeaves
    // test relies on the two being treated as one frame.
    void sendFrame(HostPeer& host, const HostFrame& frame)
    {
        host.send(TagStream, frame.header);
        host.send(TagSample, frame.data);
    }

    QTemporaryDir dir;
    int scripts = 0;
    std::vector<std::string> events;
    std::optional<int> quitCode;
    HostStream stream;
};

TEST_F(ViewerLinkTest, GreetsTheHostWithNameAndVersionAndTakesItsGreeting)
{
    auto viewer = startViewer();
    ASSERT_NE(viewer->port(), 0);
    HostPeer host;
    ASSERT_TRUE(host.connect(viewer->port()));
    ASSERT_TRUE(host.waitForMessages(2));
    EXPECT_EQ(host.describe(0), "100 Test Viewer");
    EXPECT_EQ(host.describe(1), "1000 10");
    EXPECT_TRUE(viewer->isConnected());
    EXPECT_TRUE(sawEvent("connected peer=" + viewer->peer().toStdString()));

    // What the host sends on connection and in reply to the greeting.
    host.send(TagHello, QByteArray("my-computer"));
    host.send(TagVersion, QByteArray("my-computer"));
    host.send(TagSample);
    // The bare sample was sent last and the connection keeps order, so once it is counted the two
    // messages before it have been handled as well. It counts as a reply and not as a frame, hence
    // the null picture below.
    ASSERT_TRUE(WaitUntil([&] { return viewer->stats().replies == 1; }));
    EXPECT_TRUE(sawEvent("hello text=\"my-computer\""));
    // The text isn't a number, so the value is reported as 0 with the text beside it.
    EXPECT_TRUE(sawEvent("buffer-size value=0 text=\"my-computer\""));
    EXPECT_TRUE(viewer->picture().isNull());
}

TEST_F(ViewerLinkTest, DecodesTheFramePairsThatArrive)
{
    auto viewer = startViewer();
    HostPeer host;
    ASSERT_TRUE(host.connect(viewer->port()));
    std::vector<HostPicture> sources;
    // The source pictures are kept so that the last one can be compared with what the viewer
    // decoded.
    for (int i = 0; i < 4; ++i) {
        sources.emplace_back(320, 240, i);
        sendFrame(host, stream.encode(sources.back()));
    }
    ASSERT_TRUE(WaitUntil([&] { return viewer->stats().frames == 4; }));
    const QImage& picture = viewer->picture();
    ASSERT_EQ(picture.size(), QSize(320, 240));
    // The codec is lossy, so the pictures are compared by signal-to-noise ratio and not byte by
    // byte. Each side passes its own line size, since rows may be padded differently.
    EXPECT_GT(Psnr(sources.back().bytes.data(), sources.back().lineSize, picture.constBits(),
                   int(picture.bytesPerLine()), 320, 240),
              30);
    // Four frames of one size give one event: the size is reported when it changes, not per frame.
    EXPECT_EQ(std::count(events.begin(), events.end(), "frame-size width=320 height=240"), 1);
    EXPECT_EQ(viewer->stats().rejects, 0u);

    // A resolution change shows as the new size.
    sendFrame(host, stream.encode(640, 360, 5));
    EXPECT_TRUE(waitForEvent("frame-size width=640 height=360"));
}

TEST_F(ViewerLinkTest, InputReachesTheHostAsTheCatalogueSaysAndAbsentStaysAbsent)
{
    auto viewer = startViewer();
    HostPeer host;
    ASSERT_TRUE(host.connect(viewer->port()));
    ASSERT_TRUE(host.waitForMessages(2));
    viewer->send(MouseMoveMessage(100, 200, false, true));
    viewer->send(BareMessage(TagLeftDown));
    viewer->send(KeyNameMessage(QStringLiteral("RETURN")));
    viewer->send(BareMessage(TagFpsUp));
    // Two greeting messages and the four inputs make six.
    ASSERT_TRUE(host.waitForMessages(6));
    EXPECT_EQ(host.describe(2), "2 100.000000,200.000000,0,1");
    EXPECT_EQ(host.describe(3), "4 (absent)");
    EXPECT_EQ(host.describe(4), "11 RETURN");
    EXPECT_EQ(host.describe(5), "1 (absent)");
}

// The script starts when the host connects and waits for frames as told.
TEST_F(ViewerLinkTest, ScriptRunsAgainstTheConnectedHost)
{
    ViewerOptions options;
    options.scriptPath = script("# click at (10, 20) once a frame has come\n"
                                "TagMouseMove 10,20,0,1\n"
                                "wait-frames 1 5\n"
                                "4\n"
                                "5\n"
                                "11 \"?\"\n"
                                "snapshot\n"
                                "quit\n");
    options.snapshotPath = dir.filePath("shot.png");
    auto viewer = startViewer(options);

    HostPeer host;
    ASSERT_TRUE(host.connect(viewer->port()));
    ASSERT_TRUE(host.waitForMessages(3));
    // The script's text travels as written, without the six decimals that MouseMoveMessage() would
    // put in.
    EXPECT_EQ(host.describe(2), "2 10,20,0,1");
    // Long enough for a message sent too early to arrive, and far below the 5 second limit of the
    // script's wait-frames, so the script is still waiting afterwards.
    RunEventsFor(200);
    EXPECT_EQ(host.received.size(), 3u) << "the script waits for a frame";
    EXPECT_FALSE(quitCode);

    sendFrame(host, stream.encode(320, 240, 0));
    ASSERT_TRUE(host.waitForMessages(6));
    EXPECT_EQ(host.describe(3), "4 (absent)");
    EXPECT_EQ(host.describe(4), "5 (absent)");
    EXPECT_EQ(host.describe(5), "11 ?");
    ASSERT_TRUE(WaitUntil([&] { return quitCode.has_value(); }));
    EXPECT_EQ(*quitCode, 0);
    // The script takes its snapshot before it quits, so the file must exist once the quit code has
    // been seen.
    EXPECT_TRUE(QFile::exists(options.snapshotPath));
}

TEST_F(ViewerLinkTest, ScriptErrorsStopTheStartWithTheLine)
{
    ViewerOptions options;
    options.scriptPath = script("4\nsleep forever\n");
    options.publish = false;
    // Built directly, because startViewer() expects the start to succeed. No host is needed: the
    // whole script file is checked at the start, and the valid first line doesn't hide the mistake
    // in the second.
    Viewer viewer(options);
    QString error;
    EXPECT_FALSE(viewer.start(error));
    EXPECT_TRUE(error.contains(QLatin1String("line 2"))) << error.toStdString();
}

TEST_F(ViewerLinkTest, ANewerHostConnectionReplacesTheOlder)
{
    auto viewer = startViewer();
    HostPeer first;
    ASSERT_TRUE(first.connect(viewer->port()));
    ASSERT_TRUE(first.waitForMessages(2));
    // Read before the second host connects, since peer() names the current connection from then
    // on.
    const std::string firstPeer = viewer->peer().toStdString();

    HostPeer second;
    ASSERT_TRUE(second.connect(viewer->port()));
    ASSERT_TRUE(second.waitForMessages(2));
    EXPECT_TRUE(WaitUntil([&] { return first.losses == 1; })) << "the older connection is closed";
    EXPECT_TRUE(sawEvent("disconnected peer=" + firstPeer + " reason=replaced"));
    EXPECT_NE(viewer->peer().toStdString(), firstPeer);

    viewer->send(BareMessage(TagRightDown));
    ASSERT_TRUE(second.waitForMessages(3));
    EXPECT_EQ(second.describe(2), "6 (absent)");
    // Still just the greeting, so the input went to the newer connection alone.
    EXPECT_EQ(first.received.size(), 2u);
}

TEST_F(ViewerLinkTest, AfterTheHostLeavesTheNextOneStartsAtAKeyFrame)
{
    auto viewer = startViewer();
    // All three frames come from one encoder run, so the third builds on the first two and can't
    // be decoded alone by a viewer that starts afresh.
    std::vector<HostFrame> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(stream.encode(320, 240, i));
    {
        HostPeer host;
        ASSERT_TRUE(host.connect(viewer->port()));
        sendFrame(host, frames[0]);
        sendFrame(host, frames[1]);
        ASSERT_TRUE(WaitUntil([&] { return viewer->stats().frames == 2; }));
        const std::string peer = viewer->peer().toStdString();
        // Dropping the broker closes the connection from the host's side, which gives the reason
        // "closed" and not "replaced".
        host.broker.reset();
        ASSERT_TRUE(waitForEvent("disconnected peer=" + peer + " reason=closed"));
    }
    EXPECT_FALSE(viewer->isConnected());
    viewer->send(BareMessage(TagLeftDown));  // dropped, not queued for later

    HostPeer next;
    ASSERT_TRUE(next.connect(viewer->port()));
    sendFrame(next, frames[2]);  // mid-group: no stream to continue
    ASSERT_TRUE(WaitUntil([&] { return viewer->stats().skipped == 1; }));
    EXPECT_EQ(viewer->stats().frames, 2u);
    ASSERT_TRUE(next.waitForMessages(2));
    // Gives a wrongly queued button press time to show up as a third message.
    RunEventsFor(100);
    EXPECT_EQ(next.received.size(), 2u);
}

// Stalled, the viewer leaves the host's data in the host's send buffer, as a
// viewer that has stopped reading does; then it catches up with all of it.
TEST_F(ViewerLinkTest, StallHoldsTheHostsWritesBackUntilItEnds)
{
    ViewerOptions options;
    options.scriptPath = script("stall 1\n");
    auto viewer = startViewer(options);

    // A plain socket instead of a HostPeer, so that the test can see how many bytes are still
    // waiting to be written.
    QTcpSocket host;
    host.connectToHost(QHostAddress::LocalHost, viewer->port());
    ASSERT_TRUE(WaitUntil([&] { return host.state() == QAbstractSocket::ConnectedState; }));
    RunEventsFor(100);  // the greeting, and the script's stall

    // A sample of 1 MiB with no header before it, which the viewer counts as a reply. It is framed
    // once and written 48 times, about 48 MiB in all.
    const QByteArray message = FrameOf(MTMessage(TagSample, QByteArray(1 << 20, 'x')).archivedData());
    constexpr int kMessages = 48;  // well beyond what loopback buffers hold
    for (int i = 0; i < kMessages; ++i)
        host.write(message);
    // With the 100 ms above this makes about half a second, which ends well inside the script's
    // stall of 1 second.
    RunEventsFor(400);
    EXPECT_GT(host.bytesToWrite(), 0) << "the viewer read on while stalled";
    EXPECT_LT(viewer->stats().replies, uint64_t(kMessages));

    // The count must reach exactly 48, so nothing was lost during the stall. The longer limit
    // covers the rest of the stall and the transfer.
    EXPECT_TRUE(WaitUntil([&] { return viewer->stats().replies == uint64_t(kMessages); }, 10000));
    EXPECT_EQ(host.bytesToWrite(), 0);
}

// The window shows what arrives and its clicks go back to the host, at the
// picture's pixel under the pointer.
TEST_F(ViewerLinkTest, WindowShowsThePictureAndSendsItsClicks)
{
    auto viewer = startViewer();
    // Declared after the viewer it refers to, so it is destroyed first.
    ViewerWindow window(*viewer);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    HostPeer host;
    ASSERT_TRUE(host.connect(viewer->port()));
    ASSERT_TRUE(host.waitForMessages(2));
    EXPECT_TRUE(window.windowTitle().contains(QLatin1String("connected to 127.0.0.1")))
        << window.windowTitle().toStdString();

    // One flat colour survives scaling unchanged, so a single pixel is enough to check both the
    // picture and its channel order.
    HostPicture orange(320, 240);
    for (int y = 0; y < orange.height; ++y)
        for (int x = 0; x < orange.width; ++x) {
            unsigned char* p = orange.pixel(x, y);
            p[0] = 0;    // blue
            p[1] = 128;  // green
            p[2] = 255;  // red
        }
    sendFrame(host, stream.encode(orange));
    ASSERT_TRUE(WaitUntil([&] { return viewer->stats().frames == 1; }));
    PictureView* view = window.view();
    // Exactly twice the picture in both directions, so the picture fills the view and the view's
    // point (320, 240) is the picture's pixel (160, 120).
    view->resize(640, 480);
    RunEventsFor(50);
    const QColor shown = view->grab().toImage().pixelColor(320, 240);
    // The margin of 12 allows for the rounding of lossy coding and colour conversion.
    EXPECT_NEAR(shown.red(), 255, 12);
    EXPECT_NEAR(shown.green(), 128, 12);
    EXPECT_NEAR(shown.blue(), 0, 12);

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(320, 240));
    // Two greetings, then four messages for one click: the move comes before the press, so that
    // the host presses at the right place.
    ASSERT_TRUE(host.waitForMessages(6));
    EXPECT_EQ(host.describe(2), "2 160.000000,120.000000,0,1");
    EXPECT_EQ(host.describe(3), "4 (absent)");
    EXPECT_EQ(host.describe(5), "5 (absent)");
}

} // namespace

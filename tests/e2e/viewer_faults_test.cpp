// SPDX-License-Identifier: GPL-3.0-or-later
// Viewers that misbehave while the host streams: one that stops reading for
// half a minute while another keeps up, and a couple of hundred connections
// that come and go beside one that stays.
#include "HostProgramTest.h"
#include "HostWindowTest.h"

#include "FramePairGate.h"
#include "ProcessFigures.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

// QtCore's hooks for tools that follow objects (slots 3 and 4: called for
// every QObject made and destroyed, once set).
extern quintptr qtHookData[];

namespace {

constexpr int kFirstFramesMs = 15000;
constexpr double kMiB = 1024.0 * 1024.0;
// Frames received per second in [from, to).
double FrameRate(const std::vector<FrameLine>& frames, double from, double to)
{
    const auto count = std::count_if(frames.begin(), frames.end(),
                                     [&](const FrameLine& frame) { return frame.recv >= from && frame.recv < to; });
    return double(count) / (to - from);
}

bool SawEvent(const ViewerProgram& viewer, const std::string& pattern)
{
    return !MatchingLines(viewer.events(), pattern).empty();
}

// ---------------------------------------------------------------------------
// A viewer that stops reading

constexpr double kStallSeconds = 30;
// The scene where every pixel moves: the stream comes close to the encoder's
// bit rate, so what a stalled viewer would pile up is large and plain.
constexpr const char* kMotionScene = "synthetic:motion";
constexpr size_t kFramesAfterCatchingUp = 60;
constexpr size_t kCaughtUpFrames = 30;

// Every picture the host sends also waits in the socket's write buffer, and
// the allocator keeps some of what it was given back: the host may hold its
// bound of unsent bytes a few times over, plus some slack, but no more.
constexpr uint64_t kBacklogCopies = 3;
constexpr uint64_t kAllocatorSlack = 16u << 20;

using StalledViewer = HostProgramTest;

// The stalled viewer's frames are some of those the other one got, the same
// pairs in the same order. Where each is in the other's stream (matched by
// size and frame number, in order), `kNowhere` for those not (yet) there.
constexpr size_t kNowhere = SIZE_MAX;
// Frames skipped before the first key frame were never decoded: no number.
bool SamePair(const FrameLine& x, const FrameLine& y)
{
    return x.bytes == y.bytes && x.key == y.key && (!x.stamp || !y.stamp || x.stamp == y.stamp);
}

std::vector<size_t> PlacesIn(const std::vector<FrameLine>& all, const std::vector<FrameLine>& some)
{
    std::vector<size_t> places;
    size_t next = 0;
    for (const FrameLine& frame : some) {
        size_t j = next;
        while (j < all.size() && !SamePair(all[j], frame))
            ++j;
        places.push_back(j < all.size() ? j : kNowhere);
        if (j < all.size())
            next = j + 1;
    }
    return places;
}

// The first frame received after a pause of `seconds` or more; the size of
// `frames` when there is none.
size_t FirstAfterPause(const std::vector<FrameLine>& frames, double seconds)
{
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].recv - frames[i - 1].recv >= seconds)
            return i;
    }
    return frames.size();
}

// The frames of `some` that came after frames it missed, by index.
std::vector<size_t> FramesAfterGaps(const std::vector<size_t>& places)
{
    std::vector<size_t> after;
    for (size_t i = 1; i < places.size() && places[i] != kNowhere; ++i) {
        if (places[i] > places[i - 1] + 1)
            after.push_back(i);
    }
    return after;
}

// Decoded from the first key frame on, every one of them, frame numbers
// never going back.
void ExpectEveryFrameDecoded(const std::vector<FrameLine>& frames, const char* who)
{
    SCOPED_TRACE(who);
    ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const FrameLine& frame) { return frame.status != "skipped"; }))
        << who << " decoded nothing";
    ExpectFramesInOrder(frames, 0.0);
}

// The host reads pixel memory while the display draws into it, so with
// every pixel moving a picture may show the bottom of the next frame; one of
// a few snapshots must match the frame it carries.
void ExpectASnapshotMatchesTheDisplay(ViewerProgram& viewer, int width, int height, const char* scene)
{
    std::ostringstream seen;
    for (int attempt = 0; attempt < 8; ++attempt) {
        RunEventsFor(150);
        const std::optional<Snapshot> shot = viewer.snapshot();
        ASSERT_TRUE(shot) << viewer.events();
        ASSERT_EQ(shot->picture.width(), width);
        ASSERT_EQ(shot->picture.height(), height);
        if (!shot->stamp)
            continue;
        const std::vector<uint8_t> drawn = ReferenceFrame(scene, width, height, *shot->stamp);
        const int stride = width * 4 + 32;
        const int top = TopStripeHeight(height);
        const double topPsnr = PictureRowsPsnr(shot->picture, drawn, stride, {0, top});
        const double bottomPsnr = PictureRowsPsnr(shot->picture, drawn, stride, {top, height - top});
        if (topPsnr >= kMinimumPsnr && bottomPsnr >= kMinimumPsnr)
            return;
        seen << " frame " << *shot->stamp << ": " << topPsnr << " / " << bottomPsnr << " dB;";
    }
    ADD_FAILURE() << "no snapshot showed what the display drew (top / bottom stripe):" << seen.str();
}

TEST_F(StalledViewer, CostsTheHostAFewFramesOfMemoryAndTheOtherViewerNothing)
{
    const int width = 1920, height = 1080;  // row 4
    system.startPlatformd(kMotionScene);
    ViewerProgram& stalls = system.addViewer(ViewerProgram::Named(UniqueName("stalls")).withScript(
        "wait-frames 360 30\n"
        "mark stall\n"
        "stall " + std::to_string(int(kStallSeconds)) + "\n"));
    ViewerProgram& keepsUp = system.addViewerElsewhere(UniqueName("keeps-up"), "127.0.0.2");
    system.startHost(4);
    ChildProgram& host = system.host->program();

    // The host's memory while both keep up, then while one stalls and until
    // it has caught up again.
    uint64_t before = 0;
    uint64_t peak = 0;
    ASSERT_TRUE(keepsUp.waitForEvent("^connected ", kFirstFramesMs)) << hostLog();
    ASSERT_TRUE(stalls.waitForEvent("^connected ", kFirstFramesMs)) << hostLog();
    ASSERT_TRUE(WaitUntil([&] {
        before = std::max(before, ResidentBytes(host.pid()));
        return SawEvent(stalls, "^mark stall$") || !host.running();
    }, 60000)) << stalls.events() << hostLog();
    // Caught up: past the stall and what the kernel still held for it, at
    // most a few frames behind the other one, a good many frames on. (The
    // frame logs are read a few times a second.)
    QElapsedTimer sinceRead;
    ASSERT_TRUE(WaitUntil([&] {
        peak = std::max(peak, ResidentBytes(host.pid()));
        if (!host.running())
            return true;
        if (sinceRead.isValid() && sinceRead.elapsed() < 250)
            return false;
        sinceRead.start();
        const std::vector<FrameLine> a = stalls.frames();
        const std::vector<FrameLine> b = keepsUp.frames();
        const std::vector<size_t> places = PlacesIn(b, a);
        const size_t resumed = FirstAfterPause(a, kStallSeconds - 1);
        return resumed < a.size() && a.size() >= resumed + kFramesAfterCatchingUp && places.back() != kNowhere &&
               b.size() <= places.back() + 1 + kCaughtUpFrames;
    }, int(kStallSeconds * 1000) + 45000)) << stalls.events() << hostLog();
    ASSERT_TRUE(host.running()) << hostLog();

    const std::vector<FrameLine> a = stalls.frames();
    // The other one has decoded at least as far.
    std::vector<FrameLine> b;
    ASSERT_TRUE(WaitUntil([&] {
        b = keepsUp.frames();
        return !a.empty() && PlacesIn(b, a).back() != kNowhere;
    }, 5000)) << "the stalled viewer got frames the other did not";
    const size_t resumed = FirstAfterPause(a, kStallSeconds - 1);
    ASSERT_LT(resumed, a.size());
    const double stallStart = a[resumed - 1].recv, stallEnd = a[resumed].recv;

    // What a host without a bound would have queued for the stalled viewer:
    // everything the other one received meanwhile.
    uint64_t streamed = 0, largestPair = 0;
    for (const FrameLine& frame : b) {
        if (frame.recv >= stallStart && frame.recv < stallEnd)
            streamed += frame.bytes;
        largestPair = std::max(largestPair, frame.bytes);
    }
    // The host's bound for the stalled viewer, at the largest pair there was.
    const uint64_t bound = std::max(FrameBacklogBound::kMinBytes, FrameBacklogBound::kPairs * largestPair);
    const uint64_t margin = kBacklogCopies * bound + kAllocatorSlack;
    if (kResidentMemoryTells) {
        EXPECT_LE(peak, before + margin) << "the host grew from " << before / kMiB << " MiB to " << peak / kMiB
                                         << " MiB; the stream meanwhile was " << streamed / kMiB << " MiB";
    }
    // Without a bound the host would hold all of it, twice over with the
    // socket's copy: the test can only tell if that is beyond the margin.
    EXPECT_GE(streamed, margin) << "the stream was too thin to tell a bound from none: " << streamed / kMiB << " MiB";

    // The other viewer kept streaming: every five seconds of the stall gave it
    // a good part of the frames the five seconds before it did. A host that
    // waited for the stalled one would give it none; a loaded machine (two
    // cores, a sanitizer) gives it fewer, so only a fifth is asked.
    const double rateBefore = FrameRate(b, stallStart - 5, stallStart);
    std::fprintf(stderr, "host memory %.1f MiB before the stall, %.1f MiB at most after (margin %.1f MiB); %.1f MiB streamed "
                 "in the %.1f s stall; the other viewer at %.1f frames/s before it, %.1f during it\n",
                 before / kMiB, peak / kMiB, margin / kMiB, streamed / kMiB, stallEnd - stallStart, rateBefore,
                 FrameRate(b, stallStart + 1, stallEnd - 1));
    EXPECT_GT(rateBefore, 5.0);
    for (double from = stallStart + 1; from + 5 <= stallEnd - 1; from += 5) {
        EXPECT_GE(FrameRate(b, from, from + 5), 0.2 * rateBefore)
            << "the other viewer's rate from " << from - stallStart << " s into the stall";
    }
    ExpectEveryFrameDecoded(b, "the viewer that kept up");

    // The stalled one missed frames, picked up at a key frame each time and
    // decoded everything it got.
    const std::vector<size_t> places = PlacesIn(b, a);
    EXPECT_EQ(std::count(places.begin(), places.end(), kNowhere), 0) << "frames the other viewer never got";
    const std::vector<size_t> afterGaps = FramesAfterGaps(places);
    EXPECT_FALSE(afterGaps.empty()) << "the stalled viewer missed nothing";
    for (size_t i : afterGaps)
        EXPECT_EQ(a[i].key, 1) << "frame " << a[i].seq << " after a gap is no key frame";
    ExpectEveryFrameDecoded(a, "the stalled viewer");
    ExpectASnapshotMatchesTheDisplay(stalls, width, height, kMotionScene);

    const std::string log = hostLog();
    EXPECT_FALSE(MatchingLines(log, "Viewer 127\\.0\\.0\\.1 fell behind with \\d+ bytes unsent").empty()) << log;
    EXPECT_FALSE(MatchingLines(log, "Viewer 127\\.0\\.0\\.1 caught up; frames resume at a key frame after [1-9]\\d* skipped")
                     .empty()) << log;
    EXPECT_TRUE(MatchingLines(log, "Viewer 127\\.0\\.0\\.2 ").empty()) << log;
}

// ---------------------------------------------------------------------------
// Viewers that come and go

// A connection the host forgets but never
// releases keeps its sockets and timers; once closed it holds no descriptor,
// and it is too small to show in the resident memory.
constexpr size_t kAddQObjectHook = 3;
constexpr size_t kRemoveQObjectHook = 4;
std::atomic<int64_t> g_liveObjects{0};

class CountingObjects {
public:
    CountingObjects()
    {
        qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(&added);
        qtHookData[kRemoveQObjectHook] = reinterpret_cast<quintptr>(&removed);
    }
    ~CountingObjects()
    {
        qtHookData[kAddQObjectHook] = 0;
        qtHookData[kRemoveQObjectHook] = 0;
    }
    CountingObjects(const CountingObjects&) = delete;
    CountingObjects& operator=(const CountingObjects&) = delete;
    // Made and not yet destroyed since counting began.
    int64_t live() const { return g_liveObjects.load(); }

private:
    static void added(QObject*) { ++g_liveObjects; }
    static void removed(QObject*) { --g_liveObjects; }
};

// A viewer stand-in that hangs up: it takes every connection, waits until it
// has read `framesBeforeClosing` frames of it (0: none) and closes it.
class HangingUpPeer {
public:
    HangingUpPeer(const QHostAddress& address, quint16 port)
    {
        m_server.listen(address, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }
    bool isListening() const { return m_server.isListening(); }
    void setFramesBeforeClosing(size_t frames) { m_framesBeforeClosing = frames; }
    size_t closed() const { return m_closed; }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const size_t wanted = m_framesBeforeClosing;
            if (wanted == 0) {
                hangUp(socket);
                continue;
            }
            auto reader = std::make_shared<FrameReader>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader, wanted] {
                reader->append(socket->readAll());
                if (reader->bodies.size() >= wanted)
                    hangUp(socket);
            });
        }
    }
    void hangUp(QTcpSocket* socket)
    {
        socket->disconnect();
        socket->close();
        socket->deleteLater();
        ++m_closed;
    }

    QTcpServer m_server;
    size_t m_framesBeforeClosing = 0;
    size_t m_closed = 0;
};

class ViewersComingAndGoing : public HostWindowTest {
protected:
    void SetUp() override
    {
        // Fixed ports on loopback addresses: only in a network namespace of our own.
        SKERVALIN_REQUIRE_AVAHI_NAMESPACE();
        HostWindowTest::SetUp();
    }
};

constexpr int kConnections = 200;
constexpr int kWarmUpConnections = 20;
// Qt and the X connection may open a descriptor of their own now and then;
// a leak is one per connection.
constexpr size_t kDescriptorSlack = 3;
constexpr uint64_t kResidentSlack = 8u << 20;
// Qt makes and keeps a few objects of its own now and then; a connection
// left behind keeps its socket, the socket's engine and notifiers and its
// timers, a handful each, 180 times over.
constexpr int64_t kObjectSlack = 40;

TEST_F(ViewersComingAndGoing, TwoHundredConnectionsLeaveNothingBehind)
{
    const pid_t self = getpid();
    const CountingObjects objects;
    // Stays connected throughout.
    ViewerProgram& stays =
        system.addViewer(ViewerProgram::Named(UniqueName("stays")).unpublishedAt("127.0.0.2", NetController::kViewerPort));
    // Connected again and again: each new connection replaces the host's last
    // one to that address, which the host closes.
    ViewerProgram& replaced = system.addViewer(
        ViewerProgram::Named(UniqueName("replaced")).unpublishedAt("127.0.0.4", NetController::kViewerPort));
    // Hangs up on the host.
    HangingUpPeer hangsUp(QHostAddress("127.0.0.3"), NetController::kViewerPort);
    ASSERT_TRUE(hangsUp.isListening());
    // 127.0.0.5: nothing listens, the connection is refused.

    openWindow(12);  // 1024 x 768
    ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.2"));
    ASSERT_TRUE(stays.waitForDecodedFrames(10, kFirstFramesMs)) << stays.events();
    ASSERT_TRUE(waitForViewersShown({"127.0.0.2"}, 5000));

    size_t descriptorsAfterWarmUp = 0;
    uint64_t residentAfterWarmUp = 0;
    int64_t objectsAfterWarmUp = 0;
    size_t replacements = 0;
    for (int i = 0; i < kConnections; ++i) {
        if (i == kWarmUpConnections) {
            descriptorsAfterWarmUp = OpenDescriptors(self);
            residentAfterWarmUp = ResidentBytes(self);
            objectsAfterWarmUp = objects.live();
        }
        switch (i % 4) {
        case 0:
        case 2: {
            // Hung up at once, or after the greeting and a frame pair.
            hangsUp.setFramesBeforeClosing(i % 4 == 0 ? 0 : 4);
            const size_t closed = hangsUp.closed();
            ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.3"));
            ASSERT_TRUE(WaitUntil([&] { return hangsUp.closed() > closed; }, 10000)) << "connection " << i;
            break;
        }
        case 1:
        case 3:
            ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.4"));
            ++replacements;
            ASSERT_TRUE(replaced.waitForEvent("^connected ", 10000, replacements)) << "connection " << i;
            if (i % 8 == 3) {
                ASSERT_NO_FATAL_FAILURE(typeAddress("127.0.0.5"));
                RunEventsFor(5);
            }
            break;
        }
        // Whatever else happens, the viewer that stays is in the table.
        ASSERT_TRUE(WaitUntil([&] { return viewersShown().count("127.0.0.2") == 1; }, 5000)) << "connection " << i;
    }

    const std::multiset<std::string> atTheEnd{"127.0.0.2", "127.0.0.4"};
    EXPECT_TRUE(WaitUntil([&] {
        return viewersShown() == atTheEnd && window->net->pendingConnections() == 0;
    }, 10000)) << viewersShown().size() << " rows, " << window->net->pendingConnections() << " attempts pending";
    EXPECT_EQ(window->net->numRemotes(), 2);
    // Deferred releases done.
    RunEventsFor(500);
    std::fprintf(stderr,
                 "after %d connections: %zu descriptors open, %zu after the first %d; %.1f MiB resident, %.1f MiB then; "
                 "%lld objects more than then\n",
                 kConnections, OpenDescriptors(self), descriptorsAfterWarmUp, kWarmUpConnections,
                 ResidentBytes(self) / kMiB, residentAfterWarmUp / kMiB,
                 static_cast<long long>(objects.live() - objectsAfterWarmUp));
    EXPECT_LE(OpenDescriptors(self), descriptorsAfterWarmUp + kDescriptorSlack);
    EXPECT_LE(objects.live(), objectsAfterWarmUp + kObjectSlack) << "from " << objectsAfterWarmUp;
    if (kResidentMemoryTells) {
        EXPECT_LE(ResidentBytes(self), residentAfterWarmUp + kResidentSlack)
            << "from " << residentAfterWarmUp / kMiB << " MiB to " << ResidentBytes(self) / kMiB << " MiB";
    }

    // Still streaming to the one that stayed, and to the last replacement.
    const size_t decoded = stays.decodedFrames();
    EXPECT_TRUE(stays.waitForDecodedFrames(decoded + 30, 10000)) << stays.events();
    EXPECT_FALSE(SawEvent(stays, "^disconnected ")) << stays.events();
    ExpectFramesInOrder(stays.frames());
    const std::vector<FrameLine> lastConnection = replaced.frames();
    EXPECT_TRUE(WaitUntil([&] { return replaced.frames().size() > lastConnection.size() + 10; }, 10000));
}

} // namespace

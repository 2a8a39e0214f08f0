// SPDX-License-Identifier: GPL-3.0-or-later
// mutter's virtual monitors, driven through our D-Bus client and PipeWire
// consumer, against a real headless GNOME session of the test's own.
#include "GnomeSession.h"
#include "MutterDisplayConfig.h"
#include "MutterSession.h"
#include "PipeWireStream.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records what the stream hands over.
class RecordingSink final : public PipeWireStream::Sink {
public:
    void frameArrived(const PipeWireFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        ++frames_;
        width_ = frame.width;
        height_ = frame.height;
        changed_.notify_all();
    }
    void cursorChanged(const PipeWireCursor& cursor) override
    {
        std::lock_guard lock(mutex_);
        cursor_ = cursor;
        // Tests compare only position and visibility, so the recorded copy keeps no hold on an
        // image that belongs to the caller.
        cursor_.image = nullptr;
        changed_.notify_all();
    }
    void streamEnded(const std::string& reason) override
    {
        std::lock_guard lock(mutex_);
        ended_ = reason;
        changed_.notify_all();
    }

    // The condition runs with mutex_ held, so it can read the fields directly but must not lock
    // the mutex itself. It is tested before the first wait, so something that has already arrived
    // counts; on timeout the result is its last value.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, done);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
    int width_ = 0;
    int height_ = 0;
    PipeWireCursor cursor_;
    // Empty until the stream ends; a test waits for it to become non-empty.
    std::string ended_;
};

class MutterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        session_ = GnomeSession::Start(error);
        ASSERT_TRUE(session_) << error;
        bus_ = DBusConnection::OpenSession(error);
        ASSERT_TRUE(bus_) << error;
    }

    void TearDown() override
    {
        // The connection goes before the session whose bus it talks to. The test body's own
        // monitors are already destroyed by then.
        bus_.reset();
        session_.reset();
    }

    // A failed read marks the test as failed but still returns a state, so a caller that polls
    // carries on.
    MutterDisplayState state()
    {
        MutterDisplayState s;
        std::string error;
        EXPECT_TRUE(ReadMutterDisplayState(*bus_, s, error)) << error;
        return s;
    }

    // Polls the layout until `done` holds for it.
    bool layoutBecomes(const std::function<bool(const MutterDisplayState&)>& done, std::chrono::seconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(state()))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Members are destroyed in reverse order, so the stream disconnects before the session that
    // made its node ends.
    struct Monitor {
        std::unique_ptr<MutterSession> session;
        std::unique_ptr<PipeWireStream> stream;
    };

    // A virtual monitor at W x H whose first frame has come.
    Monitor open(RecordingSink& sink, int width, int height)
    {
        Monitor monitor;
        std::string error;
        monitor.session = MutterSession::Start(*bus_, error);
        // ASSERT macros need a function returning void, so failures here are EXPECTs with an early
        // return. The stream then stays null, which each test checks before going on.
        EXPECT_TRUE(monitor.session) << error;
        if (!monitor.session)
            return monitor;
        const auto node = monitor.session->waitForNode(5s);
        EXPECT_TRUE(node) << "no PipeWireStreamAdded";
        if (!node)
            return monitor;
        // The session is started without a size; width and height are first given here, by the
        // consumer. The sink is passed by reference, so tests declare it before the Monitor and it
        // outlives the stream.
        monitor.stream = PipeWireStream::Connect(*node, width, height, sink, error);
        EXPECT_TRUE(monitor.stream) << error;
        // Generous: under a sanitizer on a loaded machine the session manager links us late.
        EXPECT_TRUE(sink.waitFor([&] { return sink.frames_ > 0; }, 30s)) << "no frame; mutter: " << session_->log("mutter")
                                                                        << "\nwireplumber: " << session_->log("wireplumber")
                                                                        << "\npipewire: " << session_->log("pipewire");
        return monitor;
    }

    // Finds a monitor by its left edge and exact size; y is not compared, and only the first
    // connector is looked up. The result points into `s`, so it is valid only as long as that
    // state lives.
    static const MutterLogicalMonitor* At(const MutterDisplayState& s, int x, int width, int height)
    {
        for (const MutterLogicalMonitor& logical : s.logicalMonitors) {
            if (logical.x != x || logical.connectors.empty())
                continue;
            const MutterMonitor* m = s.monitor(logical.connectors[0]);
            if (m && m->width == width && m->height == height)
                return &logical;
        }
        return nullptr;
    }

    std::unique_ptr<GnomeSession> session_;
    std::unique_ptr<DBusConnection> bus_;
};

TEST_F(MutterTest, VirtualMonitorComesRightOfTheUsersAndGoesWithTheSession)
{
    ASSERT_EQ(state().logicalMonitors.size(), 1u);
    RecordingSink sink;
    Monitor monitor = open(sink, 1280, 800);
    ASSERT_TRUE(monitor.stream);
    EXPECT_EQ(monitor.stream->negotiated(), (PipeWireStream::Size{1280, 800}));
    EXPECT_EQ(sink.width_, 1280);
    EXPECT_EQ(sink.height_, 800);
    // The user's monitor spans x 0 to 1919, so the new one begins at 1920.
    ASSERT_TRUE(layoutBecomes([](const MutterDisplayState& s) {
        return s.logicalMonitors.size() == 2 && At(s, 1920, 1280, 800) && At(s, 0, 1920, 1080);
    }));
    // Kept in a variable because At returns a pointer into it.
    const MutterDisplayState on = state();
    EXPECT_TRUE(At(on, 0, 1920, 1080)->primary) << "the user's monitor stays primary";

    monitor.stream.reset();
    monitor.session.reset();
    EXPECT_TRUE(layoutBecomes([](const MutterDisplayState& s) { return s.logicalMonitors.size() == 1; }));
}

TEST_F(MutterTest, ResizeChangesTheMonitorInPlace)
{
    RecordingSink sink;
    Monitor monitor = open(sink, 1280, 800);
    ASSERT_TRUE(monitor.stream);
    ASSERT_TRUE(layoutBecomes([](const MutterDisplayState& s) { return At(s, 1920, 1280, 800) != nullptr; }));
    // Copied as a string, since the state it comes from is gone at the end of this statement.
    std::string connector = At(state(), 1920, 1280, 800)->connectors[0];

    std::string error;
    ASSERT_TRUE(monitor.stream->resize(800, 1280, error)) << error;
    // Frames of the old size may still come first; width_ and height_ hold those of the latest
    // frame.
    EXPECT_TRUE(sink.waitFor([&] { return sink.width_ == 800 && sink.height_ == 1280; }))
        << "frames stayed " << sink.width_ << "x" << sink.height_;
    ASSERT_TRUE(layoutBecomes([](const MutterDisplayState& s) {
        return s.logicalMonitors.size() == 2 && At(s, 1920, 800, 1280);
    }));
    // The same connector at the new size means the monitor was changed, not removed and replaced
    // by another.
    EXPECT_EQ(At(state(), 1920, 800, 1280)->connectors[0], connector);
}

TEST_F(MutterTest, PointerMovesComeBackAsCursorMetadata)
{
    RecordingSink sink;
    Monitor monitor = open(sink, 1280, 800);
    ASSERT_TRUE(monitor.stream);
    ASSERT_TRUE(layoutBecomes([](const MutterDisplayState& s) { return At(s, 1920, 1280, 800) != nullptr; }));

    std::string error;
    // Positions are relative to the virtual monitor, not to the layout where it starts at x 1920;
    // 1279,799 is its last pixel.
    for (auto [x, y] : {std::pair{100, 50}, std::pair{640, 400}, std::pair{1279, 799}}) {
        ASSERT_TRUE(monitor.session->pointerMotion(x, y, error)) << error;
        // The bindings are copied into the lambda by name because C++17 does not let a lambda
        // capture structured bindings directly.
        EXPECT_TRUE(sink.waitFor([&, x = x, y = y] {
            return sink.cursor_.visible && sink.cursor_.x == x && sink.cursor_.y == y;
        })) << "cursor at " << sink.cursor_.x << "," << sink.cursor_.y << " visible " << sink.cursor_.visible
            << ", wanted " << x << "," << y;
    }
}

TEST_F(MutterTest, TwoMonitorsAtOnceLieSideBySide)
{
    RecordingSink first, second;
    Monitor a = open(first, 1280, 800);
    ASSERT_TRUE(a.stream);
    // The first monitor must have its place before the second opens, or which of them gets x 1920
    // would not be certain.
    ASSERT_TRUE(layoutBecomes([](const MutterDisplayState& s) { return At(s, 1920, 1280, 800) != nullptr; }));
    Monitor b = open(second, 1024, 768);
    ASSERT_TRUE(b.stream);
    // The second starts where the first ends: 1920 + 1280 = 3200.
    EXPECT_TRUE(layoutBecomes([](const MutterDisplayState& s) {
        return s.logicalMonitors.size() == 3 && At(s, 1920, 1280, 800) && At(s, 3200, 1024, 768);
    }));
}

TEST_F(MutterTest, CompositorGoingAwayClosesTheSessionAndEndsTheStream)
{
    RecordingSink sink;
    Monitor monitor = open(sink, 1280, 800);
    ASSERT_TRUE(monitor.stream);
    // SIGKILL cannot be handled, so mutter gets no chance to close the session or stream itself.
    session_->stop("mutter", SIGKILL);
    EXPECT_TRUE(sink.waitFor([&] { return !sink.ended_.empty(); }));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The sink hears only about the stream; the session's closing is a separate signal, so it is
    // polled with its own deadline.
    while (!monitor.session->closed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(monitor.session->closed());
    std::string error;
    // The same bus connection is used again, now without mutter behind it, and starting a session
    // must fail with a reason that names what is absent.
    EXPECT_FALSE(MutterSession::Start(*bus_, error));
    EXPECT_NE(error.find("no GNOME remote desktop"), std::string::npos) << error;
}

} // namespace

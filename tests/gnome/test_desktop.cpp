// SPDX-License-Identifier: GPL-3.0-or-later
// The GNOME desktop backend behind the display system's desktop seam,
// against a real headless mutter: monitors lit, captured, fed and removed.
#include "Desktop.h"
#include "GnomeSession.h"
#include "GtkProbe.h"
#include "MutterDisplayConfig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kProbeColour = 0x2080c0;  // what the probe window paints

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    SceneTarget target() { return {reinterpret_cast<uint8_t*>(pixels.data()), width, height, width * 4}; }
};

PostedEvent Mouse(CGEventType type, double x, double y)
{
    PostedEvent event;
    event.type = type;
    event.location = {x, y};
    return event;
}

PostedEvent Key(CGEventType type, CGKeyCode code, CGEventFlags flags = 0)
{
    PostedEvent event;
    event.tap = kCGSessionEventTap;
    event.type = type;
    event.flags = flags;
    event.setField(kCGKeyboardEventKeycode, code);
    return event;
}

// A key event that types text, as the host posts a character no key has.
PostedEvent Text(CGEventType type, std::u16string_view text)
{
    PostedEvent event = Key(type, 0);
    event.unicodeLength = uint32_t(text.size());
    std::copy(text.begin(), text.end(), event.unicode);
    return event;
}

PostedEvent Scroll(int64_t vertical, int64_t horizontal)
{
    PostedEvent event;
    event.type = kCGEventScrollWheel;
    event.setField(kCGScrollWheelEventIsContinuous, 1);
    event.setField(kCGScrollWheelEventDeltaAxis1, vertical);
    event.setField(kCGScrollWheelEventDeltaAxis2, horizontal);
    return event;
}

class GnomeDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        session_ = GnomeSession::Start(error);
        ASSERT_TRUE(session_) << error;
        desktop_ = OpenGnomeDesktop([this](const std::string& line) { logged(line); }, error);
        ASSERT_TRUE(desktop_) << error;
        bus_ = DBusConnection::OpenSession(error);
        ASSERT_TRUE(bus_) << error;
    }

    void TearDown() override
    {
        probe_.reset();
        desktop_.reset();
        bus_.reset();
        session_.reset();
    }

    void logged(const std::string& line)
    {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    }

    MutterDisplayState state()
    {
        MutterDisplayState s;
        std::string error;
        EXPECT_TRUE(ReadMutterDisplayState(*bus_, s, error)) << error;
        return s;
    }

    // The logical monitor at `x` and its size, as "WxH+X+Y"; empty when none.
    std::string monitorAt(int x)
    {
        const MutterDisplayState s = state();
        for (const MutterLogicalMonitor& logical : s.logicalMonitors)
            if (logical.x == x && !logical.connectors.empty())
                if (const MutterMonitor* m = s.monitor(logical.connectors[0]))
                    return std::to_string(m->width) + "x" + std::to_string(m->height) + "+" + std::to_string(logical.x)
                           + "+" + std::to_string(logical.y);
        return {};
    }

    // Captures until `done` holds for the picture (or time runs out).
    bool captureUntil(DesktopOutput& output, Picture& picture, const std::function<bool(const Picture&)>& done,
                      std::chrono::seconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        bool fresh = true;
        while (std::chrono::steady_clock::now() < deadline) {
            std::string error;
            const SceneDraw drawn = output.capture(picture.target(), fresh, error);
            if (drawn == SceneDraw::Failed) {
                ADD_FAILURE() << "capture failed: " << error;
                return false;
            }
            fresh = false;
            if (drawn == SceneDraw::Changed && done(picture))
                return true;
            std::this_thread::sleep_for(16ms);
        }
        return false;
    }

    std::unique_ptr<GnomeSession> session_;
    std::shared_ptr<Desktop> desktop_;
    std::unique_ptr<DBusConnection> bus_;
    std::unique_ptr<GtkProbe> probe_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(GnomeDesktopTest, LitOutputIsASecondMonitorRightOfTheUsersAndGoesWhenDestroyed)
{
    std::string error;
    auto output = desktop_->light(0, 1280, 800, error);
    ASSERT_TRUE(output) << error;
    EXPECT_EQ(monitorAt(1920), "1280x800+1920+0");
    EXPECT_EQ(state().logicalMonitors.size(), 2u);
    {
        std::lock_guard lock(logMutex_);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find("display 0: GNOME virtual monitor Meta-"), std::string::npos) << log_[0];
        EXPECT_NE(log_[0].find(" at 1280x800+1920+0"), std::string::npos) << log_[0];
    }

    Picture picture{1280, 800, std::vector<uint32_t>(1280 * 800, 0xdeadbeef)};
    EXPECT_TRUE(captureUntil(*output, picture, [](const Picture& p) { return p.pixels[0] != 0xdeadbeef; }))
        << "no picture came";

    output.reset();
    EXPECT_EQ(state().logicalMonitors.size(), 1u);
    EXPECT_EQ(monitorAt(1920), "");
}

TEST_F(GnomeDesktopTest, AWindowOnTheMonitorIsWhatIsCapturedAndTakesItsInput)
{
    std::string error;
    auto output = desktop_->light(0, 1280, 800, error);
    ASSERT_TRUE(output) << error;
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x", kProbeColour);
    probe_ = std::make_unique<GtkProbe>(*session_, 1920, colour);
    GtkProbe& probe = *probe_;
    ASSERT_TRUE(probe.waitFor("ready 1280 800", 10s)) << probe.output() << session_->log("mutter");

    Picture picture{1280, 800, std::vector<uint32_t>(1280 * 800, 0)};
    const auto filled = [](const Picture& p) {
        return (p.pixels[0] & 0xffffff) == kProbeColour && (p.pixels[1280 * 800 - 1] & 0xffffff) == kProbeColour;
    };
    // Under load mutter 43 may leave a window mapped on a virtual monitor
    // out of its stream until the monitor is repainted, as the pointer
    // crossing it does for a user. The first move after the virtual pointer
    // is made can be lost, so the pointer crosses more than once.
    bool filledIt = captureUntil(*output, picture, filled, 3s);
    const DesktopPoint crossing[] = {{0, {640, 400}}, {0, {1200, 700}}, {0, {80, 700}}, {0, {640, 100}}};
    for (size_t i = 0; !filledIt && i < std::size(crossing); ++i) {
        desktop_->deliver(Mouse(kCGEventMouseMoved, 0, 0), crossing[i]);
        filledIt = captureUntil(*output, picture, filled, 3s);
    }
    EXPECT_TRUE(filledIt) << "the window's colour never filled the monitor: " << std::hex << picture.pixels[0];

    // The first event after the virtual pointer is made can be lost.
    desktop_->deliver(Mouse(kCGEventMouseMoved, 0, 0), DesktopPoint{0, {5, 5}});
    std::this_thread::sleep_for(200ms);
    desktop_->deliver(Mouse(kCGEventMouseMoved, 0, 0), DesktopPoint{0, {300, 200}});
    EXPECT_TRUE(probe.waitFor("motion 300 200", 10s)) << probe.output();
    // The pointer comes as the hardware cursor, its hot spot where it was moved. (Its
    // image comes when mutter has one to send, which a loaded machine may delay.)
    // Under load mutter may also leave a move out of the stream's cursor
    // updates; the user's next move brings the pointer back.
    const auto cursorDeadline = std::chrono::steady_clock::now() + 10s;
    auto nudge = std::chrono::steady_clock::now() + 2s;
    while (output->cursorState() != SceneCursorState{300, 200, true} && std::chrono::steady_clock::now() < cursorDeadline) {
        output->capture(picture.target(), false, error);
        if (std::chrono::steady_clock::now() > nudge) {
            desktop_->deliver(Mouse(kCGEventMouseMoved, 0, 0), DesktopPoint{0, {301, 201}});
            desktop_->deliver(Mouse(kCGEventMouseMoved, 0, 0), DesktopPoint{0, {300, 200}});
            nudge += 2s;
        }
        std::this_thread::sleep_for(16ms);
    }
    if (output->cursorImage()) {
        EXPECT_GT(output->cursorImage()->width, 0);
    }
    EXPECT_EQ(output->cursorState(), (SceneCursorState{300, 200, true}));
    desktop_->deliver(Mouse(kCGEventLeftMouseDown, 0, 0), DesktopPoint{0, {400, 250}});
    desktop_->deliver(Mouse(kCGEventLeftMouseUp, 0, 0), DesktopPoint{0, {400, 250}});
    EXPECT_TRUE(probe.waitFor("press 1 400 250", 10s)) << probe.output();
    EXPECT_TRUE(probe.waitFor("release 1 400 250", 10s)) << probe.output();
    desktop_->deliver(Mouse(kCGEventRightMouseDown, 0, 0), DesktopPoint{0, {10, 790}});
    desktop_->deliver(Mouse(kCGEventRightMouseUp, 0, 0), DesktopPoint{0, {10, 790}});
    EXPECT_TRUE(probe.waitFor("press 3 10 790", 10s)) << probe.output();

    // Scrolling down (the viewer's negative vertical delta) reaches the window as down.
    desktop_->deliver(Scroll(-20, 0), DesktopPoint{0, {10, 790}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool down = false;
    while (!down && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& line : probe.lines()) {
            double dx = 0, dy = 0;
            down = down || line == "scroll-step down" || (std::sscanf(line.c_str(), "scroll %lf %lf", &dx, &dy) == 2 && dy > 0);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(down) << probe.output();

    // Keys by the platform's key codes: a, shifted 1 (Shift as the event's flag), Return.
    // The first key after the virtual keyboard is made can be lost too.
    desktop_->deliver(Key(kCGEventKeyDown, 56), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyUp, 56), std::nullopt);
    std::this_thread::sleep_for(200ms);
    desktop_->deliver(Key(kCGEventKeyDown, 0), DesktopPoint{0, {400, 250}});
    desktop_->deliver(Key(kCGEventKeyUp, 0), DesktopPoint{0, {400, 250}});
    desktop_->deliver(Key(kCGEventKeyDown, 18, kCGEventFlagMaskShift), DesktopPoint{0, {400, 250}});
    desktop_->deliver(Key(kCGEventKeyUp, 18), DesktopPoint{0, {400, 250}});
    desktop_->deliver(Key(kCGEventKeyDown, 36), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyUp, 36), std::nullopt);
    EXPECT_TRUE(probe.waitFor("key a", 10s)) << probe.output();
    EXPECT_TRUE(probe.waitFor("key exclam", 10s)) << probe.output();
    EXPECT_TRUE(probe.waitFor("key Return", 10s)) << probe.output();

    // Text by its characters' symbols, one of them shifted on this keymap
    // (mutter 43 types only symbols its keymap has: it lends no key to
    // others); then Control held as a key of its own over c.
    desktop_->deliver(Text(kCGEventKeyDown, u"q~"), std::nullopt);
    desktop_->deliver(Text(kCGEventKeyUp, u"q~"), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyDown, 59), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyDown, 8), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyUp, 8), std::nullopt);
    desktop_->deliver(Key(kCGEventKeyUp, 59), std::nullopt);
    EXPECT_TRUE(probe.waitFor("key c ctrl", 10s)) << probe.output();
    std::vector<std::string> typed;
    for (const std::string& line : probe.lines())
        if (line.rfind("key ", 0) == 0)
            typed.push_back(line);
    const std::vector<std::string> expected = {"key q", "key Shift_L", "key asciitilde", "key Control_L", "key c ctrl"};
    ASSERT_GE(typed.size(), expected.size()) << probe.output();
    EXPECT_EQ(std::vector<std::string>(typed.end() - long(expected.size()), typed.end()), expected) << probe.output();
}

TEST_F(GnomeDesktopTest, ResizeKeepsTheMonitorInPlaceAndTwoLieSideBySide)
{
    std::string error;
    auto first = desktop_->light(0, 1280, 800, error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->resize(800, 1280, error)) << error;
    Picture portrait{800, 1280, std::vector<uint32_t>(800 * 1280, 0xdeadbeef)};
    EXPECT_TRUE(captureUntil(*first, portrait, [](const Picture& p) { return p.pixels[0] != 0xdeadbeef; }));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (monitorAt(1920) != "800x1280+1920+0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(monitorAt(1920), "800x1280+1920+0");

    auto second = desktop_->light(1, 1024, 768, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(monitorAt(2720), "1024x768+2720+0");
    second.reset();
    EXPECT_EQ(monitorAt(1920), "800x1280+1920+0");
    EXPECT_EQ(state().logicalMonitors.size(), 2u);
}

TEST_F(GnomeDesktopTest, CompositorGoingAwayFailsTheCaptureWithAReason)
{
    std::string error;
    auto output = desktop_->light(0, 1280, 800, error);
    ASSERT_TRUE(output) << error;
    session_->stop("mutter", SIGKILL);
    Picture picture{1280, 800, std::vector<uint32_t>(1280 * 800, 0)};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    SceneDraw drawn = SceneDraw::Unchanged;
    while (drawn != SceneDraw::Failed && std::chrono::steady_clock::now() < deadline) {
        drawn = output->capture(picture.target(), false, error);
        std::this_thread::sleep_for(16ms);
    }
    EXPECT_EQ(drawn, SceneDraw::Failed);
    EXPECT_FALSE(error.empty());
    // Posting into a desktop that is gone neither blocks nor crashes.
    desktop_->deliver(Mouse(kCGEventLeftMouseDown, 0, 0), DesktopPoint{0, {1, 1}});
    desktop_->deliver(Key(kCGEventKeyDown, 0), std::nullopt);

    EXPECT_FALSE(desktop_->light(1, 1024, 768, error));
    EXPECT_NE(error.find("GNOME"), std::string::npos) << error;
    // A bus without mutter (another compositor, or mutter still to come) is
    // said at once; the desktop lights nothing until mutter comes.
    std::vector<std::string> said;
    auto waiting = OpenGnomeDesktop([&said](const std::string& line) { said.push_back(line); }, error);
    ASSERT_TRUE(waiting) << error;
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("no mutter screen cast"), std::string::npos) << said[0];
    EXPECT_FALSE(waiting->light(1, 1024, 768, error));
    EXPECT_EQ(waiting->returns(), 0u);
}

// Without a session bus (or without mutter on it) the desktop cannot be
// had: one clear reason, and a display of the scene shows a notice instead.
TEST(GnomeDesktopOpen, NoSessionBusIsOneClearErrorAndTheDisplayShowsANotice)
{
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skervalin-bus", 1);
    std::string error;
    EXPECT_FALSE(OpenGnomeDesktop({}, error));
    EXPECT_NE(error.find("GNOME"), std::string::npos) << error;

    SceneSource::Opened scene = SceneSource::Create("gnome-extend", 0);
    ASSERT_TRUE(scene.source) << scene.error;
    std::vector<uint32_t> pixels(640 * 400, 0xdeadbeef);
    EXPECT_EQ(scene.source->draw(reinterpret_cast<uint8_t*>(pixels.data()), 640, 400, 640 * 4, 0), SceneDraw::Changed);
    // A plain background with lines of text on it.
    const uint32_t background = pixels[0];
    EXPECT_NE(background, 0xdeadbeefu);
    EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [&](uint32_t p) { return p != background; }));
    if (saved)
        setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

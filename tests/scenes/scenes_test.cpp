// SPDX-License-Identifier: GPL-3.0-or-later
// Scene sources: the setting, the conformance every source passes, what each
// synthetic scene changes, the frame stamp (also through MPEG-4 coding), and
// the X11 mirror against an Xvfb of the test's own.
#include <gtest/gtest.h>  // before Xlib, whose macros (None, Bool) clash with its names

#include "FrameStamp.h"
#include "SceneSource.h"
#include "XvfbServer.h"
#include "scene_synthetic.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Helpers

// A framebuffer-shaped block (rows of width x 4 + 32 bytes) with guard bytes
// before and after it, all filled with one canary byte.
class Frame {
public:
    static constexpr size_t kGuard = 4096;  // keeps the pixels page-aligned in the vector's block

    // A stride of 0 selects width * 4 + 32: 643 pixels give 2572 + 32 = 2604 bytes a row. The
    // buffer size must read `this->stride`, because the bare name is the parameter, which may
    // still be 0.
    Frame(int width, int height, uint8_t fill, int stride = 0)
        : width(width), height(height), stride(stride ? stride : width * 4 + 32),
          bytes(2 * kGuard + static_cast<size_t>(this->stride) * height, fill), fill_(fill)
    {
    }

    uint8_t* pixels() { return bytes.data() + kGuard; }
    const uint8_t* pixels() const { return bytes.data() + kGuard; }
    // Copies the four bytes out instead of casting the pointer, which would break the aliasing
    // rules. On a little-endian machine blue-first bytes give 0x..RRGGBB, so tests that compare
    // colours only mask with 0xFFFFFF.
    uint32_t at(int x, int y) const
    {
        uint32_t p;
        std::memcpy(&p, pixels() + static_cast<size_t>(y) * stride + x * 4, 4);
        return p;
    }
    SceneDraw draw(SceneSource& source, uint64_t frameNumber)
    {
        return source.draw(pixels(), width, height, stride, frameNumber);
    }

    // Packs the pixels without row padding, pixel (x, y) at y * width + x. Frames of the same size
    // can then be compared whatever canary their padding holds.
    std::vector<uint32_t> visible() const
    {
        std::vector<uint32_t> out;
        out.reserve(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out.push_back(at(x, y));
        return out;
    }

    // Every byte that is no visible pixel still holds the canary.
    testing::AssertionResult untouchedOutsidePixels() const
    {
        // Only bytes that differ from the canary are looked at, so a stray write of the canary
        // value itself goes unnoticed. Tests that need certainty draw into two frames with
        // different fills.
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == fill_)
                continue;
            const bool before = i < kGuard;
            // Wraps to a huge number for a byte in the front guard, which is why `after` and the
            // padding test only count once `before` is false. With 643 pixels and a stride of
            // 2604, offsets 2572 to 2603 of a row are padding.
            const size_t offset = i - kGuard;
            const bool after = !before && offset >= static_cast<size_t>(stride) * height;
            if (before || after || static_cast<int>(offset % stride) >= width * 4)
                return testing::AssertionFailure()
                       << "byte " << (before ? "before the frame" : after ? "after the frame" : "in a row's padding")
                       << " changed (offset " << static_cast<long>(i) - static_cast<long>(kGuard) << ")";
        }
        return testing::AssertionSuccess();
    }

    // These three must stay declared ahead of `bytes`: members are initialised in order of
    // declaration, and the buffer's size is computed from the finished stride.
    const int width;
    const int height;
    const int stride;
    std::vector<uint8_t> bytes;

private:
    uint8_t fill_;
};

struct Size {
    int width, height;

    std::string name() const { return std::to_string(width) + " x " + std::to_string(height); }
};

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failure is
// therefore recorded but does not stop the caller, which has to assert the returned pointer itself
// before using it.
std::unique_ptr<SceneSource> Open(const std::string& setting)
{
    SceneSource::Opened opened = SceneSource::Create(setting);
    EXPECT_EQ(opened.status, SceneStatus::Ok) << setting << ": " << opened.error;
    // The explicit move is required: a member of a local object is not moved implicitly on return,
    // and a unique_ptr cannot be copied.
    return std::move(opened.source);
}

// Retries `check` for up to two seconds: the X server answers other clients in its own time.
bool Eventually(const std::function<bool()>& check)
{
    // A steady clock keeps the limit unaffected by changes of the system time. The check runs at
    // least once and may run many times, so a lambda passed in here must tolerate being repeated;
    // most of them draw a frame on each try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using XClient = std::unique_ptr<Display, DisplayCloser>;

// Returns null after recording a failure, as Open does, so callers assert the result. The
// unique_ptr skips its deleter for null, which keeps XCloseDisplay from being called without a
// connection.
XClient Connect(const XvfbServer& server)
{
    XClient client(XOpenDisplay(server.display().c_str()));
    EXPECT_TRUE(client) << "cannot connect to " << server.display();
    return client;
}

// Turns the error text of a failed start into a test failure and still returns null, so callers
// must check before asking for the display name.
std::unique_ptr<XvfbServer> StartXvfb(int width, int height, int depth = 24)
{
    std::string error;
    std::unique_ptr<XvfbServer> server = XvfbServer::Start(width, height, depth, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// Only queues requests in the client's buffer; callers follow up with XSync so that the server has
// carried them out before a scene is drawn. Coordinates are relative to `window`, and a fill of
// the root does not paint over mapped child windows, since a default GC clips by children.
void Fill(Display* client, Window window, unsigned long colour, int x, int y, int width, int height)
{
    GC gc = XCreateGC(client, window, 0, nullptr);
    XSetForeground(client, gc, colour);
    XFillRectangle(client, window, gc, x, y, width, height);
    XFreeGC(client, gc);
}

// ---------------------------------------------------------------------------
// Settings

TEST(SceneSetting, NamesEachSceneAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        std::optional<SceneKind> kind;
        const char* display;
        const char* desktop = "";
    };
    // Only the first colon separates the scene from its argument, so "x11:localhost:0.0" keeps
    // "localhost:0.0" whole and "x11::1" yields ":1". Rows with nullopt must be refused: a missing
    // argument, an unknown scene, a different case or a stray blank. Their display and desktop
    // columns are not compared.
    const Case cases[] = {
        {"", SceneKind::Desktop, ""},
        {"gnome-extend", SceneKind::GnomeExtend, ""},
        {"unsupported-desktop:KDE", SceneKind::UnsupportedDesktop, "", "KDE"},
        {"unsupported-desktop:", std::nullopt, ""},
        {"synthetic", SceneKind::Desktop, ""},
        {"synthetic:static", SceneKind::Static, ""},
        {"synthetic:region", SceneKind::Region, ""},
        {"synthetic:motion", SceneKind::Motion, ""},
        {"x11::1", SceneKind::X11, ":1"},
        {"x11:localhost:0.0", SceneKind::X11, "localhost:0.0"},
        {"x11-extend::0", SceneKind::X11Extend, ":0"},
        {"x11-extend:", std::nullopt, ""},
        {"x11-extend", std::nullopt, ""},
        {"x11:", std::nullopt, ""},
        {"x11", std::nullopt, ""},
        {"synthetic:", std::nullopt, ""},
        {"synthetic:video", std::nullopt, ""},
        {"Synthetic", std::nullopt, ""},
        {" synthetic", std::nullopt, ""},
        {"synthetic:static ", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const std::optional<SceneSetting> setting = ParseSceneSetting(c.text);
        // Has to be an ASSERT: if the parser accepted a text whose row expects nullopt, `*c.kind`
        // below would read an empty optional.
        ASSERT_EQ(setting.has_value(), c.kind.has_value());
        if (setting) {
            EXPECT_EQ(setting->kind, *c.kind);
            EXPECT_EQ(setting->display, c.display);
            EXPECT_EQ(setting->desktop, c.desktop);
        }
    }
}

TEST(SceneSetting, CreateReportsWhatWentWrong)
{
    struct Case {
        const char* text;
        SceneStatus status;
        const char* mentions;
    };
    const Case cases[] = {
        {"synthetic:video", SceneStatus::UnknownSetting, "synthetic:video"},
        {"x11:", SceneStatus::UnknownSetting, "x11:"},
        {"x11::4093", SceneStatus::DisplayUnavailable, ":4093"},
        {"x11-extend::4093", SceneStatus::DisplayUnavailable, ":4093"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SceneSource::Opened opened = SceneSource::Create(c.text);
        EXPECT_EQ(opened.status, c.status);
        EXPECT_FALSE(opened.source);
        // The message must quote the setting or the display, so that a user can tell which value
        // was refused.
        EXPECT_NE(opened.error.find(c.mentions), std::string::npos) << opened.error;
    }
}

// A desktop that cannot be extended gets a still notice that names it.
TEST(SceneSetting, AnUnsupportedDesktopIsANoticeNamingIt)
{
    std::vector<std::vector<uint32_t>> pictures;
    for (const char* setting : {"unsupported-desktop:KDE", "unsupported-desktop:sway"}) {
        SCOPED_TRACE(setting);
        SceneSource::Opened opened = SceneSource::Create(setting);
        ASSERT_TRUE(opened.source) << opened.error;
        Frame frame(1280, 800, 0xAB);
        ASSERT_EQ(frame.draw(*opened.source, 0), SceneDraw::Changed);
        // The mask drops the fourth byte, which carries no colour. The pixel near the corner shows
        // the notice's background and proves that something was painted over the canary.
        EXPECT_EQ(frame.at(2, 2) & 0xFFFFFF, 0x282830u);
        EXPECT_TRUE(frame.untouchedOutsidePixels());
        EXPECT_EQ(frame.draw(*opened.source, 1), SceneDraw::Unchanged);
        pictures.push_back(frame.visible());
    }
    // Both pictures exist here, because a failed ASSERT in the loop leaves the test. The settings
    // differ only in the desktop's name, so equal pictures would mean that the name is not shown.
    EXPECT_NE(pictures[0], pictures[1]);
}

// ---------------------------------------------------------------------------
// Conformance: every source, synthetic and mirrored

struct SceneCase {
    const char* name;
    const char* setting;  // nullptr: the suite's X display
    bool frozen;          // later frames keep the first one's picture
};

// Runs the same tests over each entry of the Sources list at the end of the suite. The mirror's
// cases share one X server and one drawing client through the statics, so they all see the same
// screen; a test here that drew on that screen would change what later ones mirror.
class SceneConformance : public testing::TestWithParam<SceneCase> {
protected:
    // An odd width and a mode smaller than the X screen, so the mirror clips.
    static constexpr int kWidth = 643;
    static constexpr int kHeight = 401;

    // Started for the mirror's cases only.
    static XvfbServer* server()
    {
        // Started on demand and not in SetUpTestSuite, because GetParam() is only usable while a
        // parameterised test runs. If the start fails, `server_` stays null and the next call
        // tries again.
        if (!server_ && !GetParam().setting) {
            server_ = StartXvfb(800, 600).release();
            if (!server_)
                return nullptr;
            client_ = XOpenDisplay(server_->display().c_str());
            if (!client_)
                return server_;
            // Something to mirror besides the root's weave.
            const Window root = DefaultRootWindow(client_);
            // The window covers x 40 to 339 and y 30 to 229, the filled root area x 400 to 579 and
            // y 250 to 369. They do not overlap and both lie inside the 643 x 401 mode, so the
            // clipped picture still contains them.
            const Window window = XCreateSimpleWindow(client_, root, 40, 30, 300, 200, 0, 0, 0x3366CC);
            XMapWindow(client_, window);
            Fill(client_, root, 0xE0A040, 400, 250, 180, 120);
            XSync(client_, False);
        }
        return server_;
    }

    // The client must be closed before the server is stopped. Xlib ends the process when it finds
    // a connection broken, and XCloseDisplay still talks to the server.
    static void TearDownTestSuite()
    {
        if (client_)
            XCloseDisplay(client_);
        client_ = nullptr;
        delete server_;
        server_ = nullptr;
    }

    // Returns a new source on every call, so a test can draw the same frame through two of them
    // and compare. May be null when the server or the source could not be had; callers assert it.
    std::unique_ptr<SceneSource> open() const
    {
        if (GetParam().setting)
            return Open(GetParam().setting);
        if (!server())
            return nullptr;
        return Open("x11:" + server()->display());
    }

    static XvfbServer* server_;
    static Display* client_;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of SceneCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const SceneCase& c, std::ostream* os)
{
    *os << c.name;
}

XvfbServer* SceneConformance::server_ = nullptr;
Display* SceneConformance::client_ = nullptr;

TEST_P(SceneConformance, FirstDrawFillsEveryVisiblePixelAndNothingElse)
{
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first && second);
    // The two fills are bitwise complements, so a pixel that neither source writes differs in all
    // 32 bits between the frames. The comparison includes the fourth byte, which the sources must
    // therefore write as well.
    Frame a(kWidth, kHeight, 0xA5);
    Frame b(kWidth, kHeight, 0x5A);
    ASSERT_EQ(a.draw(*first, 7), SceneDraw::Changed) << first->error();
    ASSERT_EQ(b.draw(*second, 7), SceneDraw::Changed) << second->error();
    EXPECT_TRUE(a.untouchedOutsidePixels());
    EXPECT_TRUE(b.untouchedOutsidePixels());
    // Different canaries, same pixels: every pixel was written, the same way by both.
    EXPECT_TRUE(a.visible() == b.visible());
}

// Steps one source through 131 frames and checks the result it reports against the memory itself.
// The clock turns at frames 60 and 120, so both quiet frames and clock changes are covered.
TEST_P(SceneConformance, LaterDrawsReportChangesTruthfullyAndStayInside)
{
    auto source = open();
    ASSERT_TRUE(source);
    const SceneCapabilities capabilities = source->capabilities();
    Frame frame(kWidth, kHeight, 0xA5);
    // Past two changes of the clock's second.
    for (uint64_t n = 0; n <= 130; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Copies guards and padding along with the pixels, so the comparison below covers the
        // entire block.
        const std::vector<uint8_t> before = frame.bytes;
        const SceneDraw result = frame.draw(*source, n);
        ASSERT_NE(result, SceneDraw::Failed) << source->error();
        // Checked in both directions: a changed byte reported as Unchanged fails, and so does a
        // Changed without any difference. Frame 0 has to differ from the canary and report
        // Changed.
        EXPECT_EQ(result == SceneDraw::Unchanged, before == frame.bytes);
        // Frame 0 is left out here and below because the first draw always has to fill the
        // picture, even for a frozen scene.
        if (n > 0 && capabilities.changesEveryFrame) {
            EXPECT_EQ(result, SceneDraw::Changed);
        }
        if (n > 0 && GetParam().frozen) {
            EXPECT_EQ(result, SceneDraw::Unchanged);
        }
        ASSERT_TRUE(frame.untouchedOutsidePixels());
    }
    const std::vector<uint8_t> last = frame.bytes;
    // Repeating a number must change nothing, even for a source that changes on every new frame.
    EXPECT_EQ(frame.draw(*source, 130), SceneDraw::Unchanged) << "the same frame again";
    EXPECT_TRUE(last == frame.bytes);
}

// Checks that partial updates add up: a source that repaints only what changed must end with the
// same picture as one that paints everything at once. A region it forgot to refresh would leave
// old pixels in `a`.
TEST_P(SceneConformance, DrawingFrameByFrameEndsWhereAFreshSourceStarts)
{
    auto stepped = open();
    auto fresh = open();
    ASSERT_TRUE(stepped && fresh);
    Frame a(kWidth, kHeight, 0xA5);
    for (uint64_t n = 0; n <= 130; ++n)
        ASSERT_NE(a.draw(*stepped, n), SceneDraw::Failed) << stepped->error();
    Frame b(kWidth, kHeight, 0x5A);
    // A frozen scene keeps the picture of the first frame it drew, which was number 0 for
    // `stepped`, so the fresh source has to start at 0 as well. The others are compared at 130.
    ASSERT_EQ(b.draw(*fresh, GetParam().frozen ? 0 : 130), SceneDraw::Changed) << fresh->error();
    EXPECT_TRUE(a.visible() == b.visible());
}

// A source that paints only differences relies on what it left in memory. This test takes that
// basis away, first by changing the mode over the same address and then by overwriting the pixels,
// and expects a complete picture each time.
TEST_P(SceneConformance, AnotherModeOrTouchedMemoryGetsAFullPicture)
{
    const int stride = kWidth * 4 + 32;
    struct Mode {
        const char* what;
        int width, height, stride;
    };
    // The same memory in another mode, as after a resolution change.
    const Mode modes[] = {
        {"narrower and lower", 500, 300, 500 * 4 + 32},
        {"lower only", kWidth, 300, stride},
        {"rows further apart only", kWidth, kHeight, stride + 64},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        auto source = open();
        auto reference = open();
        ASSERT_TRUE(source && reference);
        // Allocated with the widest stride used below, 2604 + 64 = 2668 bytes, so that all 401
        // rows still fit when the rows move further apart. Both draws use the same address, so the
        // source has to notice the mode and not a new pointer.
        Frame memory(kWidth, kHeight, 0xA5, stride + 64);
        ASSERT_EQ(source->draw(memory.pixels(), kWidth, kHeight, stride, 5), SceneDraw::Changed);
        ASSERT_EQ(source->draw(memory.pixels(), mode.width, mode.height, mode.stride, 6), SceneDraw::Changed);
        Frame expected(mode.width, mode.height, 0x5A);
        ASSERT_EQ(expected.draw(*reference, 6), SceneDraw::Changed);
        // Compared row by row because the strides may differ: in the last mode `memory` has 2668
        // bytes a row and `expected` 2604. Bytes outside the new mode's pixels are left out, as
        // they may still hold the earlier picture.
        for (int y = 0; y < mode.height; ++y)
            ASSERT_EQ(std::memcmp(memory.pixels() + static_cast<size_t>(y) * mode.stride,
                                  expected.pixels() + static_cast<size_t>(y) * expected.stride, mode.width * 4),
                      0)
                << "row " << y;
    }

    // Memory scribbled on, and the source told so.
    auto source = open();
    auto reference = open();
    ASSERT_TRUE(source && reference);
    Frame frame(kWidth, kHeight, 0xA5);
    ASSERT_EQ(frame.draw(*source, 7), SceneDraw::Changed);
    // Overwrites only the pixels and leaves the padding at its canary.
    for (int y = 0; y < kHeight; ++y)
        std::memset(frame.pixels() + static_cast<size_t>(y) * frame.stride, 0x33, kWidth * 4);
    // Without this call a repeat of frame 7 would count as Unchanged and the scribble would stay,
    // since the source cannot know that its memory was touched.
    source->invalidate();
    ASSERT_EQ(frame.draw(*source, 7), SceneDraw::Changed);
    Frame clean(kWidth, kHeight, 0x5A);
    ASSERT_EQ(clean.draw(*reference, 7), SceneDraw::Changed);
    EXPECT_TRUE(frame.visible() == clean.visible());
}

// Smaller than the stamp, the windows, the balls and the sprites.
TEST_P(SceneConformance, TinyModesStayInsideTheirPixels)
{
    auto source = open();
    ASSERT_TRUE(source);
    // One source goes through all sizes, so each step is a change of mode too. The stamp tests
    // below address 16-pixel cells up to column 11 and row 3, at least 192 x 64 pixels, so 191 x
    // 63 is just too small. The last two sizes exceed the 800 x 600 X screen in one direction
    // only, which makes the mirror pad one axis and clip the other.
    for (const Size mode : {Size{1, 1}, Size{100, 50}, Size{191, 63}, Size{2000, 3}, Size{3, 900}}) {
        SCOPED_TRACE(mode.name());
        Frame frame(mode.width, mode.height, 0xA5);
        for (uint64_t n = 0; n < 3; ++n)
            ASSERT_NE(frame.draw(*source, n), SceneDraw::Failed) << source->error();
        EXPECT_TRUE(frame.untouchedOutsidePixels());
    }
}

TEST_P(SceneConformance, RefusesTargetsItCannotDrawInto)
{
    auto source = open();
    ASSERT_TRUE(source);
    Frame frame(kWidth, kHeight, 0xA5);
    struct Case {
        const char* what;
        int offset, width, height, stride;
    };
    // Each row breaks one rule. For 643 pixels a row needs 2572 bytes: a stride of 2568 makes rows
    // overlap, and 2574 is wide enough but no multiple of 4. The offset of 1 byte takes the pixel
    // pointer off its 4-byte boundary.
    const Case cases[] = {
        {"zero width", 0, 0, kHeight, frame.stride},
        {"negative height", 0, kWidth, -1, frame.stride},
        {"rows overlapping", 0, kWidth, kHeight, kWidth * 4 - 4},
        {"stride not whole pixels", 0, kWidth, kHeight - 1, kWidth * 4 + 2},
        {"unaligned pixels", 1, kWidth, kHeight - 1, frame.stride},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(source->draw(frame.pixels() + c.offset, c.width, c.height, c.stride, 1), SceneDraw::Failed);
        EXPECT_FALSE(source->error().empty());
    }
    EXPECT_EQ(source->draw(nullptr, kWidth, kHeight, frame.stride, 1), SceneDraw::Failed);
    // A refusal has to come before the first write, so the whole block, guards included, must
    // still hold the canary.
    EXPECT_TRUE(std::all_of(frame.bytes.begin(), frame.bytes.end(), [](uint8_t b) { return b == 0xA5; }));
    // And it still draws into a good one.
    EXPECT_EQ(frame.draw(*source, 2), SceneDraw::Changed) << source->error();
}

TEST_P(SceneConformance, EveryStampedFrameReadsBackItsNumber)
{
    auto source = open();
    ASSERT_TRUE(source);
    Frame frame(kWidth, kHeight, 0xA5);
    // A source without a stamp must also say so truthfully: its picture may not happen to read as
    // one. The remaining checks make no sense for it, so the test ends here.
    if (!source->capabilities().carriesFrameStamp) {
        ASSERT_EQ(frame.draw(*source, 1), SceneDraw::Changed);
        EXPECT_EQ(FrameStampRead(frame.pixels(), frame.stride, kWidth, kHeight), std::nullopt)
            << "a stamp the source does not announce";
        return;
    }
    const uint64_t first = 41;
    std::optional<uint32_t> shown;
    // The numbers jump ahead, so a source may not rely on stepping by one. 59 and 60 lie on both
    // sides of a clock change. The stamp holds 32 bits: 0xFFFFFFFF is the largest it can show, and
    // 0x100000005 reads back as 5.
    for (uint64_t n : {first, first + 1, first + 2, uint64_t{59}, uint64_t{60}, uint64_t{1000003},
                       uint64_t{0xFFFFFFFF}, uint64_t{0x100000005}}) {
        ASSERT_NE(frame.draw(*source, n), SceneDraw::Failed);
        const std::optional<uint32_t> read = FrameStampRead(frame.pixels(), frame.stride, kWidth, kHeight);
        ASSERT_TRUE(read) << "frame " << n;
        if (GetParam().frozen) {
            // A frozen scene keeps the stamp of its first picture too, so 41 is read for every
            // later number.
            EXPECT_EQ(*read, first);
        } else {
            EXPECT_EQ(*read, static_cast<uint32_t>(n));
        }
        // The rising order is only checked up to 0xFFFFFFFF, because the number after it wraps to
        // 5, which is smaller than the one shown before.
        if (shown && !GetParam().frozen && n <= 0xFFFFFFFF) {
            EXPECT_GT(*read, *shown);
        }
        shown = read;
    }
}

// The lambda puts the scene's name into the test name instead of an index. gtest accepts only
// letters, digits and underscores there, and the names must be unique. The null setting of the
// last entry is what makes the fixture start Xvfb.
INSTANTIATE_TEST_SUITE_P(Sources, SceneConformance,
                         testing::Values(SceneCase{"Desktop", "synthetic", false},
                                         SceneCase{"Static", "synthetic:static", true},
                                         SceneCase{"Region", "synthetic:region", false},
                                         SceneCase{"Motion", "synthetic:motion", false},
                                         SceneCase{"X11", nullptr, false}),
                         [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What each synthetic scene changes from one frame to the next

TEST(SyntheticScenes, ChangeOnlyWhatTheyShouldFromFrameToFrame)
{
    constexpr int kWidth = 800, kHeight = 600;
    // Gives the rectangles for exactly this size; the frames below must use the same width and
    // height or the areas would not match.
    const DesktopLayout layout(kWidth, kHeight);
    const SceneRect stamp{0, 0, kFrameStampWidth, kFrameStampHeight};
    const SceneRect all{0, 0, kWidth, kHeight};
    // `allowed` bounds where pixels may differ, and `busy` makes sure that enough of them do:
    // without it a scene that had stopped moving would pass. An empty `busy` skips that second
    // check, as for the static scene, where an empty `allowed` already forbids any change.
    struct Case {
        const char* setting;
        uint64_t from;  // the frame before; the next one is drawn over it
        std::vector<SceneRect> allowed;
        SceneRect busy;  // the part that must change
        double busyShare;
    };
    // Start frame 1 steps to 2 within a second, start frame 59 steps to 60, where the clock turns.
    // The low shares suit the stamp and the clock, where only some cells or digits change; video
    // areas must change in at least 90 per cent of their pixels.
    const Case cases[] = {
        {"synthetic", 1, {stamp}, stamp, 0.01},
        {"synthetic", 59, {stamp, layout.clock}, layout.clock, 0.01},  // the clock's second turns
        {"synthetic:static", 1, {}, {}, 0},
        {"synthetic:static", 59, {}, {}, 0},
        {"synthetic:region", 1, {stamp, layout.playerVideo}, layout.playerVideo, 0.9},
        {"synthetic:region", 59, {stamp, layout.playerVideo, layout.clock}, layout.clock, 0.01},
        {"synthetic:motion", 1, {all}, all, 0.9},
        {"synthetic:motion", 59, {all}, all, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " from frame " + std::to_string(c.from));
        auto source = Open(c.setting);
        ASSERT_TRUE(source);
        Frame frame(kWidth, kHeight, 0);
        // Draws all frames up to `from` so that the source is in the middle of its incremental
        // updates, not at its full first picture.
        for (uint64_t n = 0; n <= c.from; ++n)
            frame.draw(*source, n);
        const std::vector<uint32_t> before = frame.visible();
        frame.draw(*source, c.from + 1);
        const std::vector<uint32_t> after = frame.visible();
        long busyChanged = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * kWidth + x;
                if (before[i] == after[i])
                    continue;
                const bool allowed =
                    std::any_of(c.allowed.begin(), c.allowed.end(), [&](SceneRect r) { return r.contains(x, y); });
                ASSERT_TRUE(allowed) << "pixel (" << x << ", " << y << ") changed";
                // Adds 1 when the pixel lies in the busy rectangle, as a bool converts to 0 or 1.
                busyChanged += c.busy.contains(x, y);
            }
        if (!c.busy.empty()) {
            // For the motion scene this asks for 0.9 * 800 * 600 = 432000 changed pixels.
            EXPECT_GE(busyChanged, c.busyShare * c.busy.width * c.busy.height);
        }
    }
}

// ---------------------------------------------------------------------------
// The frame stamp

TEST(FrameStamp, ReadsBackFromColourPixelsAndFromLuma)
{
    constexpr int kWidth = 256, kHeight = 80;
    // The values cover all bits clear, all set, the top bit alone and mixed patterns, so a lost,
    // swapped or sign-extended bit shows up.
    for (uint32_t n : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu, 123456789u}) {
        SCOPED_TRACE(n);
        Frame frame(kWidth, kHeight, 0x80);
        FrameStampWrite(frame.pixels(), frame.stride, kWidth, kHeight, n);
        EXPECT_EQ(FrameStampRead(frame.pixels(), frame.stride, kWidth, kHeight), n);
        // The colour bytes of red-first order are the same three bytes.
        std::vector<uint8_t> luma(static_cast<size_t>(kWidth) * kHeight);
        // Builds a luma plane from the green byte, which sits at offset 1 in both colour orders.
        // The formula maps full range to video range: 0 becomes 16 and 255 becomes 16 + 219 = 235.
        // The reader must therefore take its levels from the picture and not expect pure black and
        // white.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                luma[static_cast<size_t>(y) * kWidth + x] = 16 + frame.pixels()[y * frame.stride + x * 4 + 1] * 219 / 255;
        // The last argument says that a pixel is one byte here; the stride is then the plain
        // width.
        EXPECT_EQ(FrameStampRead(luma.data(), kWidth, kWidth, kHeight, 1), n);
    }
}

TEST(FrameStamp, RefusesPicturesThatCarryNoIntactStamp)
{
    constexpr int kWidth = 256, kHeight = 80;
    // Makes a new stamped picture for each case, so that damage does not add up from one case to
    // the next.
    const auto stamped = [&] {
        auto frame = std::make_unique<Frame>(kWidth, kHeight, 0x80);
        FrameStampWrite(frame->pixels(), frame->stride, kWidth, kHeight, 0x12345678);
        return frame;
    };
    // Paints one stamp cell, counted in cells from the top left, with a grey level. Only the three
    // colour bytes are set; the fourth stays as it was.
    const auto cell = [](Frame& frame, int column, int row, uint8_t level) {
        for (int y = 0; y < kFrameStampCell; ++y)
            for (int x = 0; x < kFrameStampCell; ++x)
                std::memset(frame.pixels() + (row * kFrameStampCell + y) * frame.stride
                                + (column * kFrameStampCell + x) * 4,
                            level, 3);
    };
    struct Case {
        const char* what;
        std::function<void(Frame&)> damage;
    };
    // The flipping rows look at the first byte of the cell and write the opposite level. The index
    // steps 16 rows of pixels per cell row and 64 bytes, 16 pixels of 4 bytes, per column: column
    // 5 in row 1 starts at 16 * stride + 320. A change to a single cell must already be enough for
    // the reader to refuse.
    const Case cases[] = {
        {"a flat grey picture", [](Frame& f) { std::fill(f.bytes.begin(), f.bytes.end(), 0x80); }},
        {"a black picture", [](Frame& f) { std::fill(f.bytes.begin(), f.bytes.end(), 0); }},
        {"one number cell flipped", [&](Frame& f) { cell(f, 5, 1, f.pixels()[1 * 16 * f.stride + 5 * 64] ? 0 : 255); }},
        {"one check cell flipped", [&](Frame& f) { cell(f, 11, 3, f.pixels()[3 * 16 * f.stride + 11 * 64] ? 0 : 255); }},
        {"one cell mid-grey", [&](Frame& f) { cell(f, 7, 2, 128); }},
        {"the calibration pair swapped", [&](Frame& f) { cell(f, 0, 0, 0); cell(f, 1, 0, 255); }},
        {"the picture inverted", [](Frame& f) { for (uint8_t& b : f.bytes) b = static_cast<uint8_t>(~b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto frame = stamped();
        c.damage(*frame);
        EXPECT_EQ(FrameStampRead(frame->pixels(), frame->stride, kWidth, kHeight), std::nullopt);
    }
    auto frame = stamped();
    // The memory still holds the whole stamp, but the stated size is one pixel short, so the
    // reader has to go by the size it is given.
    EXPECT_EQ(FrameStampRead(frame->pixels(), frame->stride, kFrameStampWidth - 1, kHeight), std::nullopt);
    EXPECT_EQ(FrameStampRead(frame->pixels(), frame->stride, kWidth, kFrameStampHeight - 1), std::nullopt);
    // Shows that the refusals above come from the damage and the size, not from a writer whose
    // stamps cannot be read at all.
    EXPECT_EQ(FrameStampRead(frame->pixels(), frame->stride, kWidth, kHeight), 0x12345678u) << "the undamaged stamp";
}

TEST(FrameStamp, WritesOnlyInsideASmallPicture)
{
    // With cells of 16 pixels, 100 x 40 cuts the stamp in the middle of a cell both ways, after
    // 6.25 columns and 2.5 rows. The writer has to clip pixel by pixel.
    Frame frame(100, 40, 0xA5);
    FrameStampWrite(frame.pixels(), frame.stride, frame.width, frame.height, 0xFFFFFFFF);
    EXPECT_TRUE(frame.untouchedOutsidePixels());
}

// Codes pictures the way the host codes a stripe (MPEG-4 Part 2, YUV 4:2:0,
// width x height x 6 bits a second, groups of 30, no B-frames, the
// framebuffer's bytes read as RGBA) and decodes them as a viewer does.
class Mpeg4RoundTrip {
public:
    // Format and size are set on the picture before av_frame_get_buffer, which derives the planes
    // from them. Both scalers keep the size and only convert the format. The framebuffer is blue
    // first but labelled RGBA in both directions, so red and blue swap on the way in and swap back
    // on the way out.
    Mpeg4RoundTrip(int width, int height) : width_(width), height_(height)
    {
        encoder_.reset(open(avcodec_find_encoder(AV_CODEC_ID_MPEG4), false));
        decoder_.reset(open(avcodec_find_decoder(AV_CODEC_ID_MPEG4), true));
        picture_.reset(av_frame_alloc());
        decoded_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->width = width;
        picture_->height = height;
        av_frame_get_buffer(picture_.get(), 32);
        toYuv_.reset(sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_POINT,
                                    nullptr, nullptr, nullptr));
        toRgba_.reset(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGBA, SWS_POINT,
                                     nullptr, nullptr, nullptr));
    }

    // Must be checked before code(): a codec that is absent or does not open leaves a null pointer
    // here.
    bool ready() const { return encoder_ && decoder_ && picture_ && decoded_ && packet_ && toYuv_ && toRgba_; }

    // One picture in, one decoded picture out: RGBA rows of width x 4 bytes and the luma plane.
    bool code(const uint8_t* pixels, int stride, std::vector<uint8_t>& rgba, std::vector<uint8_t>& luma)
    {
        // The encoder may still hold a reference to the previous picture's buffer. This gives the
        // frame a buffer of its own in that case, so writing the next picture does not alter one
        // in use.
        if (av_frame_make_writable(picture_.get()) < 0)
            return false;
        const uint8_t* planes[1] = {pixels};
        const int strides[1] = {stride};
        sws_scale(toYuv_.get(), planes, strides, 0, height_, picture_->data, picture_->linesize);
        // Counts in units of the time base, 1/25 second, and has to rise from picture to picture.
        picture_->pts = pts_++;
        // One picture in must give one packet out. Without B-frames the encoder has no reason to
        // hold pictures back; if it asked for more input instead, that is a negative result too
        // and code() returns false.
        if (avcodec_send_frame(encoder_.get(), picture_.get()) < 0
            || avcodec_receive_packet(encoder_.get(), packet_.get()) < 0)
            return false;
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        // Released before the result is examined, so the packet is freed on the failure path as
        // well.
        av_packet_unref(packet_.get());
        if (sent < 0 || avcodec_receive_frame(decoder_.get(), decoded_.get()) < 0)
            return false;
        rgba.assign(static_cast<size_t>(width_) * 4 * height_, 0);
        uint8_t* out[1] = {rgba.data()};
        const int outStrides[1] = {width_ * 4};
        sws_scale(toRgba_.get(), decoded_->data, decoded_->linesize, 0, height_, out, outStrides);
        luma.resize(static_cast<size_t>(width_) * height_);
        // The decoder's rows may be longer than the picture for alignment, so they are copied one
        // at a time into a plane without gaps.
        for (int y = 0; y < height_; ++y)
            std::memcpy(&luma[static_cast<size_t>(y) * width_], decoded_->data[0] + y * decoded_->linesize[0], width_);
        av_frame_unref(decoded_.get());
        return true;
    }

private:
    // Sets up both ends with the same parameters and returns null if any step fails. It reads
    // `width_` and `height_`, which are declared ahead of the contexts and so are already set when
    // the constructor calls it.
    AVCodecContext* open(const AVCodec* codec, bool decoder) const
    {
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context)
            return nullptr;
        // For a 1280 x 360 stripe this is 2764800 bits a second, or 110592 bits for each of 25
        // pictures.
        context->bit_rate = static_cast<int64_t>(width_) * height_ * 6;
        context->width = width_;
        context->height = height_;
        context->time_base = {1, 25};
        context->gop_size = 30;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->thread_count = 2;
        context->max_b_frames = 0;
        // With two threads the decoder could work on several frames in parallel and deliver each
        // picture late. Low delay rules that out, so code() can fetch the picture right after
        // sending its packet.
        if (decoder)
            context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // avcodec_free_context also sets the pointer to null, so a codec that failed to open is
        // returned as null.
        if (avcodec_open2(context, codec, nullptr) < 0)
            avcodec_free_context(&context);
        return context;
    }

    // FFmpeg's free functions take the address of the pointer in order to clear it. The deleters
    // pass the address of their own copy, which is enough because the unique_ptr gives up its
    // pointer anyway.
    struct FreeContext {
        void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    };
    struct FreeFrame {
        void operator()(AVFrame* f) const { av_frame_free(&f); }
    };
    struct FreePacket {
        void operator()(AVPacket* p) const { av_packet_free(&p); }
    };
    struct FreeScaler {
        void operator()(SwsContext* s) const { sws_freeContext(s); }
    };

    int width_;
    int height_;
    int64_t pts_ = 0;
    std::unique_ptr<AVCodecContext, FreeContext> encoder_;
    std::unique_ptr<AVCodecContext, FreeContext> decoder_;
    std::unique_ptr<AVFrame, FreeFrame> picture_;
    std::unique_ptr<AVFrame, FreeFrame> decoded_;
    std::unique_ptr<AVPacket, FreePacket> packet_;
    std::unique_ptr<SwsContext, FreeScaler> toYuv_;
    std::unique_ptr<SwsContext, FreeScaler> toRgba_;
};

TEST(FrameStamp, SurvivesTheHostsMpeg4Coding)
{
    struct Case {
        const char* setting;
        int width, height;
    };
    // Full motion starves the rate control most; the smallest mode has the fewest bits.
    const Case cases[] = {
        {"synthetic:motion", 1280, 720},
        {"synthetic:motion", 640, 480},
        {"synthetic", 640, 480},
        {"synthetic:region", 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.width) + " x " + std::to_string(c.height));
        auto source = Open(c.setting);
        ASSERT_TRUE(source);
        Frame frame(c.width, c.height, 0);
        // The stamp lies in the top stripe, which starts at row 0.
        const int stripeHeight = 4 * (c.height / 8);
        Mpeg4RoundTrip coder(c.width, stripeHeight);
        ASSERT_TRUE(coder.ready());
        std::vector<uint8_t> rgba, luma;
        // Three groups of pictures, numbers with high bits set.
        for (uint64_t n = 0x7FFFFFF0; n < uint64_t{0x7FFFFFF0} + 90; ++n) {
            ASSERT_EQ(frame.draw(*source, n), SceneDraw::Changed);
            ASSERT_TRUE(coder.code(frame.pixels(), frame.stride, rgba, luma)) << "frame " << n;
            // Both outputs are read: the colour rows after conversion back, and the decoder's luma
            // in its narrower range.
            EXPECT_EQ(FrameStampRead(rgba.data(), c.width * 4, c.width, stripeHeight), n) << "colour, frame " << n;
            EXPECT_EQ(FrameStampRead(luma.data(), c.width, c.width, stripeHeight, 1), n) << "luma, frame " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// The X11 mirror against an Xvfb of the test's own

class X11Mirror : public testing::Test {
protected:
    static constexpr int kScreenWidth = 800;
    static constexpr int kScreenHeight = 600;

    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use the server and
    // the client without checking them again.
    void SetUp() override
    {
        server_ = StartXvfb(kScreenWidth, kScreenHeight);
        ASSERT_TRUE(server_);
        client_ = Connect(*server_);
        ASSERT_TRUE(client_);
        root_ = DefaultRootWindow(client_.get());
    }

    std::unique_ptr<SceneSource> open() { return Open("x11:" + server_->display()); }

    // Declared before the client on purpose: members are destroyed in reverse order, so the
    // connection closes while the server still runs.
    std::unique_ptr<XvfbServer> server_;
    XClient client_;
    Window root_ = 0;
};

TEST_F(X11Mirror, AWindowOfAnXClientShowsAtItsPlaceInBlueGreenRedOrder)
{
    Display* x = client_.get();
    const Window window = XCreateSimpleWindow(x, root_, 100, 80, 200, 120, 0, 0, 0x123456);
    XMapWindow(x, window);
    XSync(x, False);

    auto source = open();
    ASSERT_TRUE(source);
    Frame frame(640, 480, 0);
    // Draws anew on each try with the same frame number; the mirror has to follow the screen's
    // content, not the number.
    const auto shows = [&] {
        frame.draw(*source, 0);
        return (frame.at(100, 80) & 0xFFFFFF) == 0x123456;
    };
    ASSERT_TRUE(Eventually(shows)) << std::hex << frame.at(100, 80);
    const uint8_t* corner = frame.pixels() + 80 * frame.stride + 100 * 4;
    EXPECT_EQ(corner[0], 0x56) << "blue first";
    EXPECT_EQ(corner[1], 0x34);
    EXPECT_EQ(corner[2], 0x12);
    // The window covers x 100 to 299 and y 80 to 199, so this is its last pixel. The three checks
    // after it look just past the right, bottom and left edges, where a shifted copy would show.
    EXPECT_EQ(frame.at(299, 199) & 0xFFFFFF, 0x123456u);
    EXPECT_NE(frame.at(300, 199) & 0xFFFFFF, 0x123456u);
    EXPECT_NE(frame.at(299, 200) & 0xFFFFFF, 0x123456u);
    EXPECT_NE(frame.at(99, 80) & 0xFFFFFF, 0x123456u);

    // A change after the first picture comes through as well.
    Fill(x, window, 0xABCDEF, 20, 10, 30, 40);
    XSync(x, False);
    ASSERT_TRUE(Eventually([&] { return frame.draw(*source, 1) == SceneDraw::Changed; }));
    EXPECT_EQ(frame.at(120, 90) & 0xFFFFFF, 0xABCDEFu);
    EXPECT_EQ(frame.draw(*source, 2), SceneDraw::Unchanged);
}

TEST_F(X11Mirror, ModesLargerThanTheScreenArePaddedSmallerOnesClipped)
{
    Display* x = client_.get();
    // Quarters of distinct colours, and a last column and row of their own, so
    // an off-by-one at either edge shows.
    Fill(x, root_, 0x102030, 0, 0, 400, 300);
    Fill(x, root_, 0x405060, 400, 0, 400, 300);
    Fill(x, root_, 0x708090, 0, 300, 400, 300);
    Fill(x, root_, 0xA0B0C0, 400, 300, 400, 300);
    // The row is painted after the column, so the corner pixel (799, 599) ends up red. Both are
    // one pixel wide and have colours found nowhere else.
    Fill(x, root_, 0x00FF00, kScreenWidth - 1, 0, 1, kScreenHeight);
    Fill(x, root_, 0xFF0000, 0, kScreenHeight - 1, kScreenWidth, 1);
    XSync(x, False);
    // XDestroyImage is a macro in Xutil.h and has no address to pass as a deleter, so a lambda
    // wraps it.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    // Reads the picture back from the server as the reference, so the test does not depend on how
    // the fills came out.
    std::unique_ptr<XImage, decltype(destroy)> screen(
        XGetImage(x, root_, 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap), destroy);
    ASSERT_TRUE(screen);

    auto source = open();
    ASSERT_TRUE(source);
    // In order: padded both ways, clipped both ways, an exact fit, padded in width but clipped in
    // height, and one column less with one row more.
    for (const Size mode : {Size{1024, 768}, Size{640, 480}, Size{800, 600}, Size{1280, 400}, Size{799, 601}}) {
        SCOPED_TRACE(mode.name());
        Frame frame(mode.width, mode.height, 0xA5);
        ASSERT_EQ(frame.draw(*source, 0), SceneDraw::Changed) << source->error();
        EXPECT_TRUE(frame.untouchedOutsidePixels());
        int wrong = 0;
        for (int y = 0; y < mode.height; ++y)
            for (int px = 0; px < mode.width; ++px) {
                const bool onScreen = px < kScreenWidth && y < kScreenHeight;
                // Pixels beyond the X screen must be black, not the canary and not a repeated
                // edge.
                const uint32_t expected = onScreen ? XGetPixel(screen.get(), px, y) & 0xFFFFFF : 0;
                // The count goes up for each wrong pixel, but only the first five are printed; a
                // shifted picture would otherwise flood the log.
                if ((frame.at(px, y) & 0xFFFFFF) != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << px << ", " << y << ") is " << std::hex << frame.at(px, y)
                                  << ", expected " << expected;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(X11Mirror, HandsOnTheCursorImageAndPositionButNeverPaintsThePointer)
{
    Display* x = client_.get();
    Fill(x, root_, 0x336699, 0, 0, kScreenWidth, kScreenHeight);
    // An 8 x 12 cursor: red top half, white bottom half, its first column transparent.
    constexpr int kW = 8, kH = 12;
    unsigned char source[kH], mask[kH];
    // X bitmaps put the leftmost pixel in the lowest bit, so the mask 0xFE hides column 0. Where
    // the mask is set, a 1 in `source` takes the foreground, red, and a 0 the background, white:
    // rows 0 to 5 are red, rows 6 to 11 white.
    for (int row = 0; row < kH; ++row) {
        source[row] = row < kH / 2 ? 0xFF : 0x00;
        mask[row] = 0xFE;  // bit 0 is the leftmost pixel
    }
    const Pixmap sourceBits = XCreateBitmapFromData(x, root_, reinterpret_cast<char*>(source), kW, kH);
    const Pixmap maskBits = XCreateBitmapFromData(x, root_, reinterpret_cast<char*>(mask), kW, kH);
    XColor red{}, white{};
    red.red = 0xFFFF;
    white.red = white.green = white.blue = 0xFFFF;
    const Cursor cursor = XCreatePixmapCursor(x, sourceBits, maskBits, &red, &white, 2, 3);
    XDefineCursor(x, root_, cursor);
    // With None as the source window the move is absolute: the hot spot lands on (300, 200) of the
    // root.
    XWarpPointer(x, None, root_, 0, 0, 0, 0, 300, 200);
    XSync(x, False);

    auto scene = open();
    ASSERT_TRUE(scene);
    ASSERT_TRUE(scene->capabilities().hasCursor);
    Frame frame(640, 480, 0);
    // Draws first, since the test expects the cursor image to be brought up to date by a draw. The
    // image may be missing at first, so it is tested before its size is read.
    const auto cursorIs = [&](int width, int height) {
        frame.draw(*scene, 0);
        return scene->cursorImage() && scene->cursorImage()->width == width && scene->cursorImage()->height == height;
    };
    ASSERT_TRUE(Eventually([&] { return cursorIs(kW, kH); }));
    // Taken as a copy, so the serial can still be compared after the source has moved on to
    // another image.
    const SceneCursorImage image = *scene->cursorImage();
    EXPECT_EQ(image.hotX, 2);
    EXPECT_EQ(image.hotY, 3);
    ASSERT_EQ(image.pixels.size(), size_t{kW * kH});
    EXPECT_EQ(image.pixels[0], 0u) << "masked out";
    EXPECT_EQ(image.pixels[3], 0xFFFF0000u) << "red, opaque";
    // Index (12 - 1) * 8 + 3 = 91 is the fourth pixel of the last row. The values read as alpha,
    // red, green, blue from the top byte down, and a masked pixel is 0 throughout.
    EXPECT_EQ(image.pixels[(kH - 1) * kW + 3], 0xFFFFFFFFu) << "white, opaque";
    EXPECT_EQ(scene->cursorState(), (SceneCursorState{300, 200, true}));
    // With its hot spot at (2, 3) the image would cover x 298 to 305 and y 197 to 208, well inside
    // the area checked here for plain background.
    for (int y = 190; y < 220; ++y)
        for (int px = 290; px < 320; ++px)
            ASSERT_EQ(frame.at(px, y) & 0xFFFFFF, 0x336699u) << "the pointer painted at (" << px << ", " << y << ")";

    // A new image gets a new serial.
    XDefineCursor(x, root_, None);
    XSync(x, False);
    ASSERT_TRUE(Eventually([&] {
        frame.draw(*scene, 1);
        return scene->cursorImage()->serial != image.serial;
    }));
    EXPECT_NE(scene->cursorImage()->width, kW);

    // Off the 640 x 480 mode the pointer is hidden, though still on the X screen.
    struct Place {
        int x, y;
        bool visible;
    };
    // (639, 479) is the last pixel inside the mode and (100, 480) the first row below it. A hidden
    // pointer must still report its true position, as the expected state carries the coordinates
    // either way.
    for (const Place place : {Place{700, 100, false}, Place{100, 480, false}, Place{639, 479, true},
                              Place{700, 500, false}, Place{0, 0, true}}) {
        SCOPED_TRACE(std::to_string(place.x) + ", " + std::to_string(place.y));
        XWarpPointer(x, None, root_, 0, 0, 0, 0, place.x, place.y);
        XSync(x, False);
        const SceneCursorState expected{place.x, place.y, place.visible};
        // Repeated because the server reports pointer moves in its own time; frame number 2 stays
        // the same throughout.
        EXPECT_TRUE(Eventually([&] {
            frame.draw(*scene, 2);
            return scene->cursorState() == expected;
        })) << scene->cursorState().x << ", " << scene->cursorState().y << ", " << scene->cursorState().visible;
    }
    XFreeCursor(x, cursor);
    XFreePixmap(x, sourceBits);
    XFreePixmap(x, maskBits);
}

TEST_F(X11Mirror, AServerThatGoesAwayFailsTheDrawWithoutEndingTheProcess)
{
    auto source = open();
    ASSERT_TRUE(source);
    Frame frame(640, 480, 0);
    ASSERT_EQ(frame.draw(*source, 0), SceneDraw::Changed);
    // The test's own connection is closed while the server is alive. Left open, it would be broken
    // by the stop, and Xlib would end the process when the fixture closed it.
    client_.reset();
    server_->stop();
    EXPECT_EQ(frame.draw(*source, 1), SceneDraw::Failed);
    EXPECT_NE(source->error().find("lost the connection"), std::string::npos) << source->error();
    // The failure has to last: a second draw on the lost connection must again return Failed and
    // not touch it in a way that ends the process.
    EXPECT_EQ(frame.draw(*source, 2), SceneDraw::Failed);
    source.reset();  // closing what is left must not end the process either
}

// Stands outside the X11Mirror fixture because that one starts a 24-bit screen. The server itself
// is reachable here, so the status must be Unsupported and not DisplayUnavailable, with the depth
// named in the message.
TEST(X11MirrorLayout, AScreenOfAnotherPixelLayoutIsRefusedWithTheReason)
{
    auto server = StartXvfb(640, 480, 16);
    ASSERT_TRUE(server);
    const SceneSource::Opened opened = SceneSource::Create("x11:" + server->display());
    EXPECT_EQ(opened.status, SceneStatus::Unsupported);
    EXPECT_FALSE(opened.source);
    EXPECT_NE(opened.error.find("depth 16"), std::string::npos) << opened.error;
}

} // namespace

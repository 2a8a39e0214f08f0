// SPDX-License-Identifier: GPL-3.0-or-later
// One tick of the frame loop against a recording driver, recording viewers
// and a clock that only moves when the tick sleeps.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "FakeDriver.h"
#include "FrameSignal.h"
#include "QtPrinters.h"
#include "RecordingViewers.h"
#include "UIMainDialog.h"
#include "VideoCoder.h"

namespace {

struct FakeClock {
    static inline double time = 0;
    static inline std::vector<uint32_t> sleeps;

    static double now() { return time; }
    static void sleep(uint32_t microseconds)
    {
        sleeps.push_back(microseconds);
        time += microseconds * 1e-6;
    }
};

SkervalinFramebufferModeInfo profile(uint32_t width, uint32_t height)
{
    SkervalinFramebufferModeInfo info {};
    std::snprintf(info.name, sizeof info.name, "%u x %u", width, height);
    info.width = width;
    info.height = height;
    return info;
}

// Leaves the striped encoder k frames into a group of pictures.
void encodeSmallFrames(int k)
{
    static std::vector<uint8_t> frame(64 * 4 * 24, 0x80);
    Array<Array<unsigned char> > out;
    int key = 0;
    // A size of its own first, so the encoder's count starts again.
    mte.Enc(frame.data(), 64 * 4, 64, 24, out, key);
    mte.Enc(frame.data(), 64 * 4, 64, 16, out, key);
    for (int i = 1; i < k; ++i) mte.Enc(frame.data(), 64 * 4, 64, 16, out, key);
}

class Tick : public testing::Test {
protected:
    void SetUp() override
    {
        driver = &ResetFakeDriver();
        FakeClock::time = 100.0;
        FakeClock::sleeps.clear();
        dialog.viewers = &viewers;
        dialog.clock = {FakeClock::now, FakeClock::sleep};
        showProfile(64, 16);
    }

    // The display on in this profile, its memory mapped and filled.
    void showProfile(uint32_t width, uint32_t height)
    {
        dialog.connect = kFakeConnection;
        dialog.Profiles = {profile(width, height)};
        dialog.setSelectedProfile({0});
        driver->state[0] = 1;
        stride = int(width) * 4 + 32;
        length = int(height) * stride;
        driver->pixels.assign(size_t(length) + 4096, 0);
        for (size_t i = 0; i < size_t(length); ++i) driver->pixels[i] = uint8_t(i * 7 + i / 251);
        dialog.driverbuf = driver->pixels.data();
        dialog.driverbufLength = uint32_t(driver->pixels.size());
    }

    void changePicture() { ++driver->pixels[size_t(length) / 2]; }

    // A tick after the previous one's period has passed: no pacing sleep.
    void tickLater()
    {
        FakeClock::time += 1.0;
        FakeClock::sleeps.clear();
        screenBuffer.length = 0; // shows whether this tick copied the frame
        viewers.sent.clear();
        dialog.fetchImage();
    }

    bool copied() const
    {
        return screenBuffer.length == length
            && std::memcmp(screenBuffer.data, driver->pixels.data(), size_t(length)) == 0;
    }

    std::vector<int> sentTags() const
    {
        std::vector<int> tags;
        for (const auto& m : viewers.sent) tags.push_back(m.tag);
        return tags;
    }

    FakeDriver* driver = nullptr;
    RecordingViewers viewers;
    UIMainDialog dialog;
    int stride = 0;
    int length = 0;
};

struct IdleCase {
    const char* name;
    int32_t state;
    bool mapped;
};

class IdleTick : public Tick, public testing::WithParamInterface<IdleCase> {};

TEST_P(IdleTick, SleepsTwoMillisecondsAndDoesNothingElse)
{
    const IdleCase& c = GetParam();
    driver->forceState = true;
    driver->forcedState = c.state;
    if (!c.mapped) dialog.driverbuf = nullptr;
    viewers.remotes = 1;
    dialog.t = 42.0;
    driver->clearLog();
    screenBuffer.length = 0;

    dialog.fetchImage();

    EXPECT_EQ(FakeClock::sleeps, std::vector<uint32_t> {2000});
    EXPECT_EQ(driver->requests, std::vector<std::string> {"State"});
    EXPECT_EQ(screenBuffer.length, 0);
    EXPECT_TRUE(viewers.sent.empty());
    EXPECT_EQ(dialog.t, 42.0);
}

INSTANTIATE_TEST_SUITE_P(Conditions, IdleTick,
                         testing::Values(IdleCase {"Disabled", 0, true},
                                         IdleCase {"StateError", int32_t(kIOReturnNotOpen), true},
                                         IdleCase {"Unmapped", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PacingCase {
    float fps;
    double sincePrevious; // seconds since the previous tick finished waiting
    std::vector<uint32_t> sleeps;
};

class Pacing : public Tick, public testing::WithParamInterface<PacingCase> {};

TEST_P(Pacing, SleepsTheRestOfThePeriod)
{
    const PacingCase& c = GetParam();
    dialog.fps = c.fps;
    dialog.t = FakeClock::time;
    FakeClock::time += c.sincePrevious;

    dialog.fetchImage();

    EXPECT_EQ(FakeClock::sleeps, c.sleeps);
    // The next period counts from the end of the wait.
    EXPECT_EQ(dialog.t, FakeClock::time);
}

INSTANTIATE_TEST_SUITE_P(Periods, Pacing,
                         testing::Values(PacingCase {60.0f, 0.005, {11666}}, // 1/60 s in 32 bits
                                         PacingCase {30.0f, 0.0, {33333}},
                                         PacingCase {60.0f, 0.020, {}}),
                         [](const testing::TestParamInfo<PacingCase>& info) {
                             return std::to_string(int(info.param.fps)) + "fps_"
                                    + std::to_string(int(info.param.sincePrevious * 1000)) + "msLater";
                         });

TEST_F(Tick, WithoutViewersOnlyAChangedPictureIsShown)
{
    dialog.fps = 24.0f;
    tickLater();
    EXPECT_TRUE(copied());
    EXPECT_EQ(dialog.fps, 60.0f);

    dialog.fps = 24.0f;
    tickLater();
    EXPECT_EQ(screenBuffer.length, 0) << "an unchanged picture is not copied again";
    EXPECT_EQ(dialog.fps, 24.0f);

    changePicture();
    tickLater();
    EXPECT_TRUE(copied());
    EXPECT_EQ(dialog.fps, 60.0f);
    EXPECT_TRUE(viewers.sent.empty());
    EXPECT_EQ(dialog.numFramesSent, 0u);
}

TEST_F(Tick, AFirstPictureIsShownWhateverItsChecksum)
{
    // All zero bytes checksum to 0, the value before any frame.
    std::fill(driver->pixels.begin(), driver->pixels.end(), 0);
    tickLater();
    EXPECT_TRUE(copied());

    // The same bytes at another size are another picture.
    showProfile(64, 24);
    std::fill(driver->pixels.begin(), driver->pixels.end(), 0);
    tickLater();
    EXPECT_TRUE(copied());
}

struct SkipCase {
    int framesIntoGroup; // the encoder's distance is this / 30
    uint64_t framesSent;
    bool sent;
};

class SkipRule : public Tick, public testing::WithParamInterface<SkipCase> {};

TEST_P(SkipRule, AnUnchangedPictureIsSentUntilLateInAGroupAfterAHundredFrames)
{
    const SkipCase& c = GetParam();
    tickLater(); // the picture, seen once without viewers
    viewers.remotes = 1;
    encodeSmallFrames(c.framesIntoGroup);
    dialog.numFramesSent = c.framesSent;

    tickLater();

    if (c.sent) {
        EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
        EXPECT_TRUE(copied());
        EXPECT_EQ(dialog.numFramesSent, c.framesSent + 1);
    } else {
        EXPECT_TRUE(viewers.sent.empty());
        EXPECT_EQ(screenBuffer.length, 0);
        EXPECT_EQ(dialog.numFramesSent, c.framesSent);
    }
}

// 22/30 is the last distance not above 0.75; 0.75 itself cannot occur with
// groups of 30.
INSTANTIATE_TEST_SUITE_P(Table, SkipRule,
                         testing::Values(SkipCase {23, 101, false}, SkipCase {23, 100, true},
                                         SkipCase {22, 101, true}, SkipCase {22, 5000, true},
                                         SkipCase {29, 0, true}),
                         [](const testing::TestParamInfo<SkipCase>& info) {
                             return std::to_string(info.param.framesIntoGroup) + "IntoTheGroup_"
                                    + std::to_string(info.param.framesSent) + "Sent";
                         });

TEST_F(Tick, AConnectionChangeCountsFramesAgain)
{
    tickLater();
    viewers.remotes = 1;
    encodeSmallFrames(23);
    dialog.numFramesSent = 500;
    dialog.connectionChanged(2);
    tickLater();
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
    EXPECT_EQ(dialog.numFramesSent, 1u);
}

TEST_F(Tick, AKeyFrameAt1080pGoesOutAsHeaderThenBothStripes)
{
    showProfile(1920, 1080);
    viewers.remotes = 1;
    encodeSmallFrames(1); // the tick's frame size then starts a new group

    tickLater();

    ASSERT_EQ(sentTags(), (std::vector<int> {102, 101}));
    QList<QByteArray> header = viewers.sent[0].bytes.split(',');
    ASSERT_EQ(header.size(), 5);
    EXPECT_EQ(header.mid(0, 4), (QList<QByteArray> {"1920", "1080", "1", "60"}));
    int topLength = header[4].toInt();
    const QByteArray& payload = viewers.sent[1].bytes;
    ASSERT_GT(topLength, 0);
    ASSERT_GT(payload.size(), topLength + 3);
    // Each stripe's packet starts with a start code: the split is where the
    // bottom stripe's packet begins.
    EXPECT_EQ(payload.left(3), QByteArray("\0\0\1", 3));
    EXPECT_EQ(payload.mid(topLength, 3), QByteArray("\0\0\1", 3));
    EXPECT_EQ(dialog.numFramesSent, 1u);

    changePicture();
    dialog.fps = 29.9f;
    tickLater();
    ASSERT_EQ(sentTags(), (std::vector<int> {102, 101}));
    EXPECT_TRUE(viewers.sent[0].bytes.startsWith("1920,1080,0,29,"));
    EXPECT_EQ(dialog.numFramesSent, 2u);
}

// Frames of several 64 KiB pieces, changing, then still: each changed one is
// copied whole and its checksum is the one of the whole frame; the still one
// after them leaves the copy alone.
TEST_F(Tick, MovingPicturesAreCopiedWithTheirChecksum)
{
    showProfile(300, 100); // 123200 bytes: two pieces and a part
    for (int i = 0; i < 3; ++i) {
        changePicture();
        driver->pixels[size_t(length) - 1] = uint8_t(i * 31 + 1);
        tickLater();
        EXPECT_TRUE(copied()) << i;
        EXPECT_EQ(dialog.adler, uint32_t(libdeflate_adler32(0, driver->pixels.data(), size_t(length)))) << i;
    }
    tickLater();
    EXPECT_EQ(screenBuffer.length, 0);

    changePicture();
    tickLater();
    EXPECT_TRUE(copied());
}

TEST_F(Tick, AFrameBeyondTheMappingOrWithoutAProfileIsNotRead)
{
    viewers.remotes = 1;
    dialog.driverbufLength = uint32_t(length - 1);
    tickLater();
    EXPECT_EQ(screenBuffer.length, 0);
    EXPECT_TRUE(viewers.sent.empty());

    dialog.driverbufLength = uint32_t(length);
    dialog.setSelectedProfile({});
    tickLater();
    EXPECT_EQ(screenBuffer.length, 0);
    EXPECT_TRUE(viewers.sent.empty());

    // Exactly the mapping's length is a whole frame.
    dialog.setSelectedProfile({0});
    tickLater();
    EXPECT_TRUE(copied());
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
}

// The display's frame-ready signal mapped beside the pixels: a tick reads
// the pixel memory (the checksum, then the encode, straight from it) only
// after a frame finished, and otherwise waits or, while the skip rule keeps
// it, sends the picture again without reading it first.
class SignalledTick : public Tick {
protected:
    void SetUp() override
    {
        Tick::SetUp();
        driver->hasFrameCounter = true;
        driver->frameCounter.sequence = 7; // frames of an earlier mode
        dialog.frames->map(kFakeConnection);
        ASSERT_TRUE(dialog.frames->available());
        tickLater();
        ASSERT_FALSE(checksummedThePicture()) << "a frame finished before the mapping was read";
        FinishFakeFrame();
        tickLater();
        ASSERT_TRUE(checksummedThePicture());
    }

    void tickKeepingTheCopy(double after = 1.0)
    {
        FakeClock::time += after;
        FakeClock::sleeps.clear();
        viewers.sent.clear();
        driver->clearLog();
        dialog.fetchImage();
    }

    // The tick's checksum is the one of the picture in the memory now.
    bool checksummedThePicture() const
    {
        return dialog.adler == uint32_t(libdeflate_adler32(0, driver->pixels.data(), size_t(length)));
    }
};

TEST_F(SignalledTick, WithoutANewFramePixelsAreNotReadAndTheLoopWaits)
{
    changePicture(); // drawn, but the display has not finished the frame
    tickKeepingTheCopy();
    EXPECT_FALSE(checksummedThePicture());
    EXPECT_TRUE(FakeClock::sleeps.empty()) << "no pacing without anything to send";
    EXPECT_TRUE(dialog.waitingForFrame);
    EXPECT_EQ(driver->requests, std::vector<std::string> {"State"});

    FinishFakeFrame();
    tickKeepingTheCopy();
    EXPECT_TRUE(checksummedThePicture());
    EXPECT_FALSE(dialog.waitingForFrame);
}

TEST_F(SignalledTick, AFrameFinishingMidPeriodIsReadAtThePeriodsEnd)
{
    dialog.t = FakeClock::time;
    FakeClock::time += 0.005;
    changePicture();
    FinishFakeFrame();
    FakeClock::sleeps.clear();
    dialog.fetchImage();
    EXPECT_EQ(FakeClock::sleeps, std::vector<uint32_t> {11666});
    EXPECT_TRUE(checksummedThePicture());
}

// Frames finish every 5 ms for a viewer that asked for 30 a second: each
// one sent is the newest, at the viewer's rate, and none comes much sooner
// than a period after the last.
TEST_F(SignalledTick, FramesFasterThanTheViewersRateAreSentAtItsRate)
{
    viewers.remotes = 1;
    dialog.fps = 30.0f;
    dialog.t = FakeClock::time;
    std::vector<double> sentAt;
    const double end = FakeClock::time + 0.5;
    double nextFrame = FakeClock::time;
    while (FakeClock::time < end) {
        while (nextFrame <= FakeClock::time) {
            changePicture();
            FinishFakeFrame();
            nextFrame += 0.005;
        }
        viewers.sent.clear();
        const double before = FakeClock::time;
        dialog.fetchImage();
        if (!viewers.sent.empty()) {
            sentAt.push_back(FakeClock::time);
            EXPECT_TRUE(checksummedThePicture());
        }
        if (FakeClock::time == before) FakeClock::time = nextFrame; // waited for the next frame
    }
    ASSERT_GE(sentAt.size(), 14u);
    EXPECT_LE(sentAt.size(), 16u);
    for (size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_GE(sentAt[i] - sentAt[i - 1], double(1.0f / 30.0f) * 63 / 64 - 1e-6) << i;
}

// A display drawing at the viewer's own rate on a clock of its own: its
// frames finish up to a millisecond early or late, one of them 8 ms late,
// and every sleep ends 0.1 ms late, as usleep's do. Each frame is read as it
// finishes and none is lost: waits neither add up from frame to frame nor
// stay after the late one.
struct DisplayAtSixty {
    static inline std::vector<double> finishes;
    static inline size_t drawn = 0;
    static inline void (*draw)() = nullptr;

    static void drawUntilNow()
    {
        while (drawn < finishes.size() && finishes[drawn] <= FakeClock::time) {
            ++drawn;
            draw();
        }
    }
    static void sleep(uint32_t microseconds)
    {
        FakeClock::time += microseconds * 1e-6 + 0.0001;
        drawUntilNow();
    }
};

TEST_F(SignalledTick, FramesAtTheViewersRateAreReadAsTheyFinish)
{
    static decltype(this) self;
    self = this;
    viewers.remotes = 1;
    dialog.fps = 60.0f;
    dialog.clock = {FakeClock::now, DisplayAtSixty::sleep};
    const double start = FakeClock::time + 0.02;
    const double early[] = {0.0, -0.001, 0.0008, -0.0004, 0.001, -0.0009, 0.0003};
    constexpr size_t kFrames = 180;
    constexpr size_t kLate = 60;
    DisplayAtSixty::finishes.clear();
    for (size_t i = 0; i < kFrames; ++i)
        DisplayAtSixty::finishes.push_back(start + double(i) / 60 + (i == kLate ? 0.008 : early[i % 7]));
    DisplayAtSixty::drawn = 0;
    DisplayAtSixty::draw = [] {
        self->changePicture();
        FinishFakeFrame();
    };

    std::vector<double> waits; // from a frame's finish to its read
    while (DisplayAtSixty::drawn < kFrames) {
        if (!dialog.frames->hasNewFrame()) { // the loop sleeps until the frame port wakes it
            FakeClock::time = std::max(FakeClock::time, DisplayAtSixty::finishes[DisplayAtSixty::drawn]);
            DisplayAtSixty::drawUntilNow();
        }
        const size_t frame = DisplayAtSixty::drawn - 1;
        viewers.sent.clear();
        dialog.fetchImage();
        ASSERT_EQ(DisplayAtSixty::drawn - 1, frame) << "frame " << frame << " was drawn over before it was read";
        ASSERT_EQ(sentTags(), (std::vector<int> {102, 101})) << frame;
        waits.push_back(FakeClock::time - DisplayAtSixty::finishes[frame]);
    }
    for (size_t i = 0; i < waits.size(); ++i) {
        const bool afterTheLateOne = i > kLate && i < kLate + 30;
        EXPECT_LE(waits[i], afterTheLateOne ? 0.005 : 0.0011) << "frame " << i;
    }
    EXPECT_LE(waits[kLate + 30], 0.0011);
}

// The skip rule owes the viewer the picture again, two periods after a new
// frame and a period after an unchanged one; a frame finishing before then
// is read the moment it finishes.
TEST_F(SignalledTick, AFrameFinishingBeforeAnOwedPictureIsReadAtOnce)
{
    viewers.remotes = 1;
    encodeSmallFrames(1);
    dialog.numFramesSent = 0;
    FinishFakeFrame();
    tickKeepingTheCopy();
    ASSERT_EQ(sentTags(), (std::vector<int> {102, 101}));
    tickKeepingTheCopy(0.005);
    EXPECT_TRUE(viewers.sent.empty());
    EXPECT_TRUE(FakeClock::sleeps.empty()) << "a sleep would hold back a frame finishing during it";
    EXPECT_TRUE(dialog.waitingForFrame);
    ASSERT_TRUE(dialog.resendTimer->isActive());
    const double period = double(1.0f / 60.0f);
    EXPECT_EQ(dialog.resendTimer->interval(), int(std::ceil((dialog.t + 2 * period - FakeClock::time) * 1000)));

    // The display's next frame, a little early as its frames may be.
    changePicture();
    FinishFakeFrame();
    tickKeepingTheCopy(period - 0.001 - 0.005);
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
    EXPECT_TRUE(FakeClock::sleeps.empty());
    EXPECT_TRUE(checksummedThePicture());

    // Nothing new: the picture as it stands goes again, then every period.
    const double due = dialog.t + 2 * period;
    FakeClock::time = due - 0.001;
    tickKeepingTheCopy(0.0);
    EXPECT_TRUE(viewers.sent.empty());
    FakeClock::time = due;
    tickKeepingTheCopy(0.0);
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
    tickKeepingTheCopy(period - 0.001);
    EXPECT_TRUE(viewers.sent.empty());
    tickKeepingTheCopy(0.001);
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
}

TEST_F(SignalledTick, AnUnchangedPictureGoesOutAgainUnreadOnlyWhileTheSkipRuleKeepsIt)
{
    viewers.remotes = 1;
    encodeSmallFrames(1);
    dialog.numFramesSent = 0;
    changePicture(); // not finished: the viewer is owed the picture all the same

    tickKeepingTheCopy();
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
    EXPECT_FALSE(checksummedThePicture());
    EXPECT_FALSE(dialog.waitingForFrame);
    EXPECT_EQ(dialog.numFramesSent, 1u);

    encodeSmallFrames(23);
    dialog.numFramesSent = 101;
    tickKeepingTheCopy();
    EXPECT_TRUE(viewers.sent.empty());
    EXPECT_TRUE(dialog.waitingForFrame);
    EXPECT_TRUE(FakeClock::sleeps.empty());
}

// The skip rule as the viewers see it, with frames that finish: an unchanged
// one is dropped once the group distance and frame count allow it.
TEST_F(SignalledTick, AFinishedFrameThatChangedNothingFollowsTheSkipRule)
{
    viewers.remotes = 1;
    encodeSmallFrames(23);
    dialog.numFramesSent = 101;
    FinishFakeFrame();
    tickKeepingTheCopy();
    EXPECT_TRUE(viewers.sent.empty());

    dialog.numFramesSent = 100;
    FinishFakeFrame();
    tickKeepingTheCopy();
    EXPECT_EQ(sentTags(), (std::vector<int> {102, 101}));
}

// The wake-ups reach the loop through the frame port and the event loop;
// a viewer that comes is owed a picture even when nothing changes.
TEST_F(SignalledTick, TheFramePortAndANewViewerRestartAWaitingLoop)
{
    EXPECT_EQ(driver->framePort, IONotificationPortGetMachPort(nullptr));
    dialog.frameTimer = new QTimer(&dialog);
    dialog.frameTimer->start();
    tickKeepingTheCopy();
    ASSERT_TRUE(dialog.waitingForFrame);
    EXPECT_FALSE(dialog.frameTimer->isActive());

    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.frameTimer->isActive()) << "no wake-up without a frame";
    FinishFakeFrame();
    for (int i = 0; i < 100 && !dialog.frameTimer->isActive(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(dialog.frameTimer->isActive());

    tickKeepingTheCopy();
    tickKeepingTheCopy();
    ASSERT_FALSE(dialog.frameTimer->isActive());
    dialog.connectionChanged(1);
    EXPECT_TRUE(dialog.frameTimer->isActive());
    EXPECT_EQ(dialog.numFramesSent, 0u);
}

// The display system marks the frames of its notice (the desktop gave the
// display no monitor or took it away): the state says so while they last.
TEST_F(SignalledTick, FramesOfANoticeShowInTheStateWhileTheyLast)
{
    dialog.setDriverState(QStringLiteral("FB ON"));
    QStringList states;
    QObject::connect(&dialog, &UIMainDialog::driverStateChanged, [&] { states.append(dialog.driverState); });
    for (const bool notice : {true, true, false}) {
        changePicture();
        driver->frameCounter.notice = notice;
        FinishFakeFrame();
        tickKeepingTheCopy();
        EXPECT_TRUE(checksummedThePicture()) << notice;  // still streamed like any frame
    }
    EXPECT_EQ(states, (QStringList{"FB ON, NO MONITOR", "FB ON"}));
}

TEST_F(SignalledTick, UnmappingLetsGoOfTheCounterAndThePort)
{
    EXPECT_EQ(driver->frameCounterMappings, 1);
    dialog.frames->unmap(kFakeConnection);
    EXPECT_EQ(driver->frameCounterMappings, 0);
    EXPECT_EQ(driver->framePort, MACH_PORT_NULL);
    EXPECT_FALSE(dialog.frames->available());
    // Without it the loop polls the picture again.
    changePicture();
    tickLater();
    EXPECT_TRUE(copied());
}

} // namespace

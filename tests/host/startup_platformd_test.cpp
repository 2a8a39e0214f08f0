// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up against the real driver in a platformd of the test's own, and
// without any platformd.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "Displays.h"
#include "FrameSignal.h"
#include "HostTestData.h"
#include "QtPrinters.h"
#include "RecordingViewers.h"
#include "SkervalinFrameBuffer.h"
#include "UIMainDialog.h"

namespace {

// The command lines of the kernel log, from "Call: " on.
std::vector<std::string> callLines(const QString& log)
{
    QFile file(log);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        int at = line.indexOf("Call: ");
        if (at >= 0) lines.push_back(line.mid(at).toStdString());
    }
    return lines;
}

// The registration: SetFirstMode, ClearModes still carrying its size, then
// the fourteen modes.
std::vector<std::string> registrationLines()
{
    std::vector<std::string> lines = {"Call: 3,800,600,0", "Call: 1,800,600,0"};
    for (const QString& name : kProfileNames)
        lines.push_back("Call: 2," + QString(name).replace(" x ", ",").toStdString() + ",0");
    return lines;
}

class WithPlatformd : public testing::Test {
protected:
    void SetUp() override
    {
        userDefaults().clear();
        socket = dir.filePath("platformd.sock");
        // The driver's lines go to the log beside the socket, not to standard error.
        log = dir.filePath("platformd.log");
        qputenv("SKERVALIN_PLATFORM_SOCKET", QFile::encodeName(socket));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SKERVALIN_PLATFORM_SOCKET", socket);
        environment.insert("SKERVALIN_SCENE", "synthetic:static");
        environment.insert("SKERVALIN_PLATFORM_TEST_DISPLAY", "pattern");
        platformd.setProcessEnvironment(environment);
        platformd.setStandardErrorFile(dir.filePath("platformd.err"));
        platformd.start(SKERVALIN_BINARY_DIR "/bin/platformd", {});
        ASSERT_TRUE(platformd.waitForStarted(5000)) << platformd.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(socket) || platformd.state() != QProcess::Running; },
            5000));
        ASSERT_EQ(platformd.state(), QProcess::Running) << "platformd ended early";

        dialog.viewers = &viewers;
    }

    void TearDown() override
    {
        // Stopped by its pid, whatever the test found.
        if (platformd.state() != QProcess::NotRunning) {
            platformd.terminate();
            if (!platformd.waitForFinished(5000)) {
                platformd.kill();
                platformd.waitForFinished(5000);
            }
        }
        if (dialog.connect != IO_OBJECT_NULL) IOServiceClose(dialog.connect);
    }

    QTemporaryDir dir;
    QString socket;
    QString log;
    QProcess platformd;
    RecordingViewers viewers;
    UIMainDialog dialog;
};

TEST_F(WithPlatformd, RegistersReadsBackAndSelectsTheDefaultRow)
{
    dialog.awakeFromNib();

    std::vector<std::string> expected = registrationLines();
    // The resolution change of row 5.
    expected.insert(expected.end(), {"Call: 1000,0,0,0", "Call: 1,0,0,0", "Call: 2,1440,1080,0"});
    EXPECT_EQ(callLines(log), expected);

    EXPECT_EQ(dialog.ProfileNames, kProfileNames);
    ASSERT_EQ(dialog.Profiles.size(), 14u);
    EXPECT_EQ(dialog.Profiles[7].width, 1440u);
    EXPECT_EQ(dialog.Profiles[7].height, 900u);
    EXPECT_EQ(dialog.selectedProfile, QList<int> {5});
    EXPECT_EQ(dialog.driverState, "FB IN USE");

    // The driver holds the selected profile alone, framebuffer 0 connected in it.
    EXPECT_EQ(SkervalinFramebufferDriverGetModeCount(dialog.connect), 1);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(dialog.connect), 1);
    ASSERT_NE(dialog.driverbuf, nullptr);
    EXPECT_GE(dialog.driverbufLength, 1080u * (1440 * 4 + 32));
}

TEST_F(WithPlatformd, ASavedZeroSelectsTheFirstRow)
{
    userDefaults().setValue(kResolutionIndexKey, "0");
    dialog.awakeFromNib();

    EXPECT_EQ(dialog.selectedProfile, QList<int> {0});
    std::vector<std::string> calls = callLines(log);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Call: 2,3840,2160,0");
    SkervalinFramebufferModeInfo info {};
    EXPECT_EQ(SkervalinFramebufferDriverGetModeInfo(dialog.connect, 1, &info), kIOReturnSuccess);
    EXPECT_STREQ(info.name, "3840 x 2160");
    EXPECT_EQ(dialog.driverState, "FB IN USE");
}

// With the real driver the frame-ready signal is there, and the tick reads
// the finished frame where the display drew it.
TEST_F(WithPlatformd, TheTickReadsWhatTheDisplayShowsRowByRow)
{
    userDefaults().setValue(kResolutionIndexKey, "8"); // 1280 x 800
    dialog.awakeFromNib();
    ASSERT_NE(dialog.driverbuf, nullptr);
    EXPECT_TRUE(dialog.frames->available());
    constexpr uint32_t width = 1280, height = 800, stride = width * 4 + 32;

    // platformd paints its test pattern once the framebuffer is connected.
    auto pixel = [&](uint32_t x, uint32_t y) {
        uint32_t value;
        std::memcpy(&value, dialog.driverbuf + y * stride + x * 4, 4);
        return value;
    };
    auto processed = [&] {
        return dialog.adlerLength == int(height * stride)
            && pixel(width - 1, height - 1) == TestPatternPixel(width - 1, height - 1)
            && dialog.adler == uint32_t(libdeflate_adler32(0, dialog.driverbuf, height * stride));
    };
    ASSERT_TRUE(QTest::qWaitFor(processed, 5000));
    for (auto [x, y] : {std::pair {0u, 0u}, {1u, 0u}, {0u, 1u}, {639u, 400u}, {1279u, 799u}})
        EXPECT_EQ(pixel(x, y), TestPatternPixel(x, y)) << x << ", " << y;
    // No viewer: shown, never encoded or sent.
    EXPECT_TRUE(viewers.sent.empty());
    // A still picture: the loop waits for the display's next frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.waitingForFrame; }, 5000));
}

TEST_F(WithPlatformd, QuittingSwitchesEveryFramebufferOff)
{
    dialog.awakeFromNib();
    dialog.frameTimer->stop();
    dialog.applicationWillTerminate();

    std::vector<std::string> calls = callLines(log);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string> {"Call: 1000,0,0,0", "Call: 1000,1,0,0",
                                         "Call: 1000,2,0,0", "Call: 1000,3,0,0"}));
    EXPECT_EQ(userDefaults().value(kResolutionIndexKey).toString(), "5");
    // Framebuffer 0, the one start-up connected, was disabled after its selection.
    DriverCommand select {SelectFramebuffer, 0, 0, {}};
    SkervalinCall(dialog.connect, reinterpret_cast<uint64_t*>(&select), 8);
    EXPECT_EQ(SkervalinFramebufferDriverCheckFramebufferState(dialog.connect), 0);
}

TEST(WithoutPlatformd, TheWindowStillStartsWithNothingInIt)
{
    QTemporaryDir dir;
    qputenv("SKERVALIN_PLATFORM_SOCKET", QFile::encodeName(dir.filePath("nobody.sock")));
    RecordingViewers viewers;
    UIMainDialog dialog;
    dialog.viewers = &viewers;

    testing::internal::CaptureStderr();
    dialog.awakeFromNib();
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("Driver not found.\n"), std::string::npos) << log;
    EXPECT_EQ(dialog.driverState, "UNKNOWN");
    EXPECT_TRUE(dialog.ProfileNames.isEmpty());
    EXPECT_TRUE(dialog.selectedProfile.isEmpty());
    ASSERT_NE(dialog.frameTimer, nullptr);
    EXPECT_TRUE(dialog.frameTimer->isActive());
    // The loop idles on it.
    QTest::qWait(20);
    EXPECT_TRUE(dialog.frameTimer->isActive());
}

} // namespace

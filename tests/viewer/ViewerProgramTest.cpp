// SPDX-License-Identifier: GPL-3.0-or-later
// The skervalin-viewer program as scripts drive it: options, event lines on
// standard output, signals, scripted input, the exit snapshot.
#include "HostPeer.h"
#include "HostStream.h"

#include "FrameStamp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Runs the built viewer as a child process and drives it from outside, through arguments, standard
// input and signals, while a host peer connects over loopback. start() launches it and learns the
// port from its "listening" line, so it must succeed before a peer can connect. Output is gathered
// line by line in the fixture, and the wait helpers search that list while events are processed.
// TearDown() kills a viewer that is still running, so a failed assertion leaves no process behind.
class ViewerProgram : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureQtApplication();
        // A fatal failure here skips the test body, so no test runs without a directory for its
        // files.
        ASSERT_TRUE(dir.isValid());
    }

    // Whatever happens in the test, the viewer does not outlive it.
    void TearDown() override
    {
        // The check is needed before kill(): processId() is 0 when nothing runs, and a process id
        // of 0 would signal the test's whole process group.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            // Waits for the end, so that the QProcess isn't destroyed with its child still
            // running.
            process.waitForFinished(5000);
        }
    }

    // Starts the viewer headless on loopback and waits for its port.
    bool start(QStringList arguments)
    {
        arguments << "--headless" << "--no-publish" << "--listen" << "127.0.0.1";
        // Connected before the process starts, so the first lines can't be missed. canReadLine()
        // leaves a half-received line in the buffer until the rest has come.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral(SKERVALIN_BINARY_DIR "/bin/skervalin-viewer"), arguments);
        const QRegularExpression listening(QStringLiteral("^listening address=127.0.0.1 port=(\\d+)$"));
        const bool up = WaitUntil([&] {
            for (const QString& line : lines)
                if (const auto match = listening.match(line); match.hasMatch()) {
                    port = quint16(match.captured(1).toUInt());
                    return true;
                }
            // An early exit also ends the wait, so a viewer that refuses to start fails at once
            // and not after the timeout. The port is still 0 then, which is why the result below
            // checks it.
            return process.state() == QProcess::NotRunning;
        });
        return up && port != 0;
    }

    // Searches everything printed so far, so a line that arrived before the call counts too. The
    // pattern may match anywhere in a line unless it is anchored.
    bool waitForLine(const QString& pattern, int milliseconds = 5000)
    {
        const QRegularExpression expression(pattern);
        return WaitUntil([&] { return !lines.filter(expression).isEmpty(); }, milliseconds);
    }

    bool waitForExit(int milliseconds = 5000)
    {
        return WaitUntil([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }

    QString write(const char* name, const QByteArray& text)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Frames stamped with the numbers 100, 101, ...
    void sendFrames(HostPeer& host, int count)
    {
        // Numbers start again at 100 with each call, while the encoder carries on. Three frames
        // are stamped 100, 101 and 102.
        for (int i = 0; i < count; ++i) {
            HostPicture picture(320, 240, i);
            // Drawn into the picture before encoding, so the viewer has to read the number back
            // from the decoded pixels.
            FrameStampWrite(picture.bytes.data(), picture.lineSize, picture.width, picture.height, 100 + i);
            const HostFrame frame = stream.encode(picture);
            host.send(102, frame.header);
            host.send(101, frame.data);
        }
    }

    QTemporaryDir dir;
    QProcess process;
    QStringList lines;
    quint16 port = 0;
    HostStream stream;
};

TEST_F(ViewerProgram, StatsSnapshotOnSignalAndAnOrderlyEnd)
{
    const QString shot = dir.filePath("shot.png");
    // With "-" the frame log goes to standard output, where the fixture can match its lines. The
    // script's mark is printed there as well and isn't sent to the host.
    ASSERT_TRUE(start({"--snapshot", shot, "--stats-interval", "0.2", "--name", "Program Test", "--frame-log", "-",
                       "--script", write("script.txt", "mark greeted\n2 5,6,0,1\n")}))
        << lines.join('\n').toStdString();
    HostPeer host;
    ASSERT_TRUE(host.connect(port));
    // Two greetings and the script's one pointer message.
    ASSERT_TRUE(host.waitForMessages(3));
    EXPECT_EQ(host.describe(0), "100 Program Test");
    EXPECT_EQ(host.describe(1), "1000 10");
    EXPECT_EQ(host.describe(2), "2 5,6,0,1");
    EXPECT_TRUE(waitForLine("^connected peer=127\\.0\\.0\\.1:\\d+$"));
    EXPECT_TRUE(waitForLine("^mark greeted$"));

    sendFrames(host, 3);
    // Totals count from the start, so a stats line printed after the third frame shows all three,
    // whichever interval they fell in.
    ASSERT_TRUE(waitForLine("^stats t=[0-9.]+ frames=3 fps=[0-9.]+ bytes=[1-9][0-9]* .*size=320x240 .*rejects=0 "))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(waitForLine("^frame-size width=320 height=240$"));
    EXPECT_TRUE(waitForLine("^frame seq=1 status=ok size=320x240 key=1 bytes=\\d+ stamp=100 recv=\\d+\\.\\d{6} "
                            "decode_ms=\\d+\\.\\d{3}$"))
        << lines.join('\n').toStdString();
    // The last stamp is 102, and 100, 101, 102 neither go back nor repeat.
    EXPECT_TRUE(waitForLine("^stats .* stamped=3 stamp=102 stamp_back=0 stamp_repeat=0$"));

    ::kill(pid_t(process.processId()), SIGUSR1);
    // The first signal writes a snapshot and lets the viewer run on. The line is awaited before
    // the file is opened, since it tells that the picture has been written.
    ASSERT_TRUE(waitForLine("^snapshot path=\".*shot\\.png\" width=320 height=240 frames=3 stamp=102$"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(QImage(shot).size(), QSize(320, 240));

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(waitForExit());
    // A process killed by the signal would count as crashed, so this shows that the viewer handled
    // SIGTERM and ended by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(lines.filter(QRegularExpression("^stats .*frames=3 ")).size() >= 1);
    EXPECT_TRUE(WaitUntil([&] { return host.losses == 1; }));
}

TEST_F(ViewerProgram, ScriptFromStandardInputAsItIsTyped)
{
    ASSERT_TRUE(start({"--script", "-"}));
    HostPeer host;
    ASSERT_TRUE(host.connect(port));
    ASSERT_TRUE(host.waitForMessages(2));

    // Standard input stays open, so the viewer has to act on each line as it comes and can't wait
    // for the end of the input.
    process.write("4\n");
    ASSERT_TRUE(host.waitForMessages(3));
    EXPECT_EQ(host.describe(2), "4 (absent)");
    // A mistake in typed input is reported and the next line still runs, unlike a script file,
    // where a mistake prevents the start.
    process.write("not a command\nTagKeyString \"a\"\n");
    ASSERT_TRUE(host.waitForMessages(4));
    EXPECT_EQ(host.describe(3), "11 a");
    process.write("quit\n");
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(process.exitCode(), 0);
    // The fixture's handler reads standard output alone, so the error text is still there to be
    // read.
    EXPECT_TRUE(process.readAllStandardError().contains("not a command"));
}

TEST_F(ViewerProgram, StopsAfterTheFramesAskedForWithTheExitSnapshot)
{
    const QString shot = dir.filePath("last.png");
    ASSERT_TRUE(start({"--frames", "2", "--snapshot", shot}));
    HostPeer host;
    ASSERT_TRUE(host.connect(port));
    sendFrames(host, 2);
    // No signal and no quit command is sent: reaching the frame count ends the program, and the
    // snapshot is written on the way out.
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QImage(shot).size(), QSize(320, 240));
    EXPECT_TRUE(lines.filter(QRegularExpression("^stats .*frames=2 ")).size() >= 1);
}

TEST_F(ViewerProgram, RefusesBadOptionsAndUnreadableScriptsWithAReason)
{
    // Exit code 2 stands for a bad command line, and 1 for a start that failed although the
    // options were well formed.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--port", "http"}, 2, "--port"},
        {{"--frobnicate"}, 2, "frobnicate"},
        {{"--script", dir.filePath("missing.txt")}, 1, "missing.txt"},
        {{"--script", write("bad.txt", "4\nsleep forever\n")}, 1, "line 2"},
    };
    for (const auto& c : cases) {
        // A process of its own for each case, since the fixture's start() waits for a port that
        // these runs don't reach.
        QProcess run;
        run.start(QStringLiteral(SKERVALIN_BINARY_DIR "/bin/skervalin-viewer"),
                  c.arguments + QStringList{"--headless", "--no-publish", "--listen", "127.0.0.1"});
        ASSERT_TRUE(run.waitForFinished(5000)) << c.says;
        EXPECT_EQ(run.exitCode(), c.exitCode) << c.says;
        EXPECT_TRUE(run.readAllStandardError().contains(c.says)) << c.says;
    }
}

} // namespace

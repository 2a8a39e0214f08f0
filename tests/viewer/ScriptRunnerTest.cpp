// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptRunner.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Records what the script does, in order, as text.
class RecordingHost : public ScriptHost {
public:
    std::vector<std::string> log;
    uint64_t frames = 0;
    bool finished = false;
    bool quit = false;

    void scriptSend(const OutgoingMessage& m) override
    {
        log.push_back("send " + std::to_string(m.tag) + (m.payload ? " " + m.payload->toStdString() : ""));
    }
    uint64_t scriptFramesDecoded() const override { return frames; }
    void scriptSnapshot(const QString& path) override { log.push_back("snapshot " + path.toStdString()); }
    void scriptStall(double seconds) override { log.push_back("stall " + std::to_string(int(seconds))); }
    void scriptMark(const QString& text) override { log.push_back("mark " + text.toStdString()); }
    void scriptTimedOut(int line) override { log.push_back("timeout " + std::to_string(line)); }
    void scriptFinished() override { finished = true; }
    void scriptQuit() override { quit = true; }
};

ScriptCommand Parse(const char* text) { return *ParseScriptLine(text).command; }

class Runner : public testing::Test {
protected:
    void add(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            runner.add(++lineNumber, Parse(line));
    }

    RecordingHost host;
    ScriptRunner runner{host};
    int lineNumber = 0;
};

TEST_F(Runner, NothingRunsBeforeStartThenAllInOrder)
{
    add({"2 1,2,0,1", "4", "mark a", "snapshot x.png", "stall 3", "5"});
    runner.endOfInput();
    EXPECT_TRUE(host.log.empty());
    EXPECT_FALSE(host.finished);
    runner.start();
    const std::vector<std::string> want{"send 2 1,2,0,1", "send 4", "mark a", "snapshot x.png", "stall 3", "send 5"};
    EXPECT_EQ(host.log, want);
    EXPECT_TRUE(host.finished);
}

TEST_F(Runner, SleepHoldsBackWhatFollows)
{
    runner.start();
    // A precise timer started before the sleep, due a little before it ends:
    // what follows the sleep comes after it, never before.
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&] { host.log.push_back("195 ms"); });
    marker.start(195);
    add({"4", "sleep 0.2", "5"});
    runner.endOfInput();
    EXPECT_EQ(host.log, std::vector<std::string>{"send 4"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.finished; }, 5000));
    const std::vector<std::string> want{"send 4", "195 ms", "send 5"};
    EXPECT_EQ(host.log, want);
}

TEST_F(Runner, WaitFramesEndsWhenEnoughFramesArriveOrAtItsTimeOut)
{
    host.frames = 7;
    runner.start();
    add({"wait-frames 2 5", "mark got two", "wait-frames 1 0.1", "mark late"});
    runner.endOfInput();
    host.frames = 8;
    runner.framesDecoded();
    EXPECT_TRUE(host.log.empty()) << "one frame of two";
    host.frames = 9;
    runner.framesDecoded();
    ASSERT_EQ(host.log, std::vector<std::string>{"mark got two"});

    ASSERT_TRUE(QTest::qWaitFor([&] { return host.finished; }, 5000));
    const std::vector<std::string> want{"mark got two", "timeout 3", "mark late"};
    EXPECT_EQ(host.log, want);
}

// Commands typed on standard input keep coming while the script runs.
TEST_F(Runner, LinesAddedWhileRunningRunAndTheEndComesOnlyWithTheInput)
{
    runner.start();
    add({"4"});
    add({"5"});
    EXPECT_EQ(host.log.size(), 2u);
    EXPECT_FALSE(host.finished);
    runner.endOfInput();
    EXPECT_TRUE(host.finished);
}

TEST_F(Runner, QuitDropsTheRest)
{
    add({"4", "quit", "5"});
    runner.start();
    EXPECT_TRUE(host.quit);
    EXPECT_EQ(host.log, std::vector<std::string>{"send 4"});
    add({"6"});
    EXPECT_EQ(host.log.size(), 1u);
}

} // namespace

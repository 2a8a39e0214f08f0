// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerOptions.h"

#include <gtest/gtest.h>

namespace {

// Checks how command line arguments become a ViewerOptions, with the returned status telling
// whether to run, show help or report an error. The tests go through Parse(), which puts the
// program's name in front as in a real argument list, so they pass just the options. The list is
// taken by value and the caller's stays as it was.
OptionsStatus Parse(QStringList arguments, ViewerOptions& options, QString& message)
{
    arguments.prepend(QStringLiteral("skervalin-viewer"));
    return ParseViewerOptions(arguments, options, message);
}

TEST(ViewerOptions, DefaultsListenAnywhereOnAnyPortAndPublish)
{
    ViewerOptions options;
    QString message;
    ASSERT_EQ(Parse({}, options, message), OptionsStatus::Run);
    // Port 0 lets the system choose a free port when the viewer listens.
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.listenAddress, QHostAddress(QHostAddress::Any));
    EXPECT_TRUE(options.publish);
    EXPECT_FALSE(options.headless);
    EXPECT_EQ(options.statsInterval, 1.0);
    EXPECT_TRUE(options.snapshotPath.isEmpty());
}

TEST(ViewerOptions, EveryOptionLandsInItsField)
{
    ViewerOptions o;
    QString message;
    // Some options need a partner: --snapshot-interval goes with --snapshot and --frame-bands with
    // --frame-log, so each pair is given together here.
    ASSERT_EQ(Parse({"--port", "56182", "--listen", "127.0.0.1", "--name", "Tablet 2", "--no-publish", "--headless",
                     "--snapshot", "out.png", "--snapshot-interval", "0.5", "--script", "-", "--stats",
                     "--stats-interval", "0.25", "--frame-log", "frames.txt", "--frame-bands", "--frames", "120", "--duration", "30"},
                    o, message),
              OptionsStatus::Run)
        << message.toStdString();
    EXPECT_EQ(o.port, 56182);
    EXPECT_EQ(o.listenAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(o.name, "Tablet 2");
    EXPECT_FALSE(o.publish);
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.snapshotPath, "out.png");
    EXPECT_EQ(o.snapshotInterval, 0.5);
    EXPECT_EQ(o.scriptPath, "-");
    EXPECT_TRUE(o.stats);
    // Differs from the default of 1.0, so the value must have come from the argument.
    EXPECT_EQ(o.statsInterval, 0.25);
    EXPECT_EQ(o.frameLogPath, "frames.txt");
    EXPECT_TRUE(o.frameBands);
    EXPECT_EQ(o.exitAfterFrames, 120u);
    EXPECT_EQ(o.duration, 30.0);
}

TEST(ViewerOptions, BadValuesAreErrorsWithAReason)
{
    // The edges matter most: 65536 is one above the largest 16-bit port, and 0 is refused for a
    // frame count and for a stats interval. The last entries are an unknown option, an option
    // without its value and a stray positional argument.
    const QStringList cases[] = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "http"},
        {"--listen", "localhost"},  // a numeric address only
        {"--frames", "0"},
        {"--frames", "many"},
        {"--duration", "-3"},
        {"--stats-interval", "0"},
        {"--snapshot-interval", "1"},  // without --snapshot
        {"--frame-bands"},             // without --frame-log
        {"--bogus"},
        {"--port"},
        {"stray"},
    };
    for (const QStringList& arguments : cases) {
        // Fresh for each case, so a message left by an earlier one can't make the check for a
        // reason pass.
        ViewerOptions options;
        QString message;
        EXPECT_EQ(Parse(arguments, options, message), OptionsStatus::Error) << arguments.join(' ').toStdString();
        EXPECT_FALSE(message.isEmpty()) << arguments.join(' ').toStdString();
    }
}

TEST(ViewerOptions, HelpNamesTheOptions)
{
    ViewerOptions options;
    QString message;
    // Help has its own status, and its text comes back through the same message string that
    // carries errors.
    ASSERT_EQ(Parse({"--help"}, options, message), OptionsStatus::Help);
    for (const char* option : {"--port", "--script", "--snapshot", "--headless", "--no-publish", "--frame-log"})
        EXPECT_TRUE(message.contains(QLatin1String(option))) << option;
}

} // namespace

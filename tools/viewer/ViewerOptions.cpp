// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewerOptions.h"

#include <QCommandLineParser>

#include <cmath>

namespace {

bool ReadSeconds(const QString& text, double& seconds)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 24 * 3600)
        return false;
    seconds = value;
    return true;
}

} // namespace

OptionsStatus ParseViewerOptions(const QStringList& arguments, ViewerOptions& options, QString& message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A viewer of the Skervalin stream: listens for the host, publishes itself by DNS-SD, shows or saves\n"
        "the pictures and sends input back. Machine-readable event and stats lines go to standard output,\n"
        "log lines to standard error. SIGUSR1 writes a snapshot; SIGINT and SIGTERM end it."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port to listen on; 0 (default) picks a free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on (default: all)."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Service name and greeting text."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption noPublish(QStringLiteral("no-publish"), QStringLiteral("Do not publish the service."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("No window (also the case without a display)."));
    const QCommandLineOption snapshot(QStringLiteral("snapshot"),
                                      QStringLiteral("PNG of the latest picture, written at exit, on SIGUSR1 and on request."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption snapshotInterval(QStringLiteral("snapshot-interval"),
                                              QStringLiteral("Also write the snapshot every SECONDS."),
                                              QStringLiteral("SECONDS"));
    const QCommandLineOption script(QStringLiteral("script"),
                                    QStringLiteral("Scripted input from a file, or - for standard input."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption stats(QStringLiteral("stats"),
                                   QStringLiteral("Print stats lines with a window too (always when headless)."));
    const QCommandLineOption statsInterval(QStringLiteral("stats-interval"),
                                           QStringLiteral("Seconds between stats lines (default 1)."),
                                           QStringLiteral("SECONDS"));
    const QCommandLineOption frameLog(QStringLiteral("frame-log"),
                                      QStringLiteral("One line per frame to a file, or - for standard output."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption frameBands(QStringLiteral("frame-bands"),
                                        QStringLiteral("Each --frame-log line also gives the mean colour of eight "
                                                       "bands of rows, top to bottom."));
    const QCommandLineOption frames(QStringLiteral("frames"), QStringLiteral("Exit after N decoded frames."),
                                    QStringLiteral("N"));
    const QCommandLineOption duration(QStringLiteral("duration"), QStringLiteral("Exit after SECONDS."),
                                      QStringLiteral("SECONDS"));
    parser.addOptions({help, port, listen, name, noPublish, headless, snapshot, snapshotInterval, script, stats,
                       statsInterval, frameLog, frameBands, frames, duration});

    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return OptionsStatus::Error;
    }
    if (parser.isSet(help)) {
        // Without an application object Qt cannot know the program's name.
        message = parser.helpText().replace(QLatin1String("<executable_name>"), QLatin1String("skervalin-viewer"));
        return OptionsStatus::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return OptionsStatus::Error;
    }

    bool ok = false;
    const uint value = parser.value(port).toUInt(&ok);
    if (!ok || value > 65535) {
        message = QStringLiteral("--port needs a number from 0 to 65535");
        return OptionsStatus::Error;
    }
    options.port = static_cast<quint16>(value);
    if (parser.isSet(listen) && !options.listenAddress.setAddress(parser.value(listen))) {
        message = QStringLiteral("--listen needs a numeric address");
        return OptionsStatus::Error;
    }
    options.name = parser.value(name);
    options.publish = !parser.isSet(noPublish);
    options.headless = parser.isSet(headless);
    options.snapshotPath = parser.value(snapshot);
    options.scriptPath = parser.value(script);
    options.stats = parser.isSet(stats);
    options.frameLogPath = parser.value(frameLog);
    options.frameBands = parser.isSet(frameBands);

    const struct {
        const QCommandLineOption& option;
        double& seconds;
    } times[] = {{snapshotInterval, options.snapshotInterval}, {statsInterval, options.statsInterval},
                 {duration, options.duration}};
    for (const auto& time : times) {
        if (parser.isSet(time.option) && !ReadSeconds(parser.value(time.option), time.seconds)) {
            message = QStringLiteral("--%1 needs a number of seconds").arg(time.option.names().first());
            return OptionsStatus::Error;
        }
    }
    if (options.statsInterval <= 0) {
        message = QStringLiteral("--stats-interval must be above 0");
        return OptionsStatus::Error;
    }
    if (options.snapshotInterval > 0 && options.snapshotPath.isEmpty()) {
        message = QStringLiteral("--snapshot-interval needs --snapshot");
        return OptionsStatus::Error;
    }
    if (options.frameBands && options.frameLogPath.isEmpty()) {
        message = QStringLiteral("--frame-bands needs --frame-log");
        return OptionsStatus::Error;
    }
    if (parser.isSet(frames)) {
        options.exitAfterFrames = parser.value(frames).toULongLong(&ok);
        if (!ok || options.exitAfterFrames == 0) {
            message = QStringLiteral("--frames needs a positive number");
            return OptionsStatus::Error;
        }
    }
    return OptionsStatus::Run;
}

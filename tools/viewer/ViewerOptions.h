// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's command line.
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <cstdint>

struct ViewerOptions {
    quint16 port = 0;                       // 0: any free port, printed once listening
    QHostAddress listenAddress = QHostAddress::Any;
    QString name;                           // service name and greeting; empty: a default
    bool publish = true;
    bool headless = false;
    QString snapshotPath;                   // empty: none
    double snapshotInterval = 0;            // seconds; 0: only on request and at exit
    QString scriptPath;                     // "-": standard input
    bool stats = false;                     // print stats with a window too
    double statsInterval = 1;
    QString frameLogPath;                   // "-": standard output
    bool frameBands = false;                // each frame-log line also gives the picture's band colours
    uint64_t exitAfterFrames = 0;           // 0: never
    double duration = 0;                    // seconds; 0: run until stopped
};

enum class OptionsStatus { Run, Help, Error };

// `arguments` includes the program name first. On Help, `message` is the help
// text; on Error, the reason.
OptionsStatus ParseViewerOptions(const QStringList& arguments, ViewerOptions& options, QString& message);

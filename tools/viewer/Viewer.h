// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer as a peer of the protocol: listens, publishes itself, greets the
// host that connects, decodes its frames, keeps statistics, writes snapshots
// and sends input (from the window or a script) back.
//
// Event lines on standard output, one per event, fields as key=value, texts
// quoted:
//   listening address=0.0.0.0 port=40404
//   published name="Skervalin Viewer 123" type=_cn_Zerim_Display._tcp. port=40404
//   publish-failed reason="..."
//   connected peer=127.0.0.1:51000
//   disconnected peer=127.0.0.1:51000 reason=closed|replaced
//   hello text="host name"                      (the host's tag 100)
//   buffer-size value=0 text="host name"        (the host's tag 1000 + value)
//   frame-size width=1920 height=1080           (first frame and every change)
//   stats ...                                   (ViewerStats.h)
//   snapshot path="..." width=1920 height=1080 frames=60 stamp=1234|-
//   snapshot-failed path="..." reason="..."
//   mark TEXT | script-timeout line=N | script-done
// A snapshot's stamp is the frame number the saved picture carries.
//
// With --frame-log, one line per frame data message (101) that passed its
// checks, to the file or to standard output:
//   frame seq=1 status=ok|error|skipped size=1920x1080 key=1 bytes=52311
//         stamp=1234|- recv=5123.456789 decode_ms=4.210 [bands=RRGGBB,...]
// recv is the CLOCK_MONOTONIC time in seconds at which the message arrived,
// the clock the display system's frame times can be read on; stamp is the
// frame number the decoded picture carries. With --frame-bands, bands are
// the mean colours of the picture's eight bands of rows, top to bottom, as a
// frame decoded whole shows them ("-" otherwise): enough to tell a still
// screen's colour, or a frame read at the wrong row length, frame by frame.
#pragma once

#include "FrameReceiver.h"
#include "ScriptRunner.h"
#include "ViewerLink.h"
#include "ViewerOptions.h"
#include "ViewerStats.h"

#include "Foundation/NSNetServices.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class LineReader;

class Viewer : public QObject, private ViewerLinkDelegate, private NSNetServiceDelegate, private ScriptHost {
    Q_OBJECT

public:
    explicit Viewer(ViewerOptions options);
    ~Viewer() override;

    // Where event lines go; standard output unless replaced before start().
    std::function<void(const std::string&)> events;

    // Reads the script, listens and publishes. False with the reason.
    bool start(QString& error);
    // Before the process ends: a last stats line and the exit snapshot.
    void finish();

    quint16 port() const { return m_link.port(); }
    const QString& name() const { return m_name; }
    bool isConnected() const { return m_link.isConnected(); }
    const QString& peer() const { return m_link.peer(); }
    const QImage& picture() const { return m_receiver.picture(); }
    const ViewerStats& stats() const { return m_stats; }

    // To the connected host; logged and dropped without one.
    void send(const OutgoingMessage& message);
    // An empty path means the --snapshot path. Prints the snapshot event.
    bool writeSnapshot(const QString& path = QString());
    bool hasSnapshotPath() const { return !m_options.snapshotPath.isEmpty(); }

signals:
    void pictureChanged();
    void connectionChanged();
    void statsLine(const QString& line);
    // The viewer is done (script quit, --frames, --duration, a signal).
    void quitRequested(int exitCode);

private:
    bool loadScript(QString& error);
    void publish();
    void emitEvent(const std::string& line);
    void printStats();
    void frameArrived(const FrameReceiver::Outcome& outcome, double received);
    void logRejected(const char* what, FrameError error);

    void linkConnected(const QString& peer) override;
    void linkDisconnected(const QString& peer, bool replaced) override;
    void linkReceived(int32_t tag, const std::optional<QByteArray>& payload) override;

    void netServiceDidPublish(NSNetService* service) override;
    void netServiceDidNotPublish(NSNetService*, const NSNetServiceError& error) override;

    void scriptSend(const OutgoingMessage& message) override { send(message); }
    uint64_t scriptFramesDecoded() const override { return m_stats.frames; }
    void scriptSnapshot(const QString& path) override { writeSnapshot(path); }
    void scriptStall(double seconds) override { m_link.stall(seconds); }
    void scriptMark(const QString& text) override;
    void scriptTimedOut(int line) override;
    void scriptFinished() override;
    void scriptQuit() override { emit quitRequested(0); }

    ViewerOptions m_options;
    QString m_name;
    ViewerLink m_link;
    FrameReceiver m_receiver;
    ViewerStats m_stats;
    ScriptRunner m_script;
    std::unique_ptr<LineReader> m_scriptInput;
    std::shared_ptr<NSNetService> m_service;
    QElapsedTimer m_clock;
    QTimer m_statsTimer;
    QTimer m_snapshotTimer;
    QTimer m_durationTimer;
    FILE* m_frameLog = nullptr;
    bool m_ownsFrameLog = false;
    uint64_t m_sequence = 0;     // 101 frames seen, decoded or not
    int m_frameWidth = 0;        // of the last frame announced
    int m_frameHeight = 0;
    std::optional<uint32_t> m_pictureStamp;  // the frame number the picture shows
    uint64_t m_complaints = 0;   // rejected and ignored messages logged so far
    bool m_printStats = false;
    bool m_finished = false;
};

// A text field of an event line: quoted, with \" \\ and \xNN escapes.
std::string QuoteField(const QString& text);

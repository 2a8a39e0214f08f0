// SPDX-License-Identifier: GPL-3.0-or-later
// Runs scripted commands one after the other on the event loop, waiting
// where a command says so. Commands may keep arriving while it runs (a
// script read from standard input).
#pragma once

#include "ViewerMessages.h"
#include "ViewerScript.h"

#include <QObject>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdint>
#include <deque>

// What a script acts on; the viewer implements it.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual void scriptSend(const OutgoingMessage& message) = 0;
    virtual uint64_t scriptFramesDecoded() const = 0;
    virtual void scriptSnapshot(const QString& path) = 0;
    virtual void scriptStall(double seconds) = 0;
    virtual void scriptMark(const QString& text) = 0;
    // A wait-frames that ran out of time, by its line number.
    virtual void scriptTimedOut(int line) = 0;
    // All commands done and no more to come.
    virtual void scriptFinished() = 0;
    virtual void scriptQuit() = 0;
};

class ScriptRunner : public QObject {
    Q_OBJECT

public:
    explicit ScriptRunner(ScriptHost& host);

    void add(int line, const ScriptCommand& command);
    // No command follows the ones added.
    void endOfInput();
    // Commands run from now on; before, they only queue.
    void start();
    // The viewer decoded a frame: a wait-frames may be over.
    void framesDecoded();

    bool running() const { return m_started; }

private:
    void runNext();
    void startWait(double seconds);
    void finishWait();

    struct Entry {
        int line;
        ScriptCommand command;
    };

    ScriptHost& m_host;
    std::deque<Entry> m_queue;
    QTimer m_wait;
    QDeadlineTimer m_waitEnds;  // when the sleep or wait-frames ends at the latest
    bool m_started = false;
    bool m_ended = false;
    bool m_waiting = false;
    bool m_finishedReported = false;
    bool m_quit = false;  // after a quit nothing more runs
    bool m_inRunNext = false;
    int m_waitLine = 0;
    uint64_t m_waitForFrames = 0;  // the decoded count a wait-frames waits for; 0: none
};

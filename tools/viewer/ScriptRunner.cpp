// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptRunner.h"

#include <algorithm>
#include <cmath>

ScriptRunner::ScriptRunner(ScriptHost& host) : m_host(host)
{
    m_wait.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; a sleep never ends before its
    // time, and a precise timer that still fires a little early waits out the rest.
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        if (!m_waitEnds.hasExpired()) {
            m_wait.start(std::max<qint64>(1, m_waitEnds.remainingTime()));
            return;
        }
        if (m_waitForFrames != 0)
            m_host.scriptTimedOut(m_waitLine);
        finishWait();
    });
}

void ScriptRunner::add(int line, const ScriptCommand& command)
{
    if (m_quit)
        return;
    m_queue.push_back({line, command});
    runNext();
}

void ScriptRunner::endOfInput()
{
    m_ended = true;
    runNext();
}

void ScriptRunner::start()
{
    if (m_started)
        return;
    m_started = true;
    runNext();
}

void ScriptRunner::framesDecoded()
{
    if (m_waitForFrames != 0 && m_host.scriptFramesDecoded() >= m_waitForFrames) {
        m_wait.stop();
        finishWait();
    }
}

void ScriptRunner::startWait(double seconds)
{
    const qint64 ms = std::llround(seconds * 1000);
    m_waitEnds.setRemainingTime(ms, Qt::PreciseTimer);
    m_wait.start(static_cast<int>(ms));
}

void ScriptRunner::finishWait()
{
    m_waiting = false;
    m_waitForFrames = 0;
    runNext();
}

void ScriptRunner::runNext()
{
    // A command may call back into the runner (a send that decodes nothing,
    // a quit that ends the loop); the outer call carries on.
    if (m_inRunNext)
        return;
    m_inRunNext = true;
    while (m_started && !m_waiting && !m_queue.empty()) {
        const Entry entry = m_queue.front();
        m_queue.pop_front();
        const ScriptCommand& c = entry.command;
        using Kind = ScriptCommand::Kind;
        switch (c.kind) {
        case Kind::Send:
            m_host.scriptSend({c.tag, c.payload});
            break;
        case Kind::Sleep:
            m_waiting = true;
            startWait(c.seconds);
            break;
        case Kind::WaitFrames:
            m_waiting = true;
            m_waitLine = entry.line;
            m_waitForFrames = m_host.scriptFramesDecoded() + static_cast<uint64_t>(c.frames);
            startWait(c.seconds);
            break;
        case Kind::Snapshot:
            m_host.scriptSnapshot(c.text);
            break;
        case Kind::Stall:
            m_host.scriptStall(c.seconds);
            break;
        case Kind::Mark:
            m_host.scriptMark(c.text);
            break;
        case Kind::Quit:
            m_queue.clear();
            m_quit = true;
            m_inRunNext = false;
            m_host.scriptQuit();
            return;
        }
    }
    if (m_started && !m_waiting && m_queue.empty() && m_ended && !m_quit && !m_finishedReported) {
        m_finishedReported = true;
        m_host.scriptFinished();
    }
    m_inRunNext = false;
}

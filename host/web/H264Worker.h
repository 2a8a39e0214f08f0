// SPDX-License-Identifier: GPL-3.0-or-later
// The browsers' H.264 encode on a thread of its own, so that the frame loop
// (and the native viewers it serves) never waits for it. The loop hands over
// a copy of each picture; while the encoder is busy a newer picture takes
// the older one's place, so the browsers may miss a picture, never the last.
// Units come back on the thread that owns `context`, through `done`.
#pragma once

#include "CursorPicture.h"
#include "H264Encoder.h"

#include <QByteArray>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class H264Worker {
public:
    struct Result {
        H264Encoder::Unit unit;
        uint32_t sequence;
        int width;
        int height;
    };
    using Done = std::function<void(const Result&)>;

    // `done` runs on `context`'s thread, never after `context` is gone.
    H264Worker(QObject* context, Done done);
    ~H264Worker();
    H264Worker(const H264Worker&) = delete;
    H264Worker& operator=(const H264Worker&) = delete;

    // Main thread: a picture to encode, numbered `sequence`, with `pointer`
    // drawn into the copy.
    void submit(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer, bool key,
                uint32_t sequence);
    // Main thread: frees the encoder once its current picture is done.
    void close();

private:
    struct Job {
        enum Kind { None, Picture, Close } kind = None;
        std::vector<uint8_t> pixels;
        int width = 0;
        int height = 0;
        int stride = 0;
        bool key = false;
        uint32_t sequence = 0;
    };
    void run();

    QObject* m_context;
    Done m_done;
    std::mutex m_lock;
    std::condition_variable m_wake;
    Job m_waiting;  // at most one job waits; a newer one replaces it
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts once the rest is ready
};

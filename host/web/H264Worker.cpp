// SPDX-License-Identifier: GPL-3.0-or-later
#include "H264Worker.h"

#include <QMetaObject>
#include <QPointer>

#include <cstring>

// Runs one H264Encoder on its own thread, fed through a single waiting job that m_lock guards.
// submit and close fill that job and wake run, which swaps it out and works on it with the lock
// released, so a caller waits for a swap at most, not for an encode. Finished units return as
// queued calls on the context's thread. The destructor wakes the thread and joins it: a picture
// being encoded is finished first, a waiting one is dropped.
H264Worker::H264Worker(QObject* context, Done done)
    : m_context(context), m_done(std::move(done)), m_thread([this] { run(); })
{
}

H264Worker::~H264Worker()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void H264Worker::submit(const uint8_t* pixels, int width, int height, int stride, const CursorPicture& pointer,
                        bool key, uint32_t sequence)
{
    {
        std::lock_guard guard(m_lock);
        // A key frame asked for still comes when a newer picture replaces it.
        key = key || (m_waiting.kind == Job::Picture && m_waiting.key);
        m_waiting.kind = Job::Picture;
        m_waiting.pixels.resize(size_t(stride) * size_t(height));
        std::memcpy(m_waiting.pixels.data(), pixels, m_waiting.pixels.size());
        DrawCursor(pointer, m_waiting.pixels.data(), width, height, stride);
        m_waiting.width = width;
        m_waiting.height = height;
        m_waiting.stride = stride;
        m_waiting.key = key;
        m_waiting.sequence = sequence;
    }
    m_wake.notify_one();
}

void H264Worker::close()
{
    {
        std::lock_guard guard(m_lock);
        // Takes the place of a waiting picture, which is then not encoded.
        m_waiting.kind = Job::Close;
    }
    m_wake.notify_one();
}

void H264Worker::run()
{
    H264Encoder encoder;
    Job job;
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            // The condition also covers wake-ups without cause and a job handed over before the
            // wait began.
            m_wake.wait(guard, [&] { return m_stopping || m_waiting.kind != Job::None; });
            if (m_stopping) return;
            // Swapped, not copied: the buffers go back and forth.
            std::swap(job, m_waiting);
            // The swap put the previous job here; left as it was, it would run again.
            m_waiting.kind = Job::None;
        }
        Result result {{}, job.sequence, job.width, job.height};
        bool encoded = false;
        switch (job.kind) {
        case Job::Picture:
            encoded = encoder.encode(job.pixels.data(), job.stride, job.width, job.height, job.key, result.unit);
            break;
        case Job::Close:
            encoder.close();
            break;
        case Job::None:
            break;
        }
        if (!encoded) continue;
        QMetaObject::invokeMethod(m_context, [done = m_done, result] { done(result); }, Qt::QueuedConnection);
    }
}

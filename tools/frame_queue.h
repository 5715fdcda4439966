// A bounded queue of frame buffers between two stages of the tool, each on its own thread: the
// producer takes a free buffer, fills it and hands it on; the consumer takes it, uses it and
// gives it back. A few buffers make the whole queue, so a stage that runs ahead waits for the
// other, and nothing is allocated while frames flow. Close ends the stream after what was
// handed on; Abort ends it at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct QueuedFrame {
    std::vector<uint8_t> Data;
    int64_t Bytes = 0;   // of Data in use, or -1 for a frame that could not be read
    uint32_t Index = 0;  // in the stream
};

class FrameQueue {
public:
    // `count` buffers of `bytes` each (allocated here; throws std::bad_alloc).
    FrameQueue(size_t count, size_t bytes) : m_frames(count) {
        for (QueuedFrame& frame : m_frames) {
            frame.Data.resize(bytes);
            m_free.push_back(&frame);
        }
    }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Producer: a free buffer, waiting while every buffer is in use; null once closed or aborted.
    QueuedFrame* AcquireFree() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || !m_free.empty(); });
        if (m_closed)
            return nullptr;
        QueuedFrame* frame = m_free.front();
        m_free.pop_front();
        return frame;
    }
    void PushFilled(QueuedFrame* frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filled.push_back(frame);
        m_changed.notify_all();
    }
    // Consumer: the next filled buffer, waiting for one; null once the stream is closed and
    // drained, or aborted.
    QueuedFrame* PopFilled() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_aborted || m_closed || !m_filled.empty(); });
        if (m_aborted || m_filled.empty())
            return nullptr;
        QueuedFrame* frame = m_filled.front();
        m_filled.pop_front();
        ++m_busy;
        return frame;
    }
    void Release(QueuedFrame* frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(frame);
        --m_busy;
        m_changed.notify_all();
    }
    // Waits until the consumer has given back everything handed on (or the queue is aborted).
    void WaitDrained() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_aborted || (m_filled.empty() && m_busy == 0); });
    }
    // No more frames: the producer stops, the consumer takes what is queued, then stops.
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // Both stop at once; what is queued is dropped.
    void Abort() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = m_aborted = true;
        m_changed.notify_all();
    }

private:
    std::vector<QueuedFrame> m_frames;
    std::deque<QueuedFrame*> m_free, m_filled;
    int m_busy = 0;
    bool m_closed = false, m_aborted = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

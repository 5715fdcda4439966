// A bounded queue of frames between two stages of the tool, each on its own thread: the
// producer takes a free slot, puts a frame in it and hands it on; the consumer takes it, uses
// it and gives the slot back. A frame is a media sample of the graph's allocator, held by the
// queue's reference: a frame is read straight into its sample, and written straight from it,
// with no copy between. A few slots make the whole queue, so a stage that runs ahead waits for
// the other. Close ends the stream after what was handed on; Abort ends it at once (what was
// queued is released with the queue).
// The lock and the condition are the system's slim ones: under Wine they wait and wake in the
// process (on the kernel's futexes), where the C++ library's mutex and condition variable go
// through kernel objects, a round trip to Wine's server for every signal and wait, several for
// each frame.
#pragma once

#include <windows.h>

#include <strmif.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "com_ptr.h"

struct QueuedFrame {
    ComPtr<IMediaSample> Sample;
    int64_t Bytes = 0;   // of the sample in use, or -1 for a frame that could not be read
    uint32_t Index = 0;  // in the stream
};

class FrameQueue {
public:
    // `count` slots (throws std::bad_alloc).
    explicit FrameQueue(size_t count) : m_frames(count) {
        for (QueuedFrame& frame : m_frames)
            m_free.push_back(&frame);
    }
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Producer: a free slot, waiting while every slot is in use; null once closed or aborted.
    QueuedFrame* AcquireFree() {
        Lock lock(this);
        while (!(m_closed || !m_free.empty()))
            lock.Wait();
        if (m_closed)
            return nullptr;
        QueuedFrame* frame = m_free.front();
        m_free.pop_front();
        return frame;
    }
    void PushFilled(QueuedFrame* frame) {
        Lock lock(this);
        m_filled.push_back(frame);
        WakeAllConditionVariable(&m_changed);
    }
    // Consumer: the next filled slot, waiting for one; null once the stream is closed and
    // drained, or aborted.
    QueuedFrame* PopFilled() {
        Lock lock(this);
        while (!(m_aborted || m_closed || !m_filled.empty()))
            lock.Wait();
        if (m_aborted || m_filled.empty())
            return nullptr;
        QueuedFrame* frame = m_filled.front();
        m_filled.pop_front();
        ++m_busy;
        return frame;
    }
    // Gives the slot back, and the queue's reference on its sample with it.
    void Release(QueuedFrame* frame) {
        frame->Sample.Reset();
        Lock lock(this);
        m_free.push_back(frame);
        --m_busy;
        WakeAllConditionVariable(&m_changed);
    }
    // Waits until the consumer has given back everything handed on (or the queue is aborted).
    void WaitDrained() {
        Lock lock(this);
        while (!(m_aborted || (m_filled.empty() && m_busy == 0)))
            lock.Wait();
    }
    // No more frames: the producer stops, the consumer takes what is queued, then stops.
    void Close() {
        Lock lock(this);
        m_closed = true;
        WakeAllConditionVariable(&m_changed);
    }
    // Both stop at once; what is queued is dropped.
    void Abort() {
        Lock lock(this);
        m_closed = m_aborted = true;
        WakeAllConditionVariable(&m_changed);
    }

private:
    // The queue's lock, held for a scope; Wait releases it until the queue changes.
    class Lock {
    public:
        explicit Lock(FrameQueue* queue) : m_queue(queue) { AcquireSRWLockExclusive(&queue->m_lock); }
        ~Lock() { ReleaseSRWLockExclusive(&m_queue->m_lock); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        void Wait() { SleepConditionVariableSRW(&m_queue->m_changed, &m_queue->m_lock, INFINITE, 0); }

    private:
        FrameQueue* m_queue;
    };

    std::vector<QueuedFrame> m_frames;
    std::deque<QueuedFrame*> m_free, m_filled;
    int m_busy = 0;
    bool m_closed = false, m_aborted = false;
    SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
};

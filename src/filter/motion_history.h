// The frames that the motion-adaptive mode remembers: the frame before the one being made
// and a slot for the one being made, as copies owned by one run of streaming. Only the
// streaming thread reads and writes the frames; any thread may say that the stream's
// continuity has ended (a flush, a new segment), and the next frame then starts afresh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class MotionHistory {
public:
    MotionHistory() = default;
    ~MotionHistory() { Release(); }
    MotionHistory(const MotionHistory&) = delete;
    MotionHistory& operator=(const MotionHistory&) = delete;

    // Two frames of `frameBytes` each, and no frame remembered; false (and nothing held) when
    // the memory cannot be had. The streaming thread, at the start of a run or a new size.
    bool Allocate(size_t frameBytes);
    void Release();
    bool Allocated() const { return m_pCurrent != nullptr; }
    size_t FrameBytes() const { return m_cbFrame; }

    // Any thread: the frames before this point belong to another stretch of the stream.
    void Invalidate() { m_nInvalidations.fetch_add(1); }
    // The streaming thread: forget the remembered frame now.
    void Drop() { m_bHasPrevious = false; }

    // The breaks said so far. A frame belongs to the stretch of the stream in which its sample
    // arrived: its count then, handed to BeginFrame, keeps a frame whose sample came before a
    // break said on another thread out of the history, even when the break came before the
    // frame was begun.
    uint32_t Breaks() const { return m_nInvalidations.load(); }

    // The streaming thread, per frame: BeginFrame gives the slot that the frame is copied or
    // converted into (and drops the remembered frame if the stream's continuity ended since
    // it was stored); Previous is then the frame before it, or null; EndFrame makes the slot
    // the remembered frame. A frame that is given up between the two leaves no trace.
    // Without a count, the frame's stretch is the one of the moment it begins.
    uint8_t* BeginFrame(uint32_t breaksAtArrival);
    uint8_t* BeginFrame() { return BeginFrame(Breaks()); }
    const uint8_t* Previous() const { return m_bHasPrevious ? m_pPrevious : nullptr; }
    const uint8_t* Current() const { return m_pCurrent; }
    void EndFrame();

private:
    uint8_t* m_pPrevious = nullptr;
    uint8_t* m_pCurrent = nullptr;
    size_t m_cbFrame = 0;
    bool m_bHasPrevious = false;
    uint32_t m_nPreviousEpoch = 0;  // invalidations counted when the remembered frame came in
    uint32_t m_nFrameEpoch = 0;     // invalidations counted when the frame in the slot began
    std::atomic<uint32_t> m_nInvalidations{0};
};

// The frames that the motion-adaptive mode remembers: the frame before the one being made
// and a slot for the one being made, as copies owned by one run of streaming, each marked
// with the continuity epoch its sample arrived in. Only the streaming thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>

class MotionHistory {
public:
    MotionHistory() = default;
    ~MotionHistory() { Release(); }
    MotionHistory(const MotionHistory&) = delete;
    MotionHistory& operator=(const MotionHistory&) = delete;

    // Two frames of `frameBytes` each, and no frame remembered; false (and nothing held) when
    // the memory cannot be had. At the start of a run or a new size.
    bool Allocate(size_t frameBytes);
    void Release();
    bool Allocated() const { return m_pCurrent != nullptr; }
    size_t FrameBytes() const { return m_cbFrame; }

    // Forget the remembered frame now.
    void Drop() { m_bHasPrevious = false; }

    // Per frame: BeginFrame gives the slot that the frame of a sample that arrived in `epoch`
    // is copied or converted into, and forgets the remembered frame where that came in
    // another epoch (the stream's continuity ended between the two); Previous is then the
    // frame before it, or null; EndFrame makes the slot the remembered frame. A frame that is
    // given up between the two leaves no trace.
    uint8_t* BeginFrame(int32_t epoch);
    const uint8_t* Previous() const { return m_bHasPrevious ? m_pPrevious : nullptr; }
    const uint8_t* Current() const { return m_pCurrent; }
    void EndFrame();

private:
    uint8_t* m_pPrevious = nullptr;
    uint8_t* m_pCurrent = nullptr;
    size_t m_cbFrame = 0;
    bool m_bHasPrevious = false;
    int32_t m_nPreviousEpoch = 0;  // the epoch the remembered frame's sample arrived in
    int32_t m_nFrameEpoch = 0;     // the same of the frame in the slot
};

// The frames that the motion-adaptive mode remembers, as copies owned by one run of
// streaming: the held frame (the one that waits for the frame after it before it is made),
// the frame before it, and a slot for the frame arriving, each marked with the continuity
// epoch its sample arrived in. Only the streaming thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>

class MotionHistory {
public:
    MotionHistory() = default;
    ~MotionHistory() { Release(); }
    MotionHistory(const MotionHistory&) = delete;
    MotionHistory& operator=(const MotionHistory&) = delete;

    // Three frames of `frameBytes` each, and no frame held; false (and nothing held) when the
    // memory cannot be had. At the start of a run or a new size.
    bool Allocate(size_t frameBytes);
    void Release();
    bool Allocated() const { return m_pSlot != nullptr; }
    size_t FrameBytes() const { return m_cbFrame; }

    // Forget the held frame and the one before it: the next frame starts afresh.
    void Drop();

    // Per arriving frame: BeginFrame gives the slot that the frame of a sample that arrived
    // in `epoch` is copied or converted into, and forgets the held frame and the one before it
    // where they came in another epoch (the stream's continuity ended between them). While
    // the slot is filled, the held frame is made with Previous, Held and Next (the slot);
    // EndFrame then makes the slot the held frame and the held one the frame before it.
    // A frame that is given up between the two leaves no trace.
    uint8_t* BeginFrame(int32_t epoch);
    void EndFrame();

    bool HoldsFrame() const { return m_bHeld; }
    int32_t HeldEpoch() const { return m_nHeldEpoch; }
    // The frames around the held one: null where the history has none.
    const uint8_t* Previous() const { return m_bHeld && m_bHasPrevious ? m_pPrevious : nullptr; }
    const uint8_t* Held() const { return m_bHeld ? m_pHeld : nullptr; }
    const uint8_t* Next() const { return m_bHeld && m_bSlotBegun ? m_pSlot : nullptr; }

private:
    uint8_t* m_pPrevious = nullptr;
    uint8_t* m_pHeld = nullptr;
    uint8_t* m_pSlot = nullptr;
    size_t m_cbFrame = 0;
    bool m_bHasPrevious = false;
    bool m_bHeld = false;
    bool m_bSlotBegun = false;     // a frame is in the slot and belongs to the held frame's epoch
    int32_t m_nHeldEpoch = 0;      // the epoch of the held frame's sample
    int32_t m_nSlotEpoch = 0;      // the same of the frame in the slot
};

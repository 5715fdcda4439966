// The motion-adaptive mode's remembered frames.
#include "filter/motion_history.h"

#include <cstring>
#include <new>

bool MotionHistory::Allocate(size_t frameBytes) {
    Release();
    if (frameBytes == 0)
        return false;
    m_pPrevious = new (std::nothrow) uint8_t[frameBytes];
    m_pHeld = new (std::nothrow) uint8_t[frameBytes];
    m_pSlot = new (std::nothrow) uint8_t[frameBytes];
    // Any of the three may have failed alone; Release frees those that succeeded, as deleting null
    // does nothing.
    if (m_pPrevious == nullptr || m_pHeld == nullptr || m_pSlot == nullptr) {
        Release();
        return false;
    }
    // A conversion that leaves a byte of its WorkFrame alone then leaves the same byte in
    // every run, never what the memory held.
    std::memset(m_pPrevious, 0, frameBytes);
    std::memset(m_pHeld, 0, frameBytes);
    std::memset(m_pSlot, 0, frameBytes);
    m_cbFrame = frameBytes;
    return true;
}

void MotionHistory::Release() {
    delete[] m_pPrevious;
    delete[] m_pHeld;
    delete[] m_pSlot;
    m_pPrevious = m_pHeld = m_pSlot = nullptr;
    m_cbFrame = 0;
    Drop();
}

void MotionHistory::Drop() {
    m_bHasPrevious = false;
    m_bHeld = false;
    m_bSlotBegun = false;
}

uint8_t* MotionHistory::BeginFrame(int32_t epoch) {
    // Drop also clears m_bSlotBegun, so it has to come before the slot is marked as begun.
    if (m_bHeld && epoch != m_nHeldEpoch)
        Drop();
    m_nSlotEpoch = epoch;
    m_bSlotBegun = true;
    return m_pSlot;
}

void MotionHistory::EndFrame() {
    // Without a begun frame, or after a Drop since BeginFrame, rotating would make stale slot
    // bytes the held frame.
    if (!m_bSlotBegun)
        return;
    // Only pointers rotate: with A previous, B held and C in the slot, B becomes previous, C held,
    // and A's buffer the next slot.
    uint8_t* const oldest = m_pPrevious;
    m_pPrevious = m_pHeld;
    // Taken before m_bHeld is set below, so the first frame after a Drop has no previous one.
    m_bHasPrevious = m_bHeld;
    m_pHeld = m_pSlot;
    m_pSlot = oldest;
    m_bHeld = true;
    m_nHeldEpoch = m_nSlotEpoch;
    m_bSlotBegun = false;
}

// The motion-adaptive mode's remembered frames.
#include "filter/motion_history.h"

#include <cstring>
#include <new>
#include <utility>

bool MotionHistory::Allocate(size_t frameBytes) {
    Release();
    if (frameBytes == 0)
        return false;
    m_pPrevious = new (std::nothrow) uint8_t[frameBytes];
    m_pCurrent = new (std::nothrow) uint8_t[frameBytes];
    if (m_pPrevious == nullptr || m_pCurrent == nullptr) {
        Release();
        return false;
    }
    // A conversion that leaves a byte of its WorkFrame alone then leaves the same byte in
    // every run, never what the memory held.
    std::memset(m_pPrevious, 0, frameBytes);
    std::memset(m_pCurrent, 0, frameBytes);
    m_cbFrame = frameBytes;
    return true;
}

void MotionHistory::Release() {
    delete[] m_pPrevious;
    delete[] m_pCurrent;
    m_pPrevious = m_pCurrent = nullptr;
    m_cbFrame = 0;
    m_bHasPrevious = false;
}

uint8_t* MotionHistory::BeginFrame(int32_t epoch) {
    m_nFrameEpoch = epoch;
    if (m_nFrameEpoch != m_nPreviousEpoch)
        m_bHasPrevious = false;
    return m_pCurrent;
}

void MotionHistory::EndFrame() {
    std::swap(m_pPrevious, m_pCurrent);
    m_bHasPrevious = m_pPrevious != nullptr;
    m_nPreviousEpoch = m_nFrameEpoch;
}

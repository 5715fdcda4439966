// What the allocator tests need to see of a CMemAllocator that no interface shows: the threads
// waiting in GetBuffer now, and whether the memory block is held. A friend of the allocator,
// in the test tree only.
#pragma once

#include <streams.h>

struct CMemAllocatorProbe {
    static LONG Waiters(CMemAllocator* allocator) {
        CAutoLock lock(&allocator->m_csAllocator);
        return allocator->m_cWaiters;
    }
    static bool HoldsMemory(CMemAllocator* allocator) {
        CAutoLock lock(&allocator->m_csAllocator);
        return allocator->m_pMemory != nullptr;
    }
};

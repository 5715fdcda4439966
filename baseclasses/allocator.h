// A memory allocator of our own and its samples, for pins that must not depend on the
// platform's allocator (one that is decommitted under a waiting GetBuffer must release it).
#pragma once

#include <windows.h>
#include <dshow.h>

#include "com_ptr.h"
#include "critsec.h"
#include "unknown.h"

class CBaseOutputPin;
class CMemAllocator;

// Choices fixed by whoever creates the allocator, before it is handed to anyone. The defaults
// give a plain allocator; the others let a test build a downstream pin that misbehaves.
struct MemAllocatorOptions {
    bool basicSamplesOnly = false;  // samples answer IMediaSample but not IMediaSample2
    LONG grantDelta = 0;            // added to every requested buffer size (the grant is at least 0)
    LONG grantBufferSize = -1;      // when 0 or more: granted in place of the requested size
    LONG grantBuffers = 0;          // when above 0: granted in place of the requested count
};

// One buffer of a CMemAllocator. While out, the sample holds one reference on its allocator;
// its last Release hands it back (the allocator may go with that reference). The setters are
// not locked: a sample has one user at a time.
class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(CMemAllocator* allocator, BYTE* buffer, LONG size);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    // IUnknown: IMediaSample, and IMediaSample2 unless the allocator offers basic samples only.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMediaSample
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    long STDMETHODCALLTYPE GetSize() override;
    // S_OK; VFW_S_NO_STOP_TIME with stop = start + 1; VFW_E_SAMPLE_TIME_NOT_SET.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    // A null start clears both times; a null stop sets the start alone.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL syncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) override;
    long STDMETHODCALLTYPE GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW past the buffer's size, E_INVALIDARG below 0.
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long length) override;
    // A copy the caller frees with DeleteMediaType; S_FALSE and null when none is carried.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    // Carries a copy of `type`; null carries none.
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET until set; both null clears them.
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

    // IMediaSample2: the first `size` bytes of AM_SAMPLE2_PROPERTIES. The type handed out by
    // GetProperties is the sample's own, valid while the sample carries it; SetProperties
    // copies one and refuses a change of pbBuffer or cbBuffer (E_INVALIDARG).
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;

private:
    friend class CMemAllocator;

    // What GetBuffer hands out: no times, flags or type, stream AM_STREAM_MEDIA, the whole
    // buffer as its actual length.
    void Reset();
    void DropMediaType();

    CMemAllocator* const m_pAllocator;
    BYTE* const m_pBuffer;
    const LONG m_cbBuffer;
    volatile LONG m_cRef = 0;
    DWORD m_dwFlags = 0;  // AM_SAMPLE_* flags; TYPECHANGED exactly while m_pMediaType is set
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    LONG m_lActual = 0;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    bool m_bMediaTimeValid = false;
    LONGLONG m_llMediaStart = 0, m_llMediaStop = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    bool m_bOut = false;            // handed out and not yet back (the allocator's lock)
    CMediaSample* m_pNext = nullptr;  // the allocator's free list
};

// IMemAllocator over one block of memory taken on Commit. SetProperties works only while
// decommitted with every sample back. GetBuffer waits for a free sample; Decommit wakes every
// waiter (VFW_E_NOT_COMMITTED) and frees the memory once the last sample is back. The wake
// event lives as long as the allocator, and a waiter holds a reference on it.
class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(LPCWSTR objectName, LPUNKNOWN outer, HRESULT* phr,
                  const MemAllocatorOptions& options = MemAllocatorOptions());
    ~CMemAllocator() override;

    // A new allocator with one reference (the caller's) in *ppAllocator.
    static HRESULT Create(const MemAllocatorOptions& options, IMemAllocator** ppAllocator);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemAllocator. SetProperties: VFW_E_ALREADY_COMMITTED, VFW_E_BUFFERS_OUTSTANDING,
    // VFW_E_BADALIGN (an alignment that is not a power of two; 0 means 1), E_INVALIDARG (a negative
    // count, size or prefix). Commit: VFW_E_SIZENOTSET without buffers, E_OUTOFMEMORY.
    // GetBuffer: VFW_E_NOT_COMMITTED, VFW_E_TIMEOUT for AM_GBF_NOWAIT when none is free; the
    // time arguments are not used.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override;
    // Called by a sample on its last Release; E_INVALIDARG for a sample that is not ours, not
    // out, or still referenced.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* buffer) override;

    const MemAllocatorOptions& Options() const { return m_options; }

private:
    friend struct CMemAllocatorProbe;  // the tests read the waiters and the memory block

    void UpdateFreeEvent();  // the allocator's lock held
    void FreeMemory();       // the allocator's lock held; every sample back

    const MemAllocatorOptions m_options;
    CCritSec m_csAllocator;
    HANDLE m_hFree;  // manual reset: set when a sample comes free or the allocator is decommitted
                     // while GetBuffer waits; reset by the next GetBuffer that must wait
    bool m_bFreeSet = false;  // the state m_hFree was last given (each change is a system call)
    ALLOCATOR_PROPERTIES m_props = {};
    bool m_bPropertiesSet = false;
    bool m_bCommitted = false;
    BYTE* m_pMemory = nullptr;  // VirtualAlloc block of all buffers
    CMediaSample** m_ppSamples = nullptr;
    LONG m_cSamples = 0;
    CMediaSample* m_pFree = nullptr;
    LONG m_cOut = 0;
    LONG m_cWaiters = 0;  // threads waiting in GetBuffer
};

// For an output pin that brings its own allocator instead of the downstream pin's: a new
// CMemAllocator sized by the pin's DecideBufferSize from the downstream pin's requirements,
// announced to that pin with NotifyAllocator. On failure *ppAllocator is null.
HRESULT DecideOwnAllocator(CBaseOutputPin* pin, IMemInputPin* downstream, IMemAllocator** ppAllocator,
                           const MemAllocatorOptions& options = MemAllocatorOptions());

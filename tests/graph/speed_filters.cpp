/*
 * Provides a push source and a counting sink that add very little work of their own, so that a
 * timed run shows mainly what the graph and the filter between them cost. The source fills its
 * allocator's buffers once, at creation, and its push loop then stamps and delivers them over and
 * over without touching the pixels. The allocator hands samples out from a ring guarded by one
 * lock, and each goes back to the ring's tail when it is released. The sink counts arrivals and
 * signals an event at the end of the stream, so its counts must be reset before each run.
 */
#include "speed_filters.h"

#include <cstddef>

#include "frames.h"

// ---- allocator -------------------------------------------------------------------------

CSpeedAllocator* CSpeedAllocator::Create() {
    // The AddRef gives the caller the one reference it owns; NonDelegatingRelease gives it back.
    HRESULT hr = S_OK;
    auto* allocator = new CSpeedAllocator(&hr);
    allocator->NonDelegatingAddRef();
    return allocator;
}

CSpeedAllocator::CSpeedAllocator(HRESULT* phr) : CMemAllocator(L"Speed allocator", nullptr, phr) {}

CSpeedAllocator::~CSpeedAllocator() {
    FreeBuffers();
}

// The samples go before the memory they point into. SetProperties calls this with the lock held,
// and only when no sample is out.
void CSpeedAllocator::FreeBuffers() {
    for (CMediaSample* sample : m_samples)
        delete sample;
    for (BYTE* buffer : m_buffers)
        VirtualFree(buffer, 0, MEM_RELEASE);
    m_samples.clear();
    m_buffers.clear();
    m_free.clear();
    m_freeHead = m_freeCount = 0;
    m_cbBuffer = 0;
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual)
        return E_POINTER;
    CAutoLock lock(&m_csFree);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0)
        return E_INVALIDARG;
    // Rebuilding deletes the samples, so all of them must be home. A new allocator passes, with 0
    // free of 0.
    if (m_freeCount != m_samples.size())
        return VFW_E_BUFFERS_OUTSTANDING;
    // A repeated request for the same count and size keeps the buffers and their contents. The
    // requested alignment and prefix are not looked at; GetProperties reports 1 and 0.
    if (static_cast<long>(m_samples.size()) != request->cBuffers || m_cbBuffer != request->cbBuffer) {
        FreeBuffers();
        for (long i = 0; i < request->cBuffers; ++i) {
            auto* buffer = static_cast<BYTE*>(
                VirtualAlloc(nullptr, static_cast<SIZE_T>(request->cbBuffer), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!buffer) {
                // A partial set is dropped whole, so a later Commit finds no samples and answers
                // VFW_E_SIZENOTSET.
                FreeBuffers();
                return E_OUTOFMEMORY;
            }
            m_buffers.push_back(buffer);
            m_samples.push_back(new CMediaSample(this, buffer, request->cbBuffer));
        }
        m_cbBuffer = request->cbBuffer;
        // The ring has one slot per sample and starts full, in buffer order.
        m_free = m_samples;
        m_freeHead = 0;
        m_freeCount = m_samples.size();
    }
    return GetProperties(actual);
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props)
        return E_POINTER;
    props->cBuffers = static_cast<long>(m_samples.size());
    props->cbBuffer = m_cbBuffer;
    props->cbAlign = 1;
    props->cbPrefix = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::Commit() {
    CAutoLock lock(&m_csFree);
    if (m_samples.empty())
        return VFW_E_SIZENOTSET;
    m_bCommitted = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::Decommit() {
    CAutoLock lock(&m_csFree);
    // Only the flag changes: samples still out can come back later, and a caller waiting in
    // GetBuffer sees the flag on its next pass and leaves with VFW_E_NOT_COMMITTED.
    m_bCommitted = FALSE;
    return S_OK;
}

// What a fresh buffer has: no times, flags or type, the whole buffer as its actual length,
// stream AM_STREAM_MEDIA; one reference, the caller's (it came back with none).
void CSpeedAllocator::Reset(CMediaSample* sample) {
    AM_SAMPLE2_PROPERTIES props = {};
    props.lActual = sample->GetSize();
    props.dwStreamId = AM_STREAM_MEDIA;
    // The size stops short of pMediaType, so the sample's buffer pointer and buffer size stay as
    // they were made.
    sample->SetProperties(static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)),
                          reinterpret_cast<const BYTE*>(&props));
    // Media times are not among the sample properties, so they are cleared separately.
    sample->SetMediaTime(nullptr, nullptr);
    sample->AddRef();
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                                     DWORD flags) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    // The lock is held only inside the inner block; holding it through the Sleep would keep
    // ReleaseBuffer from returning the sample being waited for.
    for (;;) {
        {
            CAutoLock lock(&m_csFree);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (m_freeCount > 0) {
                CMediaSample* free = m_free[m_freeHead];
                m_freeHead = (m_freeHead + 1) % m_free.size();
                --m_freeCount;
                Reset(free);
                *sample = free;
                return S_OK;
            }
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
        }
        Sleep(1);
    }
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    CAutoLock lock(&m_csFree);
    // The slot after the last free one. With 4 slots, head 3 and 2 free, slots 3 and 0 are in use
    // and the sample goes to (3 + 2) % 4 = 1. Each sample must come back once per GetBuffer, or it
    // would overwrite a free entry.
    m_free[(m_freeHead + m_freeCount) % m_free.size()] = static_cast<CMediaSample*>(sample);
    ++m_freeCount;
    return S_OK;
}

// ---- source ----------------------------------------------------------------------------

// Always its own allocator, whatever the downstream pin offers: the frames are in its buffers.
class CSpeedSource::COutputPin : public CSourceBase::COutputPin {
public:
    COutputPin(CSpeedSource* source, HRESULT* phr)
        : CSourceBase::COutputPin(source, L"Speed source pin", phr), m_pSource(source) {}

    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) override {
        *ppAllocator = nullptr;
        IMemAllocator* own = m_pSource->m_pAllocator;
        // TRUE announces the buffers as read-only: they are never refilled, so a write downstream
        // would change the frames of later passes.
        HRESULT hr = pin->NotifyAllocator(own, TRUE);
        if (FAILED(hr))
            return hr;
        // The caller receives a reference of its own, apart from the one the source holds until
        // its destructor.
        own->AddRef();
        *ppAllocator = own;
        return S_OK;
    }

    // The buffers were made at creation, one per distinct frame; nothing to decide.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

private:
    CSpeedSource* m_pSource;
};

CSpeedSource* CSpeedSource::Create(const std::string& format, long width, long height, int frameCount) {
    auto* source = new CSpeedSource(format, width, height, frameCount);
    source->NonDelegatingAddRef();
    return source;
}

CSpeedSource::CSpeedSource(const std::string& format, long width, long height, int frameCount)
    : CSourceBase(L"Speed source"),
      m_frameBytes(::FrameBytes(format, width, height)),
      m_frameCount(frameCount),
      m_frameDuration(333333) {
    m_type = MakeVideoType(format, width, height);
    m_pAllocator = CSpeedAllocator::Create();
    ALLOCATOR_PROPERTIES wanted = {kDistinctFrames, static_cast<long>(m_frameBytes), 1, 0}, actual = {};
    if (SUCCEEDED(m_pAllocator->SetProperties(&wanted, &actual))) {
        // Cheap distinct contents: the routines do not branch on pixel values.
        for (size_t f = 0; f < m_pAllocator->BufferCount(); ++f) {
            BYTE* frame = m_pAllocator->BufferAt(f);
            // Takes bits 24 to 31 of the product: i + f = 1 gives 158, 2 gives 60. Frame f is
            // therefore frame 0 shifted by f bytes.
            for (size_t i = 0; i < m_frameBytes; ++i)
                frame[i] = static_cast<BYTE>((i + f) * 2654435761u >> 24);
        }
    }
    HRESULT hr = S_OK;
    SetOutputPin(new COutputPin(this, &hr));
}

CSpeedSource::~CSpeedSource() {
    // Pushing has to end before the allocator is released, because Push draws its samples from it.
    StopPushing();
    m_pAllocator->NonDelegatingRelease();
}

// One source can serve many runs, so the figures of the previous one are cleared.
void CSpeedSource::BeginRun() {
    m_delivered = 0;
    m_lastResult = S_OK;
    m_seconds = 0;
}

static double SecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Per frame: a buffer from the own allocator, its times and flags, Deliver, Release. The stop
// request is a plain flag read, not a wait: a wait on a kernel object costs a round trip to
// the Wine server, which would be most of what this loop does.
void CSpeedSource::Push() {
    LARGE_INTEGER start, end;
    // The clock covers the loop alone, from before the first buffer request to after the last
    // Release; connecting, starting and the end of stream stay outside.
    QueryPerformanceCounter(&start);
    int delivered = 0;
    HRESULT hr = S_OK;
    for (int i = 0; i < m_frameCount && !StopRequested(); ++i) {
        IMediaSample* sample = nullptr;
        hr = Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            break;
        // In units of 100 ns: frame 2 runs from 666666 to 999999, and each frame starts where the
        // one before it stops.
        REFERENCE_TIME t0 = i * m_frameDuration, t1 = t0 + m_frameDuration;
        sample->SetTime(&t0, &t1);
        sample->SetActualDataLength(static_cast<long>(m_frameBytes));
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(i == 0);
        hr = Output()->Deliver(sample);
        sample->Release();
        // S_FALSE, a downstream refusal of more data, ends the loop just as an error does, and
        // that frame is not counted.
        if (hr != S_OK)
            break;
        ++delivered;
    }
    QueryPerformanceCounter(&end);
    // Stored before the end of stream goes out, so that a thread woken by it reads final figures.
    m_delivered = delivered;
    m_lastResult = hr;
    m_seconds = SecondsBetween(start, end);
    // A run cut short sends no end of stream, so a wait on the sink then lasts until its timeout.
    if (delivered == m_frameCount && !StopRequested())
        Output()->DeliverEndOfStream();
}

// ---- sink ------------------------------------------------------------------------------

class CSpeedSink::CInputPin : public CRendererBase::CInputPin {
public:
    CInputPin(CSpeedSink* sink, HRESULT* phr) : CRendererBase::CInputPin(sink, L"Speed sink pin", phr), m_pSink(sink) {}

    // No copy, no properties read: the state check and a count.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        if (!sample)
            return E_POINTER;
        // Any answer but S_OK goes back uncounted to the deliverer.
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
        InterlockedIncrement(&m_pSink->m_received);
        return S_OK;
    }

private:
    CSpeedSink* m_pSink;
};

CSpeedSink* CSpeedSink::Create(bool ownAllocator) {
    auto* sink = new CSpeedSink(ownAllocator);
    sink->NonDelegatingAddRef();
    return sink;
}

CSpeedSink::CSpeedSink(bool ownAllocator) : CRendererBase(L"Speed sink") {
    HRESULT hr = S_OK;
    SetInputPin(new CInputPin(this, &hr));
    // Manual reset: the event stays set until ResetCounts, so a wait that begins after the stream
    // has ended returns at once.
    m_hEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ownAllocator) {
        CSpeedAllocator* allocator = CSpeedAllocator::Create();
        SetOwnAllocator(allocator);
        // Drops the reference from Create, which relies on SetOwnAllocator having taken its own.
        allocator->NonDelegatingRelease();
    }
}

CSpeedSink::~CSpeedSink() {
    CloseHandle(m_hEnd);
}

void CSpeedSink::EndOfStreamAccepted() {
    // The base class finishes its handling first, so a waiter does not wake in the middle of it.
    CRendererBase::EndOfStreamAccepted();
    SetEvent(m_hEnd);
}

// Call before Run: an event left set by an earlier run would satisfy the next wait immediately.
void CSpeedSink::ResetCounts() {
    InterlockedExchange(&m_received, 0);
    ResetEvent(m_hEnd);
}

bool CSpeedSink::WaitForEndOfStream(DWORD timeoutMs) {
    return WaitForSingleObject(m_hEnd, timeoutMs) == WAIT_OBJECT_0;
}

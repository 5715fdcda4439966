// Lean filters for the graph benchmark, so that it shows what the deinterlace filter adds to a
// graph rather than what test filters cost: a source whose samples were filled once and are
// delivered without a copy, and a sink that counts samples and copies nothing.
#pragma once

#include <streams.h>

#include "renderer_completion.h"

#include <string>
#include <thread>
#include <vector>

class CSpeedAllocator;

// A media sample of a CSpeedAllocator: memory of its own, properties kept in plain fields.
// When its count returns to zero it goes back to its allocator with its properties cleared.
class CSpeedSample : public IMediaSample2 {
public:
    CSpeedSample(CSpeedAllocator* allocator, BYTE* buffer, long size);
    virtual ~CSpeedSample();

    BYTE* Buffer() const { return m_pBuffer; }
    void Reset();  // properties as a fresh buffer has them; count 1

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
    long STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL value) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL value) override;
    long STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long actual) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL value) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;

private:
    void SetFlag(DWORD flag, BOOL value);

    CSpeedAllocator* m_pAllocator;
    volatile LONG m_cRef = 0;
    BYTE* m_pBuffer;
    long m_cbBuffer;
    long m_lActual;
    DWORD m_dwFlags = 0;  // AM_SAMPLE_* flags
    DWORD m_dwTypeSpecificFlags = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    bool m_bMediaTimeValid = false;
    LONGLONG m_llMediaStart = 0, m_llMediaStop = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
};

// An allocator over buffers made once, from whole pages, at SetProperties; they live until the
// allocator goes (a decommit only stops GetBuffer), so bytes written into them once are still
// there in every run. Free buffers are handed out in turn (first released, first out), so a
// source that returns each sample before asking for the next cycles through all of them.
// GetBuffer and ReleaseBuffer take only an uncontended critical section; a GetBuffer that finds
// no free buffer polls until one comes back or the allocator is decommitted.
class CSpeedAllocator : public CUnknown, public IMemAllocator {
public:
    static CSpeedAllocator* Create();  // one reference, the caller's

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Buffers are remade only when the count or the size changes; cbAlign and cbPrefix are
    // granted as 1 and 0 (buffers start on a page).
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

    // The buffers, in the order GetBuffer first hands them out.
    size_t BufferCount() const { return m_samples.size(); }
    BYTE* BufferAt(size_t index) const { return m_samples[index]->Buffer(); }

private:
    CSpeedAllocator();
    ~CSpeedAllocator() override;
    void FreeBuffers();

    CCritSec m_csFree;
    std::vector<CSpeedSample*> m_samples;
    std::vector<CSpeedSample*> m_free;  // a ring of m_samples.size() slots
    size_t m_freeHead = 0, m_freeCount = 0;
    long m_cbBuffer = 0;
    volatile BOOL m_bCommitted = FALSE;
};

// Push source: one output pin offering one video type, an allocator of its own whose buffers
// hold kDistinctFrames frames filled at creation, and a thread that delivers `frameCount`
// samples (times, sync point, discontinuity on the first; nothing copied) and EndOfStream
// each time the filter leaves the stopped state. It times its own delivery loop, from the
// first GetBuffer to the return of the last Deliver.
class CSpeedSource : public CBaseFilter {
public:
    static constexpr int kDistinctFrames = 64;  // more than any cache holds at 720 x 480
    static CSpeedSource* Create(const std::string& format, long width, long height, int frameCount);

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    IPin* OutputPin();  // no reference added

    // The input frames, in the order of delivery: frame i is in buffer i mod kDistinctFrames.
    CSpeedAllocator* Allocator() { return m_pAllocator; }
    size_t FrameBytes() const { return m_frameBytes; }

    // Results of the last run of the thread.
    bool WaitUntilDone(DWORD timeoutMs);
    int Delivered() const { return m_delivered; }
    HRESULT LastResult() const { return m_lastResult; }
    double Seconds() const { return m_seconds; }

private:
    class COutputPin;
    friend class COutputPin;

    CSpeedSource(const std::string& format, long width, long height, int frameCount);
    ~CSpeedSource() override;
    void StartPushing();
    void StopPushing();
    void Push();

    CCritSec m_csFilter;
    CMediaType m_type;
    size_t m_frameBytes;
    int m_frameCount;
    REFERENCE_TIME m_frameDuration;
    COutputPin* m_pPin = nullptr;
    CSpeedAllocator* m_pAllocator = nullptr;  // one reference held

    std::thread m_thread;
    volatile LONG m_stop = 0;
    HANDLE m_hDone = nullptr;
    int m_delivered = 0;
    HRESULT m_lastResult = S_OK;
    double m_seconds = 0;
};

// Renderer: one input pin accepting any video type; Receive checks the streaming state and
// counts, and EndOfStream signals the graph (EC_COMPLETE) and the benchmark. Its allocator is
// either none (VFW_E_NO_ALLOCATOR, as the platform's renderers answer, so the upstream pin
// takes the platform's memory allocator) or a CSpeedAllocator of its own.
class CSpeedSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    static CSpeedSink* Create(bool ownAllocator);  // one reference, the caller's

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE GetMiscFlags() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    IPin* InputPin();  // no reference added

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    void ResetCounts();
    LONG Received() const { return m_received; }
    bool WaitForEndOfStream(DWORD timeoutMs);

private:
    class CInputPin;
    friend class CInputPin;

    explicit CSpeedSink(bool ownAllocator);
    ~CSpeedSink() override;
    void ReceivedEndOfStream();

    CCritSec m_csFilter;
    CInputPin* m_pPin = nullptr;
    CSpeedAllocator* m_pOwnAllocator = nullptr;  // one reference held, or null
    volatile LONG m_received = 0;
    HANDLE m_hEnd = nullptr;
    CRendererCompletion m_completion{this, &m_State};
};

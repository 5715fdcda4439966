// Lean filters for the graph benchmark, so that it shows what the deinterlace filter adds to a
// graph rather than what test filters cost: a source whose samples were filled once and are
// delivered without a copy, and a sink that counts samples and copies nothing.
#pragma once

#include <streams.h>

#include "renderer_base.h"
#include "source_base.h"

#include <string>
#include <vector>

// An allocator over buffers made once, from whole pages, at SetProperties; they live until the
// allocator goes (a decommit only stops GetBuffer), so bytes written into them once are still
// there in every run. Free buffers are handed out in turn (first released, first out), so a
// source that returns each sample before asking for the next cycles through all of them.
// GetBuffer and ReleaseBuffer take only an uncontended critical section; a GetBuffer that finds
// no free buffer polls until one comes back or the allocator is decommitted.
// Why not CMemAllocator itself: it sets or resets an event on every GetBuffer and ReleaseBuffer
// (a call into the Wine server each), frees its memory on Decommit and hands out the buffer
// released last. Measured with it as the source's and the sink's allocator, (a) source -> sink
// went from 0.0001 to 0.13 ms per frame (more than the routines of a YUY2 frame) and (b') own
// from 0.11 to 0.51 ms (YV12), and the source would deliver one buffer from the cache instead
// of cycling through its frames. The samples are CMemAllocator's own (CMediaSample), which is
// why this derives from it; the base's free list and event are not used.
class CSpeedAllocator : public CMemAllocator {
public:
    static CSpeedAllocator* Create();  // one reference, the caller's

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
    BYTE* BufferAt(size_t index) const { return m_buffers[index]; }

private:
    CSpeedAllocator(HRESULT* phr);
    ~CSpeedAllocator() override;
    void FreeBuffers();
    static void Reset(CMediaSample* sample);

    CCritSec m_csFree;
    std::vector<CMediaSample*> m_samples;
    std::vector<BYTE*> m_buffers;       // m_samples[i] is over m_buffers[i]
    std::vector<CMediaSample*> m_free;  // a ring of m_samples.size() slots
    size_t m_freeHead = 0, m_freeCount = 0;
    long m_cbBuffer = 0;
    volatile BOOL m_bCommitted = FALSE;
};

// Push source: one output pin offering one video type, an allocator of its own whose buffers
// hold kDistinctFrames frames filled at creation, and a thread that delivers `frameCount`
// samples (times, sync point, discontinuity on the first; nothing copied) and EndOfStream
// each time the filter leaves the stopped state. It times its own delivery loop, from the
// first GetBuffer to the return of the last Deliver.
class CSpeedSource : public CSourceBase {
public:
    static constexpr int kDistinctFrames = 64;  // more than any cache holds at 720 x 480
    static CSpeedSource* Create(const std::string& format, long width, long height, int frameCount);

    // The input frames, in the order of delivery: frame i is in buffer i mod kDistinctFrames.
    CSpeedAllocator* Allocator() { return m_pAllocator; }
    size_t FrameBytes() const { return m_frameBytes; }

    // Results of the last run of the thread (WaitUntilDone: it has finished).
    int Delivered() const { return m_delivered; }
    HRESULT LastResult() const { return m_lastResult; }
    double Seconds() const { return m_seconds; }

private:
    class COutputPin;
    friend class COutputPin;

    CSpeedSource(const std::string& format, long width, long height, int frameCount);
    ~CSpeedSource() override;
    void BeginRun() override;
    void Push() override;

    size_t m_frameBytes;
    int m_frameCount;
    REFERENCE_TIME m_frameDuration;
    CSpeedAllocator* m_pAllocator = nullptr;  // one reference held

    int m_delivered = 0;
    HRESULT m_lastResult = S_OK;
    double m_seconds = 0;
};

// Renderer: one input pin accepting any video type; Receive checks the streaming state and
// counts, and EndOfStream signals the graph (EC_COMPLETE) and the benchmark. Its allocator is
// either none (VFW_E_NO_ALLOCATOR, as the platform's renderers answer, so the upstream pin
// takes the platform's memory allocator) or a CSpeedAllocator of its own.
class CSpeedSink : public CRendererBase {
public:
    static CSpeedSink* Create(bool ownAllocator);  // one reference, the caller's

    void ResetCounts();
    LONG Received() const { return m_received; }
    bool WaitForEndOfStream(DWORD timeoutMs);

private:
    class CInputPin;
    friend class CInputPin;

    explicit CSpeedSink(bool ownAllocator);
    ~CSpeedSink() override;
    void EndOfStreamAccepted() override;

    volatile LONG m_received = 0;
    HANDLE m_hEnd = nullptr;
};

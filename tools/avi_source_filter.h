// The tool's AVI source filter: one output pin that pushes the frames of an uncompressed AVI
// file (any of the filter's input formats, or whatever else the file holds) downstream as
// they are, stamped with their times, from a thread of its own. The pin answers
// IMediaSeeking with the file's duration and the position of the frames delivered so far.
#pragma once

#include "streams.h"

#include <atomic>

#include "frame_queue.h"

#include "avi_reader.h"

class CAviSourceFilter;

class CAviSourcePin : public CBaseOutputPin, public IMediaSeeking {
public:
    CAviSourcePin(CAviSourceFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CAviSourcePin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // An allocator of the pin's own (CMemAllocator), never the downstream pin's: stopping must
    // not depend on how another module's allocator ends a GetBuffer that waits.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // IMediaSeeking: reference time only; positions can be read, not set.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;

private:
    static DWORD WINAPI ThreadEntry(void* pin);
    void Stream();
    // The frames from `queue` (read ahead on a thread of their own), or read here when null.
    void DeliverFrames(FrameQueue* queue);
    void ReadAhead(FrameQueue* queue);

    // Frames read ahead: enough for the disk's stalls, little memory at any size.
    static constexpr int kReadAhead = 3;
    void StopThread();

    CAviSourceFilter* m_pSource;
    HANDLE m_hThread = nullptr;
    HANDLE m_hGo = nullptr;    // set when the filter runs
    HANDLE m_hQuit = nullptr;  // set when the filter stops
    std::atomic<bool> m_quit{false};  // set with m_hQuit: read for every frame without a system call
    std::atomic<LONG> m_framesDelivered{0};
};

class CAviSourceFilter : public CBaseFilter {
public:
    // Takes an opened reader; the filter reads frames from it while streaming.
    CAviSourceFilter(AviReader* reader, HRESULT* phr);
    ~CAviSourceFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

    AviReader& Reader() { return *m_pReader; }
    // The media type of the file's video stream.
    const CMediaType& StreamType() const { return m_mt; }
    // True when frames are read as "YUV9" and delivered as "YVU9".
    bool ExchangesChroma410() const { return m_bExchangeChroma410; }
    // On (the default), a thread of the filter's own reads the frames a few ahead of their
    // delivery, so that the disk and the graph work at once; off, the pushing thread reads
    // each frame itself. Both deliver the same bytes. Set before the run.
    void SetReadAhead(bool on) { m_bReadAhead = on; }
    bool ReadsAhead() const { return m_bReadAhead; }
    // One frame into `data` as delivered ("YUV9" exchanged into "YVU9"); the bytes, or -1.
    int64_t ReadFrame(uint32_t index, uint8_t* data, uint32_t capacity);

private:
    CCritSec m_csFilter;
    AviReader* m_pReader;
    CMediaType m_mt;
    bool m_bExchangeChroma410 = false;
    bool m_bReadAhead = true;
    CAviSourcePin* m_pPin;
};

// The media type that announces a video stream of this bitmap header and frame duration.
HRESULT BuildVideoType(const AviBitmapHeader& format, uint32_t frameBytes, int64_t frameDuration, CMediaType* type);

/*
 * Feeds the frames of an AviReader into a DirectShow graph as timed samples, from a thread that
 * the output pin owns. The filter's constructor builds the single media type the pin offers;
 * Active starts the thread, which waits until Run opens the gate. Stream then delivers the frames
 * in order, either reading each one itself or taking it from a second thread that reads ahead
 * through a FrameQueue. A stop needs three steps in order: raise the quit flag and event, decommit
 * the allocator, then join the thread. The seeking methods report duration and position but cannot
 * move the stream.
 */
#include "avi_source_filter.h"

#include <cstring>
#include <memory>
#include <thread>

#include <initguid.h>

#include <cstring>
#include <new>

#include "com_ptr.h"
#include "picture.h"

// {6d0b0c52-31c1-4a8e-9a8f-2b7f4a1c9e01}
DEFINE_GUID(CLSID_MorvathAviSource, 0x6d0b0c52, 0x31c1, 0x4a8e, 0x9a, 0x8f, 0x2b, 0x7f, 0x4a, 0x1c, 0x9e, 0x01);

namespace {
// The DirectShow subtype of a FourCC, or of an RGB layout by its bit count.
GUID SubtypeOf(const AviBitmapHeader& format) {
    if (format.Compression == BI_RGB || format.Compression == BI_BITFIELDS) {
        switch (format.BitCount) {
        case 8: return MEDIASUBTYPE_RGB8;
        case 16: return MEDIASUBTYPE_RGB555;
        case 24: return MEDIASUBTYPE_RGB24;
        default: return MEDIASUBTYPE_RGB32;
        }
    }
    // A FourCC subtype is the code itself in the first field of a fixed GUID: "YUY2" gives
    // 0x32595559 there.
    GUID subtype = {format.Compression, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return subtype;
}
}  // namespace

HRESULT BuildVideoType(const AviBitmapHeader& format, uint32_t frameBytes, int64_t frameDuration, CMediaType* type) {
    type->InitMediaType();
    type->SetType(&MEDIATYPE_Video);
    const GUID subtype = SubtypeOf(format);
    type->SetSubtype(&subtype);
    type->SetFormatType(&FORMAT_VideoInfo);
    type->SetTemporalCompression(FALSE);
    type->SetSampleSize(frameBytes);
    VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (vih == nullptr)
        return E_OUTOFMEMORY;
    vih->AvgTimePerFrame = frameDuration;
    // A rate past 32 bits (large frames, short durations) is given as the largest one.
    const double bitRate = frameDuration > 0 ? double(frameBytes) * 8 * 10000000.0 / double(frameDuration) : 0;
    // Compared as a double before the cast, since converting a value out of range is undefined.
    // Frames of 4147200 bytes lasting 400000 units give 829440000 bits a second; frames of
    // 16588800 bytes lasting 200000 give 6635520000, which is capped.
    vih->dwBitRate = bitRate < 4294967295.0 ? DWORD(bitRate) : 0xFFFFFFFFu;
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = format.Width;
    bmi.biHeight = format.Height;
    bmi.biPlanes = 1;
    bmi.biBitCount = format.BitCount;
    bmi.biCompression = format.Compression;
    bmi.biSizeImage = frameBytes;
    bmi.biXPelsPerMeter = format.XPelsPerMeter;
    bmi.biYPelsPerMeter = format.YPelsPerMeter;
    return S_OK;
}

// The reader is borrowed, not owned: it must outlive the filter and its thread. Only a local copy
// of the format is renamed, so the reader goes on reporting the file's own FourCC. The pin is made
// only once the media type stands, and *phr is written only on failure.
CAviSourceFilter::CAviSourceFilter(AviReader* reader, HRESULT* phr)
    : CBaseFilter(L"AVI source", nullptr, &m_csFilter, CLSID_MorvathAviSource), m_pReader(reader), m_pPin(nullptr) {
    // Every format goes out as what it is ("I420", "IYUV" and "NV12" included: the filter takes
    // them as they are), but for "YUV9", which the filter knows as "YVU9" with its chroma
    // planes the other way round.
    AviBitmapHeader format = reader->Format();
    if (IsYuv9FourCC(format.Compression)) {
        format.Compression = MakeFourCC('Y', 'V', 'U', '9');
        m_bExchangeChroma410 = true;
    }
    HRESULT hr = BuildVideoType(format, reader->FrameBytes(), reader->FrameDuration(), &m_mt);
    if (SUCCEEDED(hr)) {
        m_pPin = new (std::nothrow) CAviSourcePin(this, &m_csFilter, &hr);
        if (m_pPin == nullptr)
            hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr) && phr)
        *phr = hr;
}

CAviSourceFilter::~CAviSourceFilter() { delete m_pPin; }

CAviSourcePin::CAviSourcePin(CAviSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(L"AVI source output", filter, lock, phr, L"Output"), m_pSource(filter) {
    // Both events are manual-reset: once set they stay set until Active resets them, so a Run that
    // comes before the thread waits is not lost.
    m_hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if ((m_hGo == nullptr || m_hQuit == nullptr) && phr)
        *phr = E_OUTOFMEMORY;
}

CAviSourcePin::~CAviSourcePin() {
    // The thread uses this pin and both events, so it must be gone before the handles are closed.
    StopThread();
    if (m_hGo)
        CloseHandle(m_hGo);
    if (m_hQuit)
        CloseHandle(m_hQuit);
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviSourcePin::CheckMediaType(const CMediaType* type) {
    // The comparison covers the format block too, so a downstream filter cannot ask for another
    // size or line width.
    return type != nullptr && *type == m_pSource->StreamType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviSourcePin::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pSource->StreamType());
}

HRESULT CAviSourcePin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES wanted = *request;
    // At least three samples, or more if the downstream pin asks for more; the read-ahead's share
    // is added on top.
    wanted.cBuffers = wanted.cBuffers > 3 ? wanted.cBuffers : 3;
    // The frames read ahead wait in samples of their own, beside those the graph works on.
    if (m_pSource->ReadsAhead())
        wanted.cBuffers += kReadAhead;
    const LONG frameBytes = LONG(m_pSource->Reader().FrameBytes());
    if (wanted.cbBuffer < frameBytes)
        wanted.cbBuffer = frameBytes;
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than was asked. Fewer samples only cost speed,
    // but one that cannot hold a whole frame is refused.
    return actual.cbBuffer >= frameBytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CAviSourcePin::DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) {
    return DecideOwnAllocator(this, pin, ppAllocator);
}

HRESULT CAviSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // The events and the flag still hold the state of the last stop, so they are reset before the
    // new thread can look at them. The base call above has committed the allocator by then.
    ResetEvent(m_hGo);
    ResetEvent(m_hQuit);
    m_quit = false;
    m_framesDelivered = 0;
    m_hThread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    return m_hThread ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAviSourcePin::Inactive() {
    // The flag and the event come first, so that a thread released by the decommit finds the stop
    // already announced. Joining before the decommit could wait forever on a thread that is itself
    // waiting for a buffer.
    m_quit = true;
    SetEvent(m_hQuit);
    // Decommitting the allocator releases a thread that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    StopThread();
    return hr;
}

HRESULT CAviSourcePin::Run(REFERENCE_TIME tStart) {
    // Opens the gate for the thread. The event stays set through a later pause, so the thread
    // waits for it once per start.
    SetEvent(m_hGo);
    return CBaseOutputPin::Run(tStart);
}

// Called by Inactive and again by the destructor; the second call finds no handle and returns. The
// wait has no limit because the thread works on this object's members.
void CAviSourcePin::StopThread() {
    if (m_hThread == nullptr)
        return;
    m_quit = true;
    SetEvent(m_hQuit);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

DWORD WINAPI CAviSourcePin::ThreadEntry(void* pin) {
    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<CAviSourcePin*>(pin)->Stream();
    // Only a successful initialisation, S_FALSE included, must be balanced by CoUninitialize.
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return 0;
}

int64_t CAviSourceFilter::ReadFrame(uint32_t index, uint8_t* data, uint32_t capacity) {
    if (capacity < m_pReader->FrameBytes())
        return -1;  // never filled past its end
    const int64_t bytes = m_pReader->ReadFrame(index, data, capacity);
    // Exchanges the planes in place after a good read, which makes the data match the "YVU9" type
    // that the constructor announced. The height may be negative, so its magnitude is passed.
    if (bytes >= 0 && m_bExchangeChroma410) {
        const int32_t height = m_pReader->Format().Height;
        ExchangeChromaPlanes410(data, m_pReader->Format().Width, height < 0 ? -height : height);
    }
    return bytes;
}

// Delivers every frame once the filter runs (the tool's sink writes what it receives, so
// nothing is pushed while the graph only pauses), then the end of the stream.
void CAviSourcePin::Stream() {
    const HANDLE start[2] = {m_hQuit, m_hGo};
    // When both events are set, the wait returns the lower index, so quitting wins over going. Any
    // result but m_hGo, a failed wait included, ends the thread with nothing delivered.
    if (WaitForMultipleObjects(2, start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        return;
    std::unique_ptr<FrameQueue> queue;
    std::thread readAhead;
    if (m_pSource->ReadsAhead()) {
        // The thread gets a bare pointer to the queue, which is valid because the queue outlives
        // the join below. While it runs, only that thread reads frames; the delivery takes no more
        // than counts and durations from the reader.
        try {
            queue.reset(new FrameQueue(kReadAhead));
            readAhead = std::thread([this, q = queue.get()] { ReadAhead(q); });
        } catch (const std::exception&) {
            queue.reset();  // without the memory or the thread, frames are read as they go
        }
    }
    DeliverFrames(queue.get());
    if (queue) {
        // Delivery may have ended early with the reader still waiting for a free slot; the abort
        // wakes it, and without that the join could hang.
        queue->Abort();
        readAhead.join();
    }
}

// The read-ahead thread: each frame read into a sample of the allocator, in order, until the
// last or until the delivery stops (a decommitted allocator ends the wait for a sample too).
void CAviSourcePin::ReadAhead(FrameQueue* queue) {
    const uint32_t count = m_pSource->Reader().FrameCount();
    for (uint32_t i = 0; i < count; ++i) {
        QueuedFrame* frame = queue->AcquireFree();
        if (frame == nullptr)
            return;  // the delivery stopped
        frame->Index = i;
        // Stays -1 if the sample gives no usable buffer. A frame that failed to read is queued all
        // the same, so that the delivery meets the error in its place, after the good frames
        // before it.
        frame->Bytes = -1;
        // No times are passed here; DeliverFrames stamps each sample just before it goes out.
        if (FAILED(GetDeliveryBuffer(frame->Sample.Put(), nullptr, nullptr, 0))) {
            queue->Release(frame);
            break;  // decommitted: the filter is stopping
        }
        BYTE* data = nullptr;
        frame->Sample->GetPointer(&data);
        const LONG size = frame->Sample->GetSize();
        if (data != nullptr && size >= 0)
            frame->Bytes = m_pSource->ReadFrame(i, data, uint32_t(size));
        queue->PushFilled(frame);
    }
    // Marks the end of the frames for the delivery, which would otherwise wait for more when this
    // loop stops early.
    queue->Close();
}

void CAviSourcePin::DeliverFrames(FrameQueue* queue) {
    AviReader& reader = m_pSource->Reader();
    const int64_t duration = reader.FrameDuration();
    // One segment covers the whole stream: 250 frames of 400000 units give a stop time of
    // 100000000, or ten seconds.
    DeliverNewSegment(0, duration * reader.FrameCount(), 1.0);
    for (uint32_t i = 0; i < reader.FrameCount(); ++i) {
        if (m_quit)
            return;
        ComPtr<IMediaSample> sample;
        // Times are multiplied from the index rather than summed, so each frame's stop equals the
        // next one's start: with 400000 units, frame 2 runs from 800000 to 1200000.
        REFERENCE_TIME tStart = duration * i, tStop = duration * (i + 1);
        int64_t bytes = -1;
        if (queue) {
            // Frames are queued in index order, so the pop of round `i` is frame `i`, and the
            // times above fit it.
            QueuedFrame* ahead = queue->PopFilled();
            if (ahead == nullptr)
                return;  // the reader stopped: the filter is stopping
            // The sample is moved out before the slot is released, because the reader may reuse
            // the slot at once.
            sample = std::move(ahead->Sample);
            bytes = ahead->Bytes;
            queue->Release(ahead);
        } else {
            if (FAILED(GetDeliveryBuffer(sample.Put(), &tStart, &tStop, 0)))
                return;  // decommitted: the filter is stopping
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            const LONG size = sample->GetSize();
            if (data != nullptr && size >= 0)
                bytes = m_pSource->ReadFrame(i, data, uint32_t(size));
        }
        if (bytes < 0) {
            // A read error aborts the graph and sends no end of stream, so a partial run is not
            // reported as complete.
            m_pSource->NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_READ_FAULT), 0);
            return;
        }
        sample->SetActualDataLength(LONG(bytes));
        sample->SetTime(&tStart, &tStop);
        // Uncompressed frames do not depend on each other, so each one is a sync point; only the
        // first follows a gap.
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(i == 0);
        const HRESULT hr = Deliver(sample.Get());
        // Dropped before the next round asks for a buffer, so that this reference does not keep
        // the sample from the allocator.
        sample.Reset();
        m_framesDelivered = LONG(i + 1);
        if (hr != S_OK) {
            // A refusal while the graph stops is the stop itself, not a fault of the stream.
            if (FAILED(hr) && !m_quit && hr != VFW_E_WRONG_STATE)
                m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
            if (FAILED(hr))
                return;
            // Reached with a success code other than S_OK, such as S_FALSE: the receiver wants no
            // more frames, and the stream still ends in order.
            break;
        }
    }
    DeliverEndOfStream();
}

// IMediaSeeking: reference time (100 ns units) only.
HRESULT STDMETHODCALLTYPE CAviSourcePin::GetCapabilities(DWORD* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::CheckCapabilities(DWORD* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    const DWORD asked = *capabilities;
    *capabilities &= have;
    // S_OK when all that was asked is there, S_FALSE when some is, E_FAIL when none is. Asking for
    // the duration and absolute seeking leaves only the duration bit and returns S_FALSE.
    return *capabilities == asked ? S_OK : (*capabilities ? S_FALSE : E_FAIL);
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::IsFormatSupported(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::QueryPreferredFormat(GUID* format) { return GetTimeFormat(format); }

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetTimeFormat(GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT STDMETHODCALLTYPE CAviSourcePin::SetTimeFormat(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetDuration(LONGLONG* duration) {
    if (duration == nullptr)
        return E_POINTER;
    *duration = m_pSource->Reader().FrameDuration() * m_pSource->Reader().FrameCount();
    return S_OK;
}

// No other stop can be set, so the stop is the end of the stream.
HRESULT STDMETHODCALLTYPE CAviSourcePin::GetStopPosition(LONGLONG* stop) { return GetDuration(stop); }

// The position is the end of the last frame handed on: ten frames of 400000 units give 4000000.
// The count is atomic because the delivery thread updates it while the application asks.
HRESULT STDMETHODCALLTYPE CAviSourcePin::GetCurrentPosition(LONGLONG* current) {
    if (current == nullptr)
        return E_POINTER;
    *current = m_pSource->Reader().FrameDuration() * m_framesDelivered.load();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                           const GUID* sourceFormat) {
    if (target == nullptr)
        return E_POINTER;
    // A null format means the current one, which is media time here, so an accepted conversion is
    // a plain copy.
    const bool targetOk = targetFormat == nullptr || IsEqualGUID(*targetFormat, TIME_FORMAT_MEDIA_TIME);
    const bool sourceOk = sourceFormat == nullptr || IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME);
    if (!targetOk || !sourceOk)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// Refused in line with GetCapabilities, which offers no seeking: every start delivers from frame
// 0.
HRESULT STDMETHODCALLTYPE CAviSourcePin::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    if (current == nullptr || stop == nullptr)
        return E_POINTER;
    GetCurrentPosition(current);
    return GetDuration(stop);
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    if (earliest == nullptr || latest == nullptr)
        return E_POINTER;
    *earliest = 0;
    return GetDuration(latest);
}

// Only normal speed is accepted, matching the rate of 1.0 that DeliverFrames gives its segment.
HRESULT STDMETHODCALLTYPE CAviSourcePin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetRate(double* rate) {
    if (rate == nullptr)
        return E_POINTER;
    *rate = 1.0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAviSourcePin::GetPreroll(LONGLONG* preroll) {
    if (preroll == nullptr)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

/*
 * Ends a DirectShow graph by writing each packed 4:2:2 frame to an AVI file or a YUV4MPEG2 stream.
 * The pin does the work on state that lives in the filter: Active opens the output and resets the
 * counters, Receive checks a sample and either queues it for the writer thread or writes it
 * itself, and Inactive drains the queue, joins the thread and closes the output. Both ways of
 * writing end in the filter's WriteFrame, which records the reason of a failure through Fail. The
 * end of the stream is reported only once the queued frames are written and the filter runs.
 */
#include "avi_sink_filter.h"

#include <initguid.h>

#include <cstring>
#include <new>

// {6d0b0c52-31c1-4a8e-9a8f-2b7f4a1c9e02}
DEFINE_GUID(CLSID_MorvathAviSink, 0x6d0b0c52, 0x31c1, 0x4a8e, 0x9a, 0x8f, 0x2b, 0x7f, 0x4a, 0x1c, 0x9e, 0x02);

CAviSinkFilter::CAviSinkFilter(const std::wstring& path, const AviWriterSettings& settings, int64_t snapshotFrame,
                               HRESULT* phr)
    : CBaseFilter(L"AVI writer", nullptr, &m_csFilter, CLSID_MorvathAviSink),
      m_pPin(nullptr),
      m_path(path),
      m_settings(settings),
      m_snapshotFrame(snapshotFrame) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) CAviSinkPin(this, &m_csFilter, &hr);
    if (m_pPin == nullptr)
        hr = E_OUTOFMEMORY;
    // Written only on failure, so the caller must set *phr to a success code first. A failure of
    // the pin's own allocator arrives here too, through hr.
    if (FAILED(hr) && phr)
        *phr = hr;
}

CAviSinkFilter::~CAviSinkFilter() {
    if (m_bOpen)
        m_writer.Close();
    delete m_pPin;
}

HRESULT STDMETHODCALLTYPE CAviSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CAviSinkFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = CBaseFilter::Run(tStart);
    // EndOfStream left this flag when the stream ended before the filter ran. Clearing it first
    // means that one end of stream gives one EC_COMPLETE.
    if (SUCCEEDED(hr) && m_bEosPending) {
        m_bEosPending = false;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

// An empty m_error marks "no failure yet", so a write error is not replaced by the close error
// that follows from it. The lock is needed because the writer thread and the streaming thread can
// both report.
void CAviSinkFilter::Fail(const std::string& what, DWORD code) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (m_error.empty()) {
        m_error = what;
        m_errorCode = code;
    }
}

// Runs on the writer thread when there is a queue, else on the thread that called Receive. A frame
// counts as written only when the output took it; `bytes` matters to the AVI writer alone.
bool CAviSinkFilter::WriteFrame(const uint8_t* data, uint32_t bytes) {
    try {
        if (m_bY4m) {
            if (!m_y4m.WriteFrame(data)) {
                Fail(m_y4m.ReaderGone() ? "the reader of the output closed it" : "cannot write the output",
                     m_y4m.ErrorCode());
                return false;
            }
        } else if (!m_writer.WriteFrame(data, bytes)) {
            Fail(m_writer.Error(), m_writer.ErrorCode() != ERROR_SUCCESS ? m_writer.ErrorCode() : ERROR_WRITE_FAULT);
            return false;
        }
    } catch (const std::bad_alloc&) {
        Fail("out of memory while writing", ERROR_OUTOFMEMORY);
        return false;
    }
    ++m_framesWritten;
    return true;
}

CAviSinkPin::CAviSinkPin(CAviSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"AVI writer input", filter, lock, phr, L"Input"), m_pSink(filter) {
    const HRESULT hr = CMemAllocator::Create(MemAllocatorOptions(), m_pOwnAllocator.Put());
    if (FAILED(hr) && phr)
        *phr = hr;
}

CAviSinkPin::~CAviSinkPin() = default;

HRESULT STDMETHODCALLTYPE CAviSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr)
        return E_POINTER;
    *ppAllocator = nullptr;
    if (!m_pOwnAllocator)
        return VFW_E_NO_ALLOCATOR;
    return GetInterface(m_pOwnAllocator.Get(), reinterpret_cast<void**>(ppAllocator));
}

// The frames written behind are held in their samples: the allocator gets one sample for each
// besides the one the filter fills. An allocator that cannot grant them keeps what it has,
// and the filter then waits for the writer.
HRESULT STDMETHODCALLTYPE CAviSinkPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    const HRESULT hr = CBaseInputPin::NotifyAllocator(allocator, readOnly);
    ALLOCATOR_PROPERTIES props = {};
    // A zero cbBuffer means that no sizes are set yet, so there is nothing to raise. With
    // kWriteBehind at 3, a count below 4 becomes 4: three samples queued and one being filled. The
    // result of SetProperties does not change what this method returns.
    if (SUCCEEDED(hr) && SUCCEEDED(allocator->GetProperties(&props)) && props.cbBuffer > 0 &&
        props.cBuffers < kWriteBehind + 1) {
        ALLOCATOR_PROPERTIES granted = {};
        props.cBuffers = kWriteBehind + 1;
        allocator->SetProperties(&props, &granted);
    }
    return hr;
}

// Packed 4:2:2 video with a whole video-info block.
HRESULT CAviSinkPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr || !IsEqualGUID(type->majortype, MEDIATYPE_Video) ||
        !IsEqualGUID(type->formattype, FORMAT_VideoInfo) || type->cbFormat < sizeof(VIDEOINFOHEADER) ||
        type->pbFormat == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(type->subtype, MEDIASUBTYPE_YUY2) && !IsEqualGUID(type->subtype, MEDIASUBTYPE_UYVY))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    // Height may be negative, but the lowest LONG has no positive counterpart, and Active negates
    // it. The size is computed in 64 bits and must fit 31, which keeps the product in Active from
    // overflowing: 1920 x 1080 gives 4147200, while 40000 x 30000 gives 2400000000 and is refused.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == LONG(0x80000000) ||
        int64_t(bmi.biWidth) * 2 * (bmi.biHeight < 0 ? -int64_t(bmi.biHeight) : bmi.biHeight) > 0x7FFFFFFF)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Leaving the stopped state opens the file with the connection's format.
HRESULT CAviSinkPin::Active() {
    HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr))
        return hr;
    CAviSinkFilter& sink = *m_pSink;
    CMediaType connected;
    hr = CopyCurrentMediaType(&connected);
    if (FAILED(hr))
        return hr;
    // This pointer leads into the format block of `connected`, so it holds only while that copy
    // lives. CheckMediaType has made sure that the block is at least a whole VIDEOINFOHEADER.
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    AviVideoFormat& format = sink.m_format;
    format.FourCC = IsEqualGUID(connected.subtype, MEDIASUBTYPE_UYVY) ? MakeFourCC('U', 'Y', 'V', 'Y')
                                                                 : MakeFourCC('Y', 'U', 'Y', '2');
    format.Width = bmi.biWidth;
    format.Height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    format.BitCount = 16;
    format.FrameBytes = uint32_t(2 * format.Width * format.Height);
    if (sink.m_rate != 0 && sink.m_scale != 0) {
        format.Rate = sink.m_rate;
        format.Scale = sink.m_scale;
    } else {
        // Frame durations count 100 ns units, 10000000 to the second: a duration of 400000, also
        // used when none is given, states 25 frames a second.
        format.Rate = 10000000;
        format.Scale = vih->AvgTimePerFrame > 0 ? uint32_t(vih->AvgTimePerFrame) : 400000;
    }
    // Preset for the handler below: when Open throws, nothing is assigned and this code is what
    // gets reported.
    DWORD error = ERROR_OUTOFMEMORY;
    sink.m_writer.File().SetSizeLimit(sink.m_fileLimit, sink.m_fileLimitError);
    try {
        if (sink.m_bY4m) {
            // The exact fraction, in lowest terms.
            uint32_t a = format.Rate, b = format.Scale;
            // Euclid's algorithm leaves the greatest common divisor in `a`. For 10000000/400000 it
            // is 400000, which gives 25/1; 30000/1001 has 1 and stays as it is. Neither term is
            // zero here, so the division by `a` is defined.
            while (b != 0) {
                const uint32_t r = a % b;
                a = b, b = r;
            }
            const Y4mFormat y4m = {format.FourCC, format.Width, format.Height, format.Rate / a, format.Scale / a,
                                   sink.m_aspectX, sink.m_aspectY};
            error = sink.m_y4m.Open(sink.m_path, y4m);
        } else {
            error = sink.m_writer.Open(sink.m_path.c_str(), format, sink.m_settings);
        }
    } catch (const std::bad_alloc&) {
    }
    if (error != ERROR_SUCCESS) {
        sink.Fail("cannot create the output file", error);
        return HRESULT_FROM_WIN32(error);
    }
    sink.m_bOpen = true;
    sink.m_bRemoved = false;
    sink.m_framesWritten = 0;
    sink.m_framesReceived = 0;
    sink.m_writeResult = S_OK;
    sink.m_bEosPending = false;
    // The counters and m_writeResult are reset before the thread starts, and the queue exists
    // before it, because the thread uses them at once.
    if (sink.m_bWriteBehind) {
        try {
            m_pQueue.reset(new FrameQueue(kWriteBehind));
            m_writer = std::thread([this] { WriteBehind(); });
        } catch (const std::exception&) {
            m_pQueue.reset();  // without the memory or the thread, Receive writes itself
        }
    }
    return S_OK;
}

void CAviSinkPin::WriteBehind() {
    CAviSinkFilter& sink = *m_pSink;
    // A null frame ends the thread. Each frame popped is released even after a failure, so that a
    // Receive waiting for a free slot, or an EndOfStream waiting for the drain, can go on.
    while (QueuedFrame* frame = m_pQueue->PopFilled()) {
        BYTE* data = nullptr;
        frame->Sample->GetPointer(&data);
        // After a failure the rest is dropped; Receive refuses further frames with its code.
        if (sink.m_writeResult == S_OK && !sink.WriteFrame(data, uint32_t(frame->Bytes))) {
            const DWORD code = sink.ErrorCode();
            sink.m_writeResult = code ? HRESULT_FROM_WIN32(code) : E_FAIL;
        }
        m_pQueue->Release(frame);
    }
}

// Entering the stopped state writes the indexes and closes the file.
HRESULT CAviSinkPin::Inactive() {
    HRESULT hr = CBaseInputPin::Inactive();
    CAutoLock lock(&m_csReceive);
    CAviSinkFilter& sink = *m_pSink;
    // What was received is written before the file is completed.
    if (m_pQueue) {
        // Closing lets the writer finish what is queued and then leave its loop. Joining under
        // m_csReceive cannot deadlock, since the writer never takes that lock; the queue may go
        // only after the join.
        m_pQueue->Close();
        if (m_writer.joinable())
            m_writer.join();
        m_pQueue.reset();
    }
    if (sink.m_bOpen && sink.m_bY4m) {
        if (!sink.m_y4m.Close() && sink.m_error.empty())
            sink.Fail("cannot write the output", sink.m_y4m.ErrorCode());
        sink.m_bOpen = false;
    } else if (sink.m_bOpen) {
        // Stays false when Close throws, so running out of memory takes the same failure path as a
        // refused write.
        bool closed = false;
        try {
            closed = sink.m_writer.Close();
        } catch (const std::bad_alloc&) {
        }
        if (closed)
            sink.m_framesWritten = sink.m_writer.FramesWritten();  // less any the indexes took room from
        if (!closed) {
            sink.Fail(sink.m_writer.Error().empty() ? "cannot complete the output file" : sink.m_writer.Error(),
                      sink.m_writer.ErrorCode() != ERROR_SUCCESS ? sink.m_writer.ErrorCode() : ERROR_WRITE_FAULT);
            // A file without its indexes is no AVI file for any reader: none is left.
            sink.m_bRemoved = DeleteFileW(sink.m_path.c_str()) != 0;
        }
        sink.m_bOpen = false;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CAviSinkPin::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE, which the base class returns during a flush, is passed on as well: only S_OK lets a
    // frame through.
    if (hr != S_OK)
        return hr;
    CAviSinkFilter& sink = *m_pSink;
    if (!sink.m_bOpen)
        return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr)
        return E_POINTER;
    const uint32_t bytes = sink.m_format.FrameBytes;
    // The filter writes a whole frame into each buffer; a buffer smaller than one is a fault.
    if (uint32_t(sample->GetSize()) < bytes) {
        sink.Fail("an output sample is smaller than one frame", 0);
        return VFW_E_BUFFER_OVERFLOW;
    }
    // No exception may leave a COM method: the copy that can run out of memory is caught here.
    try {
        // The counter is still this frame's zero-based index, as it is raised further down. A
        // snapshot index of -1 never matches.
        if (sink.m_framesReceived == sink.m_snapshotFrame)
            sink.m_snapshot.assign(data, data + bytes);
    } catch (const std::bad_alloc&) {
        sink.Fail("out of memory while writing", ERROR_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    ++sink.m_framesReceived;
    if (m_pQueue) {
        // A queued write fails after its own Receive has returned S_OK, so the error reaches the
        // upstream filter with a later frame.
        if (sink.m_writeResult != S_OK)
            return sink.m_writeResult;
        QueuedFrame* frame = m_pQueue->AcquireFree();
        if (frame == nullptr)
            return VFW_E_WRONG_STATE;
        // The writer writes from the sample itself, which stays out of the allocator until then.
        frame->Sample = ComPtr<IMediaSample>::Retain(sample);
        frame->Bytes = bytes;
        m_pQueue->PushFilled(frame);
        return S_OK;
    }
    if (!sink.WriteFrame(data, bytes)) {
        const DWORD code = sink.ErrorCode();
        // A code of 0 needs E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and would hide the
        // failure.
        return code ? HRESULT_FROM_WIN32(code) : E_FAIL;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CAviSinkPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    CAviSinkFilter& sink = *m_pSink;
    // The stream is complete once its frames are written.
    {
        // Holding m_csReceive keeps new frames out while the queue drains. It is released before
        // m_csFilter is taken: a stop holds the filter's lock when Inactive asks for m_csReceive,
        // and the opposite order here could deadlock.
        CAutoLock receiving(&m_csReceive);
        if (m_pQueue)
            m_pQueue->WaitDrained();
    }
    CAutoLock lock(&sink.m_csFilter);
    // Tested under the lock that Run holds, so either this call sees the running state or Run sees
    // the flag; the completion cannot fall between them.
    if (sink.m_State == State_Running)
        sink.NotifyEvent(EC_COMPLETE, S_OK, 0);
    else
        sink.m_bEosPending = true;
    return S_OK;
}

/*
 * Plays a configured number of prepared frames into a graph and remembers what downstream
 * answered. The constructor settles the media type and builds the frames; for a run, BeginRun
 * clears the results and Push sends the frames through DeliverFrame, with an optional flush on the
 * way and an optional end of stream. The output pin chooses the buffer size and answers seeking
 * queries from the configuration and the position that DeliverFrame leaves. Results are shared
 * under m_csResults, the position through interlocked access.
 */
#include "test_source.h"

#include <algorithm>
#include <cstring>

#include "frames.h"

// The output pin answers IMediaSeeking in media time, enough for a graph to ask the duration
// (N frames) and the position (the start time of the last delivered sample) through the
// filters downstream. Seeking itself is not offered.
class CTestSource::COutputPin : public CSourceBase::COutputPin, public IMediaSeeking {
public:
    COutputPin(CTestSource* source, HRESULT* phr)
        : CSourceBase::COutputPin(source, L"Test source pin", phr), m_pSource(source) {}

    // IUnknown arrives through both base classes; the macro gives one set of methods that forwards
    // to the pin's owner.
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceBase::COutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    static constexpr DWORD kCaps = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos;
    // With 10 frames of 400000 units (100 ns each) this is 4000000, or 0.4 s, whatever times
    // sampleSettings puts on the samples.
    REFERENCE_TIME Duration() const { return m_pSource->m_config.frameCount * m_pSource->m_config.frameDuration; }

    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = kCaps;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        // Supporting all asked bits gives S_OK, some S_FALSE, none E_FAIL. Asking for duration
        // plus absolute seeking leaves the duration bit and gives S_FALSE.
        const DWORD asked = *caps;
        *caps &= kCaps;
        return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override {
        if (!format)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override {
        if (!format)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override {
        if (!format)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override {
        if (!duration)
            return E_POINTER;
        *duration = Duration();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override {
        if (!current)
            return E_POINTER;
        *current = m_pSource->Position();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override {
        if (!target)
            return E_POINTER;
        // A null format pointer stands for the current format, which is media time here, so the
        // value passes unchanged.
        if ((targetFormat && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
            (sourceFormat && *sourceFormat != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
        if (current)
            *current = m_pSource->Position();
        if (stop)
            *stop = Duration();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
        if (earliest)
            *earliest = 0;
        if (latest)
            *latest = Duration();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override {
        if (!preroll)
            return E_POINTER;
        *preroll = 0;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        const TestSourceConfig& config = m_pSource->m_config;
        ALLOCATOR_PROPERTIES wanted = {};
        // Takes the larger wish of the two sides, and at least one buffer: bufferCount 0 and a
        // request of 3 give 3. A positive bufferBytes sets the size outright, even below a frame,
        // and DeliverFrame then cuts the frame to fit.
        wanted.cBuffers = std::max<long>(config.bufferCount, std::max<long>(request->cBuffers, 1));
        wanted.cbBuffer = config.bufferBytes > 0 ? config.bufferBytes
                                                 : std::max<long>(static_cast<long>(m_pSource->m_frameBytes), 1);
        wanted.cbAlign = std::max<long>(request->cbAlign, 1);
        wanted.cbPrefix = request->cbPrefix;
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        // The grant may differ from what was asked; any positive size passes.
        return actual.cbBuffer > 0 ? S_OK : E_FAIL;
    }

    // The pin brings its own allocator rather than taking the downstream pin's: a Stop must
    // never depend on how another module's allocator ends a waiting GetBuffer.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) override {
        return DecideOwnAllocator(this, pin, ppAllocator);
    }

private:
    CTestSource* m_pSource;
};

CTestSource* CTestSource::Create(const TestSourceConfig& config) {
    auto* source = new CTestSource(config);
    source->NonDelegatingAddRef();
    return source;
}

CTestSource::CTestSource(const TestSourceConfig& config)
    : CSourceBase(L"Test source"), m_config(config) {
    if (m_config.rawType)
        m_type.Set(*m_config.rawType);
    else
        m_type = MakeVideoType(m_config.format, m_config.width, m_config.height, m_config.frameDuration);
    m_frameBytes = FrameBytes(m_config.format, m_config.width, m_config.height);
    // A rawType may come with a format that yields no frame size; its lSampleSize then serves,
    // raised to 1 if it is 0.
    if (m_config.rawType && m_frameBytes == 0)
        m_frameBytes = std::max<size_t>(m_config.rawType->lSampleSize, 1);
    // One frame is built even for a frameCount of 0, and the cap keeps a long stream from taking
    // memory for every frame.
    const int distinct = std::max(1, std::min(m_config.frameCount, kDistinctFrames));
    for (int i = 0; i < distinct; ++i) {
        std::vector<uint8_t> frame;
        if (m_config.fillFrame) {
            frame.assign(m_frameBytes, 0);
            m_config.fillFrame(i, frame.data(), frame.size());
        } else {
            // Frames of one stream get consecutive seeds, and neighbouring stream seeds lie 7919
            // apart: seed 1 starts at 7919, seed 2 at 15838.
            frame = MakeRandomFrame(m_frameBytes, m_config.seed * 7919u + static_cast<uint32_t>(i));
        }
        m_frames.push_back(std::move(frame));
    }
    HRESULT hr = S_OK;
    SetOutputPin(new COutputPin(this, &hr));
}

CTestSource::~CTestSource() {
    // Pushing has to end here: Push uses m_config and m_frames, which are destroyed before the
    // base class destructor runs.
    StopPushing();
}

void CTestSource::BeginRun() {
    CAutoLock lock(&m_csResults);
    m_results.clear();
    // E_PENDING marks a flush or end of stream that has no answer yet in this run.
    m_flushResult = E_PENDING;
    m_eosResult = E_PENDING;
    ++m_runs;
}

// Returns downstream's answer, or the failure to get a buffer. In the second case nothing is
// recorded and *result keeps the caller's value.
HRESULT CTestSource::DeliverFrame(int index, bool recordResult, HRESULT* result) {
    TestSampleSettings settings;
    // Nominal values come first, and sampleSettings may then change any of them. At 400000 units a
    // frame, index 2 runs from 800000 to 1200000.
    settings.start = index * m_config.frameDuration;
    settings.stop = settings.start + m_config.frameDuration;
    settings.discontinuity = index == 0;
    if (m_config.sampleSettings)
        m_config.sampleSettings(index, settings);

    IMediaSample* sample = nullptr;
    HRESULT hr = Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const std::vector<uint8_t>& frame = Frame(index);
    // A frame of 100 bytes in a buffer of 64 is cut to 64. An actualLength of 0 or more replaces
    // the reported length, not the number of bytes copied.
    const size_t room = static_cast<size_t>(std::max<long>(sample->GetSize(), 0));
    memcpy(data, frame.data(), std::min(room, frame.size()));
    long actual = settings.actualLength >= 0 ? settings.actualLength : static_cast<long>(std::min(room, frame.size()));
    sample->SetActualDataLength(actual);
    // A null stop gives a sample with a start time only; two nulls clear both times.
    if (settings.setTime)
        sample->SetTime(&settings.start, settings.stopValid ? &settings.stop : nullptr);
    else
        sample->SetTime(nullptr, nullptr);
    if (settings.setMediaTime)
        sample->SetMediaTime(&settings.mediaStart, &settings.mediaStop);
    sample->SetSyncPoint(settings.syncPoint);
    sample->SetDiscontinuity(settings.discontinuity);
    sample->SetPreroll(settings.preroll);
    if (settings.mediaType)
        sample->SetMediaType(settings.mediaType.get());
    {
        // Set on every sample: a buffer that comes back from the allocator keeps what the
        // last sample in it carried.
        IMediaSample2* sample2 = nullptr;
        if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
            AM_SAMPLE2_PROPERTIES props = {};
            // The current properties are read first, so the times and flags set above are written
            // back unchanged.
            if (SUCCEEDED(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) {
                props.dwStreamId = settings.streamId;
                props.dwTypeSpecificFlags = settings.typeSpecificFlags;
                // The size ends just before pMediaType, so the type attached above is left alone.
                sample2->SetProperties(static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType)),
                                       reinterpret_cast<const BYTE*>(&props));
            }
            sample2->Release();
        }
    }
    hr = Output()->Deliver(sample);
    sample->Release();
    // Updated whatever Deliver returned. Whole milliseconds are stored: a start of 333333 becomes
    // 33, and Position gives 330000.
    if (settings.setTime)
        InterlockedExchange(&m_position, static_cast<LONG>(settings.start / 10000));
    if (result)
        *result = hr;
    if (recordResult) {
        CAutoLock lock(&m_csResults);
        m_results.push_back(hr);
    }
    return hr;
}

void CTestSource::Push() {
    const int count = m_config.frameCount;
    bool stopped = false;
    for (int i = 0; i < count && !stopped; ++i) {
        if (WaitForStop(m_config.frameDelayMs)) {
            stopped = true;
            break;
        }
        HRESULT result = S_OK;
        const HRESULT hr = DeliverFrame(i, true, &result);
        // With stopOnFailure off, a failed frame ends the run only when the source is stopping or
        // the code says that streaming has ended. S_FALSE is a success code and lets the loop go
        // on.
        if (FAILED(hr) && (m_config.stopOnFailure || WaitForStop(0) ||
                           hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE)) {
            // Stopped under us, or the stream failed downstream: this run is over.
            stopped = true;
            break;
        }
        if (i == m_config.flushAfterFrame) {
            // The same frame is sent again inside the flush to learn how downstream answers then.
            // That answer goes to m_flushResult, not m_results, and stays E_PENDING if no buffer
            // was to be had.
            Output()->DeliverBeginFlush();
            HRESULT during = E_PENDING;
            DeliverFrame(i, false, &during);
            Output()->DeliverEndFlush();
            Output()->DeliverNewSegment(0, MAXLONGLONG, 1.0);
            CAutoLock lock(&m_csResults);
            m_flushResult = during;
        }
    }
    // A run that was cut short sends no end of stream and leaves m_eosResult at E_PENDING. With no
    // frames to send, this is reached at once.
    if (!stopped && m_config.endOfStream && !WaitForStop(0)) {
        const HRESULT hr = Output()->DeliverEndOfStream();
        CAutoLock lock(&m_csResults);
        m_eosResult = hr;
    }
}

std::vector<HRESULT> CTestSource::DeliverResults() {
    CAutoLock lock(&m_csResults);
    // One entry for each frame that got a buffer, in order, without the one sent during a flush.
    return m_results;
}

HRESULT CTestSource::FlushReceiveResult() {
    CAutoLock lock(&m_csResults);
    return m_flushResult;
}

HRESULT CTestSource::EndOfStreamResult() {
    CAutoLock lock(&m_csResults);
    return m_eosResult;
}

REFERENCE_TIME CTestSource::Position() {
    // Exchanging 0 for 0 changes nothing, so this is an atomic read.
    return static_cast<REFERENCE_TIME>(InterlockedCompareExchange(&m_position, 0, 0)) * 10000;
}

int CTestSource::Runs() {
    CAutoLock lock(&m_csResults);
    return m_runs;
}

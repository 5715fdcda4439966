#include "speed_filters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frames.h"

// ---- sample ----------------------------------------------------------------------------

CSpeedSample::CSpeedSample(CSpeedAllocator* allocator, BYTE* buffer, long size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_lActual(size) {}

CSpeedSample::~CSpeedSample() {
    DeleteMediaType(m_pMediaType);
}

void CSpeedSample::Reset() {
    m_cRef = 1;
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_bMediaTimeValid = false;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

void CSpeedSample::SetFlag(DWORD flag, BOOL value) {
    m_dwFlags = value ? (m_dwFlags | flag) : (m_dwFlags & ~flag);
}

HRESULT STDMETHODCALLTYPE CSpeedSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample || riid == IID_IMediaSample2) {
        *ppv = static_cast<IMediaSample2*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CSpeedSample::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CSpeedSample::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        m_pAllocator->ReleaseBuffer(this);
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CSpeedSample::GetPointer(BYTE** buffer) {
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

long STDMETHODCALLTYPE CSpeedSample::GetSize() {
    return m_cbBuffer;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_tStart;
    if (!(m_dwFlags & AM_SAMPLE_STOPVALID)) {
        *stop = m_tStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *stop = m_tStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (start) {
        m_tStart = *start;
        m_dwFlags |= AM_SAMPLE_TIMEVALID;
        if (stop) {
            m_tStop = *stop;
            m_dwFlags |= AM_SAMPLE_STOPVALID;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::IsSyncPoint() {
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetSyncPoint(BOOL value) {
    SetFlag(AM_SAMPLE_SPLICEPOINT, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::IsPreroll() {
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetPreroll(BOOL value) {
    SetFlag(AM_SAMPLE_PREROLL, value);
    return S_OK;
}

long STDMETHODCALLTYPE CSpeedSample::GetActualDataLength() {
    return m_lActual;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetActualDataLength(long actual) {
    if (actual < 0 || actual > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = actual;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (!type)
        return E_POINTER;
    *type = nullptr;
    if (!m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetMediaType(AM_MEDIA_TYPE* type) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    SetFlag(AM_SAMPLE_TYPECHANGED, FALSE);
    if (type) {
        m_pMediaType = CreateMediaType(type);
        if (!m_pMediaType)
            return E_OUTOFMEMORY;
        SetFlag(AM_SAMPLE_TYPECHANGED, TRUE);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetDiscontinuity(BOOL value) {
    SetFlag(AM_SAMPLE_DATADISCONTINUITY, value);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (!start || !stop)
        return E_POINTER;
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_llMediaStart;
    *stop = m_llMediaStop;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    m_bMediaTimeValid = start && stop;
    if (m_bMediaTimeValid) {
        m_llMediaStart = *start;
        m_llMediaStop = *stop;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedSample::GetProperties(DWORD size, BYTE* properties) {
    if (!properties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props = {};
    props.cbData = std::min<DWORD>(size, sizeof props);
    props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    props.dwSampleFlags = m_dwFlags;
    props.lActual = m_lActual;
    props.tStart = m_tStart;
    props.tStop = m_tStop;
    props.dwStreamId = m_dwStreamId;
    props.pMediaType = m_pMediaType;
    props.pbBuffer = m_pBuffer;
    props.cbBuffer = m_cbBuffer;
    std::memcpy(properties, &props, props.cbData);
    return S_OK;
}

// Writes the fields that `size` covers, up to the stream identifier; the media type and the
// buffer stay the sample's own.
HRESULT STDMETHODCALLTYPE CSpeedSample::SetProperties(DWORD size, const BYTE* properties) {
    if (!properties)
        return E_POINTER;
    AM_SAMPLE2_PROPERTIES props = {};
    std::memcpy(&props, properties, std::min<DWORD>(size, sizeof props));
    if (size >= offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD)) {
        m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
        m_dwFlags = (m_dwFlags & AM_SAMPLE_TYPECHANGED) | (props.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
    }
    if (size >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG))
        m_lActual = props.lActual;
    if (size >= offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME)) {
        m_tStart = props.tStart;
        m_tStop = props.tStop;
    }
    if (size >= offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId) + sizeof(DWORD))
        m_dwStreamId = props.dwStreamId;
    return S_OK;
}

// ---- allocator -------------------------------------------------------------------------

CSpeedAllocator* CSpeedAllocator::Create() {
    auto* allocator = new CSpeedAllocator;
    allocator->NonDelegatingAddRef();
    return allocator;
}

CSpeedAllocator::CSpeedAllocator() : CUnknown(L"Speed allocator", nullptr) {}

CSpeedAllocator::~CSpeedAllocator() {
    FreeBuffers();
}

void CSpeedAllocator::FreeBuffers() {
    for (CSpeedSample* sample : m_samples) {
        VirtualFree(sample->Buffer(), 0, MEM_RELEASE);
        delete sample;
    }
    m_samples.clear();
    m_free.clear();
    m_freeHead = m_freeCount = 0;
    m_cbBuffer = 0;
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual)
        return E_POINTER;
    CAutoLock lock(&m_csFree);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (request->cBuffers <= 0 || request->cbBuffer <= 0)
        return E_INVALIDARG;
    if (m_freeCount != m_samples.size())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (static_cast<long>(m_samples.size()) != request->cBuffers || m_cbBuffer != request->cbBuffer) {
        FreeBuffers();
        for (long i = 0; i < request->cBuffers; ++i) {
            auto* buffer = static_cast<BYTE*>(
                VirtualAlloc(nullptr, static_cast<SIZE_T>(request->cbBuffer), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!buffer) {
                FreeBuffers();
                return E_OUTOFMEMORY;
            }
            m_samples.push_back(new CSpeedSample(this, buffer, request->cbBuffer));
        }
        m_cbBuffer = request->cbBuffer;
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
    m_bCommitted = FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSpeedAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*,
                                                     DWORD flags) {
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_csFree);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (m_freeCount > 0) {
                CSpeedSample* free = m_free[m_freeHead];
                m_freeHead = (m_freeHead + 1) % m_free.size();
                --m_freeCount;
                free->Reset();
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
    m_free[(m_freeHead + m_freeCount) % m_free.size()] = static_cast<CSpeedSample*>(sample);
    ++m_freeCount;
    return S_OK;
}

// ---- source ----------------------------------------------------------------------------

// Always its own allocator, whatever the downstream pin offers: the frames are in its buffers.
class CSpeedSource::COutputPin : public CBaseOutputPin {
public:
    COutputPin(CSpeedSource* source, HRESULT* phr)
        : CBaseOutputPin(L"Speed source pin", source, &source->m_csFilter, phr, L"Out"), m_pSource(source) {}

    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_pSource->m_type ? S_OK : S_FALSE; }

    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_pSource->m_type);
    }

    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) override {
        *ppAllocator = nullptr;
        IMemAllocator* own = m_pSource->m_pAllocator;
        HRESULT hr = pin->NotifyAllocator(own, TRUE);
        if (FAILED(hr))
            return hr;
        own->AddRef();
        *ppAllocator = own;
        return S_OK;
    }

    // The buffers were made at creation, one per distinct frame; nothing to decide.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

    HRESULT Active() override {
        const HRESULT hr = CBaseOutputPin::Active();
        if (SUCCEEDED(hr))
            m_pSource->StartPushing();
        return hr;
    }

    HRESULT Inactive() override {
        // The decommit fails the thread's next GetBuffer; then it is joined.
        const HRESULT hr = CBaseOutputPin::Inactive();
        m_pSource->StopPushing();
        return hr;
    }

private:
    CSpeedSource* m_pSource;
};

CSpeedSource* CSpeedSource::Create(const std::string& format, long width, long height, int frameCount) {
    auto* source = new CSpeedSource(format, width, height, frameCount);
    source->NonDelegatingAddRef();
    return source;
}

CSpeedSource::CSpeedSource(const std::string& format, long width, long height, int frameCount)
    : CBaseFilter(L"Speed source", nullptr, &m_csFilter, GUID_NULL),
      m_type(MakeVideoType(format, width, height)),
      m_frameBytes(::FrameBytes(format, width, height)),
      m_frameCount(frameCount),
      m_frameDuration(333333) {
    m_pAllocator = CSpeedAllocator::Create();
    ALLOCATOR_PROPERTIES wanted = {kDistinctFrames, static_cast<long>(m_frameBytes), 1, 0}, actual = {};
    if (SUCCEEDED(m_pAllocator->SetProperties(&wanted, &actual))) {
        // Cheap distinct contents: the routines do not branch on pixel values.
        for (size_t f = 0; f < m_pAllocator->BufferCount(); ++f) {
            BYTE* frame = m_pAllocator->BufferAt(f);
            for (size_t i = 0; i < m_frameBytes; ++i)
                frame[i] = static_cast<BYTE>((i + f) * 2654435761u >> 24);
        }
    }
    m_hDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HRESULT hr = S_OK;
    m_pPin = new COutputPin(this, &hr);
}

CSpeedSource::~CSpeedSource() {
    StopPushing();
    delete m_pPin;
    m_pAllocator->NonDelegatingRelease();
    CloseHandle(m_hDone);
}

int CSpeedSource::GetPinCount() {
    return 1;
}

CBasePin* CSpeedSource::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

IPin* CSpeedSource::OutputPin() {
    return m_pPin;
}

void CSpeedSource::StartPushing() {
    StopPushing();
    m_delivered = 0;
    m_lastResult = S_OK;
    m_seconds = 0;
    InterlockedExchange(&m_stop, 0);
    ResetEvent(m_hDone);
    m_thread = std::thread([this] { Push(); });
}

void CSpeedSource::StopPushing() {
    if (!m_thread.joinable())
        return;
    InterlockedExchange(&m_stop, 1);
    m_thread.join();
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
    QueryPerformanceCounter(&start);
    int delivered = 0;
    HRESULT hr = S_OK;
    for (int i = 0; i < m_frameCount && m_stop == 0; ++i) {
        IMediaSample* sample = nullptr;
        hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            break;
        REFERENCE_TIME t0 = i * m_frameDuration, t1 = t0 + m_frameDuration;
        sample->SetTime(&t0, &t1);
        sample->SetActualDataLength(static_cast<long>(m_frameBytes));
        sample->SetSyncPoint(TRUE);
        sample->SetDiscontinuity(i == 0);
        hr = m_pPin->Deliver(sample);
        sample->Release();
        if (hr != S_OK)
            break;
        ++delivered;
    }
    QueryPerformanceCounter(&end);
    m_delivered = delivered;
    m_lastResult = hr;
    m_seconds = SecondsBetween(start, end);
    if (delivered == m_frameCount && m_stop == 0)
        m_pPin->DeliverEndOfStream();
    SetEvent(m_hDone);
}

bool CSpeedSource::WaitUntilDone(DWORD timeoutMs) {
    return WaitForSingleObject(m_hDone, timeoutMs) == WAIT_OBJECT_0;
}

// ---- sink ------------------------------------------------------------------------------

class CSpeedSink::CInputPin : public CBaseInputPin {
public:
    CInputPin(CSpeedSink* sink, HRESULT* phr)
        : CBaseInputPin(L"Speed sink pin", sink, &sink->m_csFilter, phr, L"In"), m_pSink(sink) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator)
            return E_POINTER;
        *ppAllocator = nullptr;
        if (!m_pSink->m_pOwnAllocator)
            return VFW_E_NO_ALLOCATOR;
        return GetInterface(static_cast<IMemAllocator*>(m_pSink->m_pOwnAllocator),
                            reinterpret_cast<void**>(ppAllocator));
    }

    // No copy, no properties read: the state check and a count.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        if (!sample)
            return E_POINTER;
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
        InterlockedIncrement(&m_pSink->m_received);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        const HRESULT hr = CheckStreaming();
        if (hr != S_OK)
            return hr;
        m_pSink->ReceivedEndOfStream();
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

CSpeedSink::CSpeedSink(bool ownAllocator) : CBaseFilter(L"Speed sink", nullptr, &m_csFilter, GUID_NULL) {
    HRESULT hr = S_OK;
    m_pPin = new CInputPin(this, &hr);
    m_hEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ownAllocator)
        m_pOwnAllocator = CSpeedAllocator::Create();
}

CSpeedSink::~CSpeedSink() {
    delete m_pPin;
    if (m_pOwnAllocator)
        m_pOwnAllocator->NonDelegatingRelease();
    CloseHandle(m_hEnd);
}

HRESULT STDMETHODCALLTYPE CSpeedSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CSpeedSink::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

int CSpeedSink::GetPinCount() {
    return 1;
}

CBasePin* CSpeedSink::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

IPin* CSpeedSink::InputPin() {
    return m_pPin;
}

HRESULT STDMETHODCALLTYPE CSpeedSink::Stop() {
    m_completion.Drop();
    return CBaseFilter::Stop();
}

HRESULT STDMETHODCALLTYPE CSpeedSink::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    m_completion.Running();
    return hr;
}

void CSpeedSink::ReceivedEndOfStream() {
    m_completion.EndOfStream();
    SetEvent(m_hEnd);
}

void CSpeedSink::ResetCounts() {
    InterlockedExchange(&m_received, 0);
    ResetEvent(m_hEnd);
}

bool CSpeedSink::WaitForEndOfStream(DWORD timeoutMs) {
    return WaitForSingleObject(m_hEnd, timeoutMs) == WAIT_OBJECT_0;
}

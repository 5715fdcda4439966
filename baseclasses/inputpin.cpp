// CBaseInputPin: allocator negotiation and the checks made on every received sample.
#include "basepin.h"

#include <cstring>
#include <utility>

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT),
      m_bReadOnly(FALSE),
      m_bRunTimeError(FALSE),
      m_SampleProps(),
      m_pSampleType(nullptr) {}

CBaseInputPin::~CBaseInputPin() {
    DeleteMediaType(m_pSampleType);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The order decides which answer is given when several conditions hold: a flush hides a run-time
// error. Flushing yields S_FALSE, a success code, so callers must compare with S_OK rather than
// use FAILED.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator)
        m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_bReadOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    // Decommitting makes a thread that waits in the allocator for a free buffer return with an
    // error, so streaming can stop. The allocator itself is kept for the next run.
    if (m_pAllocator)
        return m_pAllocator->Decommit();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        ComPtr<IMemAllocator> created;
        const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                            created.PutVoid());
        if (FAILED(hr))
            return hr;
        m_pAllocator = std::move(created);
    }
    *ppAllocator = ComPtr<IMemAllocator>(m_pAllocator).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    m_pAllocator = ComPtr<IMemAllocator>::Retain(allocator);
    m_bReadOnly = readOnly;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*props*/) {
    // Tells the connecting output pin that this pin has no buffer requirements of its own.
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::ReadSampleProperties(IMediaSample* sample) {
    DeleteMediaType(m_pSampleType);
    m_pSampleType = nullptr;

    ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, sample2.PutVoid())) && sample2 &&
        SUCCEEDED(sample2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps))))
        return S_OK;

    // A sample with the basic interface only: gather the same properties one by one.
    AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
    memset(&props, 0, sizeof(props));
    props.cbData = sizeof(props);
    props.dwStreamId = AM_STREAM_MEDIA;
    if (sample->IsDiscontinuity() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK)
        props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    const HRESULT timed = sample->GetTime(&props.tStart, &props.tStop);
    if (SUCCEEDED(timed)) {
        props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (timed == S_OK)
            props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
    }
    if (sample->GetMediaType(&m_pSampleType) == S_OK && m_pSampleType) {
        props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        props.pMediaType = m_pSampleType;
    }
    props.lActual = sample->GetActualDataLength();
    sample->GetPointer(&props.pbBuffer);
    props.cbBuffer = sample->GetSize();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    hr = ReadSampleProperties(sample);
    if (FAILED(hr))
        return hr;
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        HRESULT copied = S_OK;
        CMediaType changed(*m_SampleProps.pMediaType, &copied);
        const HRESULT checked = FAILED(copied) ? copied : CheckMediaType(&changed);
        if (checked != S_OK) {
            // The stream cannot go on in a type that this pin refuses. A type that the pin
            // could take but the filter downstream refuses says so.
            const HRESULT refusal = checked == VFW_E_TYPE_NOT_ACCEPTED ? checked : VFW_E_INVALIDMEDIATYPE;
            // From here CheckStreaming answers VFW_E_RUNTIME_ERROR to further samples until the
            // flag is cleared.
            m_bRunTimeError = TRUE;
            m_pFilter->NotifyEvent(EC_ERRORABORT, refusal, 0);
            return refusal;
        }
    }
    return S_OK;
}

// Stops at the first sample that does not return S_OK and leaves it uncounted. If the second of
// three gives S_FALSE, `*processed` is 1 and the result is S_FALSE. A count of 0 returns S_OK.
HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() {
    // S_OK means that Receive may block, the cautious answer for a pin that cannot promise
    // otherwise.
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() {
    // No lock is taken here; from now on CheckStreaming turns samples away with S_FALSE.
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() {
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

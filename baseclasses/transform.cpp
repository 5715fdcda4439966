// CTransformFilter and its two pins.
#include "transform.h"

#include <cstddef>
#include <new>
#include <utility>

// ---- input pin -------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    if (hr != S_OK)
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (output->IsConnected()) {
        // A copy: this check may run on any thread (a QueryAccept) while the streaming thread
        // stores a type that a sample carried into the output pin.
        CMediaType outputType;
        hr = output->CopyCurrentMediaType(&outputType);
        if (FAILED(hr))
            return hr;
        return m_pTransformFilter->CheckTransform(type, &outputType);
    }
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    // Read before the pin looks whether it flushes: a flush that begins and ends between that
    // look and the filter's work still shows as a moved epoch, so the sample, which came
    // before it, goes nowhere.
    LONG epoch = m_pTransformFilter->ContinuityEpoch();
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    // A type change that the check accepted becomes the connection's type from this sample on.
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) && m_SampleProps.pMediaType) {
        CMediaType changed(*m_SampleProps.pMediaType, &hr);
        if (SUCCEEDED(hr))
            hr = StoreMediaType(changed);
        if (SUCCEEDED(hr))
            hr = m_pTransformFilter->SetMediaType(PINDIR_INPUT, &changed);
        if (FAILED(hr)) {
            m_bRunTimeError = TRUE;
            m_pTransformFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }
    if ((m_SampleProps.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) && m_SampleProps.dwStreamId == AM_STREAM_MEDIA) {
        m_pTransformFilter->DeliverHeld(epoch);
        epoch = m_pTransformFilter->AdvanceEpochFrom(epoch);
    }
    return m_pTransformFilter->Receive(sample, epoch);
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::ReceiveCanBlock() {
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    IMemInputPin* downstream = output->DownstreamInput();
    if (downstream)
        return downstream->ReceiveCanBlock();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    m_pTransformFilter->DeliverHeld(m_pTransformFilter->ContinuityEpoch());
    return m_pTransformFilter->EndOfStream();
}

// Flushing runs on a thread other than the streaming one and must not wait for the receive
// lock: it is what releases a streaming thread blocked downstream. Each call goes downstream
// under the flush lock, so that a flush of the filter's own (FlushDownstream) never falls
// between its BeginFlush and EndFlush.
HRESULT STDMETHODCALLTYPE CTransformInputPin::BeginFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    CAutoLock flushLock(&m_pTransformFilter->m_csFlush);
    const HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    m_pTransformFilter->AdvanceEpoch();
    return m_pTransformFilter->BeginFlush();
}

HRESULT STDMETHODCALLTYPE CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    CAutoLock flushLock(&m_pTransformFilter->m_csFlush);
    const HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

// Under the receive lock, so that a frame held back from before the new segment goes
// downstream before it, and no sample is between the two.
HRESULT STDMETHODCALLTYPE CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    CBasePin::NewSegment(tStart, tStop, rate);
    m_pTransformFilter->DeliverHeld(m_pTransformFilter->ContinuityEpoch());
    m_pTransformFilter->AdvanceEpoch();
    return m_pTransformFilter->NewSegment(tStart, tStop, rate);
}

// ---- output pin ------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr,
                                         LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

CTransformOutputPin::~CTransformOutputPin() = default;

// The pass-through answers the graph's position and duration questions by asking the
// upstream filter through our input pin. It is aggregated, so that its interfaces lead back
// to this pin; where the platform has none, the pin answers neither interface.
void CTransformOutputPin::CreateSeekingPassThru() {
    ComPtr<IUnknown> inner;
    if (FAILED(CoCreateInstance(CLSID_SeekingPassThru, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid())) ||
        !inner)
        return;
    HRESULT hr = E_NOINTERFACE;
    {
        // The aggregated object's interfaces count on this pin: this reference goes through
        // the interface, before the inner unknown is kept or given back.
        ComPtr<ISeekingPassThru> passThru = inner.As<ISeekingPassThru>(IID_ISeekingPassThru);
        if (passThru)
            hr = passThru->Init(FALSE, static_cast<IPin*>(m_pTransformFilter->m_pInput));
    }
    if (SUCCEEDED(hr))
        m_pPosition = std::move(inner);
}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_pPosition)
        return m_pPosition->QueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input->IsConnected())
        return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    m_mtTold = CMediaType();
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (SUCCEEDED(hr))
        hr = CopyCurrentMediaType(&m_mtTold);  // the type the downstream pin just accepted
    if (FAILED(hr))
        CBaseOutputPin::BreakConnect();
    return hr;
}

bool CTransformOutputPin::TypeAnnouncementPending() {
    return !CurrentMediaTypeIs(m_mtTold);
}

HRESULT CTransformOutputPin::AnnounceTypeOn(IMediaSample* sample) {
    if (!TypeAnnouncementPending())
        return S_OK;
    CMediaType current;
    const HRESULT hr = CopyCurrentMediaType(&current);
    if (FAILED(hr))
        return hr;
    return sample->SetMediaType(&current);
}

HRESULT CTransformOutputPin::AdoptDownstreamType(const CMediaType& type) {
    const HRESULT hr = StoreMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_mtTold.Set(type);
}

void CTransformOutputPin::SampleTaken(IMediaSample* sample) {
    // Only a type that AnnounceTypeOn attached: one that the downstream filter put on its own
    // buffer is the pin's only once the filter adopts it (AdoptDownstreamType).
    if (!TypeAnnouncementPending())
        return;
    AM_MEDIA_TYPE* carried = nullptr;
    if (sample->GetMediaType(&carried) != S_OK || carried == nullptr)
        return;
    // A copy that fails leaves the old told type: the next sample announces again.
    m_mtTold.Set(*carried);
    DeleteMediaType(carried);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input->IsConnected())
        return E_INVALIDARG;
    CMediaType inputType;
    const HRESULT hr = input->CopyCurrentMediaType(&inputType);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->CheckTransform(&inputType, type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

HRESULT STDMETHODCALLTYPE CTransformOutputPin::Notify(IBaseFilter* /*sender*/, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    if (hr != S_FALSE)
        return hr;
    // Not handled here: the message goes to the quality sink set on our input pin, or else to
    // the filter upstream of it.
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    IQualityControl* sink = input->QualitySink();
    if (sink)
        return sink->Notify(static_cast<IBaseFilter*>(m_pTransformFilter), q);
    IPin* upstream = input->GetConnected();
    if (!upstream)
        return VFW_E_NOT_FOUND;
    const ComPtr<IQualityControl> qc = ComPtr<IPin>::Retain(upstream).As<IQualityControl>(IID_IQualityControl);
    if (!qc)
        return VFW_E_NOT_FOUND;
    return qc->Notify(static_cast<IBaseFilter*>(m_pTransformFilter), q);
}

// ---- filter ----------------------------------------------------------------------------

CTransformFilter::CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid),
      m_pInput(nullptr),
      m_pOutput(nullptr),
      m_bEOSDelivered(FALSE),
      m_bSampleSkipped(FALSE),
      m_bStopping(false) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

int CTransformFilter::GetPinCount() {
    return 2;
}

HRESULT CTransformFilter::CreatePins() {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin(L"Transform input pin", this, &hr, L"XForm In");
    m_pOutput = new (std::nothrow) CTransformOutputPin(L"Transform output pin", this, &hr, L"XForm Out");
    if (!m_pInput || !m_pOutput || FAILED(hr))
        return E_OUTOFMEMORY;
    // Aggregation may add and release references on the pin, hence on this filter, whose
    // count is still zero: held for the while, so that they do not destroy it.
    InterlockedIncrement(&m_cRef);
    m_pOutput->CreateSeekingPassThru();
    InterlockedDecrement(&m_cRef);
    return S_OK;
}

CBasePin* CTransformFilter::GetPin(int n) {
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Pause() {
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped) {
        const BOOL inputConnected = m_pInput->IsConnected();
        const BOOL outputConnected = m_pOutput->IsConnected();
        BOOL started = FALSE;
        if (inputConnected && outputConnected) {
            // Both locks, filter lock first: whoever takes both takes them in this order (the
            // streaming thread holds the receive lock alone and never asks for the filter
            // lock), so the two threads cannot wait for each other.
            CAutoLock receiveLock(&m_csReceive);
            m_bEOSDelivered = FALSE;
            m_bSampleSkipped = FALSE;
            m_bStopping = false;
            const HRESULT hr = StartStreaming();
            if (FAILED(hr))
                return hr;
            started = TRUE;
        }
        const HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr)) {
            if (started) {
                CAutoLock receiveLock(&m_csReceive);
                StopStreaming();
            }
            return hr;
        }
        // An output without an input will never carry data: say so downstream at once.
        if (!inputConnected && outputConnected && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        return S_OK;
    }
    return CBaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE CTransformFilter::Stop() {
    CAutoLock filterLock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    const BOOL bothConnected = m_pInput->IsConnected() && m_pOutput->IsConnected();
    // A sample under way that gets a buffer after the decommit below is not delivered.
    m_bStopping = true;
    // Decommitting the allocators first makes the upstream filter's next GetBuffer fail and
    // releases a streaming thread that waits for one of our output buffers, so a sample under
    // way can finish and give up the receive lock.
    if (m_pInput->IsConnected())
        m_pInput->Inactive();
    if (m_pOutput->IsConnected())
        m_pOutput->Inactive();
    // Filter lock, then receive lock (see Pause). Holding the receive lock, a sample under way
    // has finished; the state is stopped before the lock is released, so a sample that
    // arrives afterwards is refused by the input pin.
    CAutoLock receiveLock(&m_csReceive);
    HRESULT hr = S_OK;
    if (bothConnected)
        hr = StopStreaming();
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return hr;
}

HRESULT CTransformFilter::Transform(IMediaSample* /*in*/, IMediaSample* /*out*/) {
    return E_UNEXPECTED;
}

HRESULT CTransformFilter::StartStreaming() {
    return S_OK;
}

HRESULT CTransformFilter::StopStreaming() {
    return S_OK;
}

HRESULT CTransformFilter::AlterQuality(Quality /*q*/) {
    return S_FALSE;
}

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*type*/) {
    return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*direction*/, IPin* /*pin*/) {
    return S_OK;
}

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*direction*/) {
    return S_OK;
}

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*receivePin*/) {
    return S_OK;
}

OutputSampleSource CTransformFilter::SourceOfSample(IMediaSample* in) const {
    OutputSampleSource source = {};
    source.Props = m_pInput->m_SampleProps;
    source.Props.pMediaType = nullptr;
    source.Props.pbBuffer = nullptr;
    source.HasMediaTime = in != nullptr && in->GetMediaTime(&source.MediaStart, &source.MediaStop) == S_OK;
    return source;
}

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    return InitializeOutputSampleFrom(SourceOfSample(in), out);
}

HRESULT CTransformFilter::InitializeOutputSampleFrom(const OutputSampleSource& source, IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES& inProps = source.Props;
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(inProps.dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
        flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = inProps.tStart;
    REFERENCE_TIME stop = inProps.tStop;
    const BOOL startValid = (inProps.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const BOOL stopValid = startValid && (inProps.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    ComPtr<IMediaSample> sample;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(sample.Put(), startValid ? &start : nullptr, stopValid ? &stop : nullptr,
                                              flags);
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_UNEXPECTED;

    BOOL copied = FALSE;
    ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, sample2.PutVoid())) && sample2) {
        // Read the output's own properties first, so that its data length and its
        // type-changed flag stay as the allocator set them.
        AM_SAMPLE2_PROPERTIES outProps = {};
        const DWORD size = static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId));
        if (SUCCEEDED(sample2->GetProperties(size, reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.cbData = size;
            outProps.dwTypeSpecificFlags = inProps.dwTypeSpecificFlags;
            outProps.dwSampleFlags =
                (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) | (inProps.dwSampleFlags & ~AM_SAMPLE_TYPECHANGED);
            outProps.tStart = inProps.tStart;
            outProps.tStop = inProps.tStop;
            copied = SUCCEEDED(sample2->SetProperties(size, reinterpret_cast<const BYTE*>(&outProps)));
        }
    }
    if (!copied) {
        // A sample with the basic interface only: the same properties one by one, and the
        // media times, which the properties block does not hold.
        if (startValid)
            sample->SetTime(&start, stopValid ? &stop : nullptr);
        sample->SetSyncPoint((inProps.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) != 0);
        sample->SetDiscontinuity((inProps.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
        sample->SetPreroll((inProps.dwSampleFlags & AM_SAMPLE_PREROLL) != 0);
        if (source.HasMediaTime) {
            LONGLONG mediaStart = source.MediaStart, mediaStop = source.MediaStop;
            sample->SetMediaTime(&mediaStart, &mediaStop);
        }
    }
    *out = sample.Detach();
    return S_OK;
}

LONG CTransformFilter::AdvanceEpochFrom(LONG epoch) {
    const LONG advanced = epoch + 1;
    return InterlockedCompareExchange(&m_nEpoch, advanced, epoch) == epoch ? advanced : epoch;
}

HRESULT CTransformFilter::DeliverHeld(LONG /*epoch*/) {
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample, LONG epoch) {
    const AM_SAMPLE2_PROPERTIES& props = m_pInput->m_SampleProps;
    if (props.dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    return MakeOutputs(sample, epoch);
}

HRESULT CTransformFilter::MakeOutputs(IMediaSample* in, LONG epoch) {
    const int count = OutputSampleCount(in);
    HRESULT hr = S_OK;
    for (m_iOutputSample = 0; m_iOutputSample < count; ++m_iOutputSample) {
        bool delivered = false;
        hr = TransformAndDeliver(in, epoch, &delivered);
        // The outputs after one that went nowhere are not made: a failure or refusal is
        // returned, a skip leaves the stream going.
        if (hr != S_OK || !delivered)
            break;
    }
    m_iOutputSample = 0;
    return hr;
}

int CTransformFilter::OutputSampleCount(IMediaSample*) {
    return 1;
}

HRESULT CTransformFilter::TransformAndDeliver(IMediaSample* sample, LONG epoch, bool* delivered) {
    *delivered = false;
    ComPtr<IMediaSample> out;
    HRESULT hr = InitializeOutputSample(sample, out.Put());
    if (FAILED(hr))
        return hr;
    // A flush or a stop may have ended the wait for the buffer: the sample it cut short is not
    // delivered. Checked again before delivery, since the frame takes a while.
    hr = StreamingCutShort(epoch);
    if (hr == S_OK) {
        hr = Transform(sample, out.Get());
        if (hr == S_OK)
            hr = m_pOutput->AnnounceTypeOn(out.Get());
        if (hr == S_OK) {
            hr = StreamingCutShort(epoch);
            if (hr == S_OK) {
                m_bSampleSkipped = FALSE;
                hr = m_pOutput->Deliver(out.Get());
                if (hr == S_OK) {
                    *delivered = true;
                    m_pOutput->SampleTaken(out.Get());
                }
            }
        } else if (hr == S_FALSE) {
            // A skipped sample: nothing goes downstream and the stream goes on.
            m_bSampleSkipped = TRUE;
            hr = S_OK;
        } else {
            // The stream cannot go on: refuse what follows until the next start or flush, and
            // tell the graph.
            m_pInput->m_bRunTimeError = TRUE;
            NotifyEvent(EC_ERRORABORT, hr, 0);
        }
    }
    return hr;
}

HRESULT CTransformFilter::StreamingCutShort(LONG epoch) {
    if (m_bStopping)
        return VFW_E_WRONG_STATE;
    if (m_pInput->IsFlushing() || ContinuityEpoch() != epoch)
        return S_FALSE;
    return S_OK;
}

HRESULT CTransformFilter::FlushDownstream(LONG epoch) {
    CAutoLock flushLock(&m_csFlush);
    if (m_pInput->IsFlushing() || ContinuityEpoch() != epoch)
        return S_FALSE;
    m_pOutput->DeliverBeginFlush();
    m_pOutput->DeliverEndFlush();
    return S_OK;
}

HRESULT CTransformFilter::EndOfStream() {
    const HRESULT hr = m_pOutput->DeliverEndOfStream();
    m_bEOSDelivered = TRUE;
    return hr;
}

HRESULT CTransformFilter::BeginFlush() {
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput->DeliverNewSegment(start, stop, rate);
}

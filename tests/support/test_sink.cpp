/*
 * Implements a configurable video renderer that records what reaches its input pin, so that a test
 * can steer the negotiation and afterwards check the outcome. The configuration decides which
 * types and allocators the pin takes and which calls fail. A delivered sample passes the base
 * pin's Receive first, is then copied into a record, and may also be held back to keep its buffer
 * busy. Streaming threads write the records and the test's thread reads them, so both go through
 * m_csRecord. That lock is dropped before kept samples are released and before the base classes
 * handle a flush or an end of stream.
 */
#include "test_sink.h"

#include <algorithm>
#include <cstring>

// A buffer of the test allocator seen through a delegating sample that calls the hooks of the
// configuration: onWrite at the first GetPointer, onReturn when the last reference goes.
class CHookedSample final : public IMediaSample2 {
public:
    // Takes over the caller's reference on inner instead of adding one. The configuration is held
    // by reference, so it must outlive the wrapper: the last Release still reads onReturn from it.
    CHookedSample(IMediaSample* inner, const TestSinkConfig& config) : m_inner(inner), m_config(config) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
        } else if (riid == IID_IMediaSample2) {
            // The wrapper offers IMediaSample2 only when the wrapped sample does, so a basic
            // sample still looks basic from outside. The reference is needed just for this check;
            // m_inner keeps the sample alive.
            IMediaSample2* inner2 = nullptr;
            if (FAILED(m_inner->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&inner2))))
                return E_NOINTERFACE;
            inner2->Release();
            *ppv = static_cast<IMediaSample2*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    // The inner sample is released before onReturn runs, so the wrapper no longer holds the buffer
    // when the hook is called. The count is kept in a local because the object is gone by the time
    // it is returned.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            m_inner->Release();
            if (m_config.onReturn)
                m_config.onReturn();
            delete this;
        }
        return static_cast<ULONG>(refs);
    }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        if (!m_written && m_config.onWrite) {
            // Set before the hook is called, so that a hook which itself asks for the pointer
            // doesn't run a second time.
            m_written = true;
            m_config.onWrite();
        }
        return m_inner->GetPointer(buffer);
    }
    long STDMETHODCALLTYPE GetSize() override { return m_inner->GetSize(); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_inner->GetTime(s, e); }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_inner->SetTime(s, e); }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return m_inner->IsSyncPoint(); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL v) override { return m_inner->SetSyncPoint(v); }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return m_inner->IsPreroll(); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL v) override { return m_inner->SetPreroll(v); }
    long STDMETHODCALLTYPE GetActualDataLength() override { return m_inner->GetActualDataLength(); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long n) override { return m_inner->SetActualDataLength(n); }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** t) override { return m_inner->GetMediaType(t); }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* t) override { return m_inner->SetMediaType(t); }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return m_inner->IsDiscontinuity(); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL v) override { return m_inner->SetDiscontinuity(v); }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_inner->GetMediaTime(s, e); }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_inner->SetMediaTime(s, e); }
    // A buffer address read from the properties comes straight from the inner sample and doesn't
    // count as a GetPointer, so onWrite isn't run for it.
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override {
        return WithInner2([&](IMediaSample2* inner) { return inner->GetProperties(size, properties); });
    }
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override {
        return WithInner2([&](IMediaSample2* inner) { return inner->SetProperties(size, properties); });
    }

private:
    // Private, so that the object can end only through Release and can't be placed on the stack.
    ~CHookedSample() = default;
    // Borrows the inner sample's IMediaSample2 for a single call and gives it back at once. The
    // call's own result is passed on; E_NOINTERFACE means that the inner sample is a basic one.
    template <typename Call>
    HRESULT WithInner2(Call call) {
        IMediaSample2* inner = nullptr;
        if (FAILED(m_inner->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&inner))))
            return E_NOINTERFACE;
        const HRESULT hr = call(inner);
        inner->Release();
        return hr;
    }

    IMediaSample* m_inner;
    const TestSinkConfig& m_config;
    // Starts at 1 for whoever receives the wrapper from GetBuffer, so no AddRef follows its
    // creation.
    volatile LONG m_refs = 1;
    bool m_written = false;
};

// Our own memory allocator, granted as the configuration says, recording what it was asked
// and what it granted; a chosen buffer leaves with a media type attached.
class CTestAllocator : public CMemAllocator {
public:
    // The options are read from the sink's configuration here, once. The sink must therefore have
    // its m_config in place before it creates the allocator.
    CTestAllocator(CTestSink* sink, HRESULT* phr)
        : CMemAllocator(L"Test allocator", nullptr, phr, OptionsOf(sink->m_config)), m_pSink(sink) {}

    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual)
            return E_POINTER;
        // Calls are numbered from 0: with failSetPropertiesCall at 1, the first call goes through
        // and the second returns E_FAIL. A call refused this way is neither recorded nor reported
        // to afterSetProperties, but it still uses up its number.
        const int call = static_cast<int>(InterlockedIncrement(&m_setPropertiesCalls)) - 1;
        if (call == m_pSink->m_config.failSetPropertiesCall)
            return E_FAIL;
        const HRESULT hr = CMemAllocator::SetProperties(request, actual);
        {
            CAutoLock lock(&m_pSink->m_csRecord);
            m_requested = *request;
            m_granted = *actual;
        }
        // Called after the lock is released, so the hook may query the sink, even by way of
        // another thread, without blocking on m_csRecord. It receives the call's number and the
        // base class's result.
        if (m_pSink->m_config.afterSetProperties)
            m_pSink->m_config.afterSetProperties(call, hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) override {
        const HRESULT hr = CMemAllocator::GetBuffer(sample, start, stop, flags);
        if (FAILED(hr))
            return hr;
        // Only buffers really obtained are numbered, from 0. The count runs on for the allocator's
        // whole life and isn't reset by a decommit or by ClearRecords.
        const int index = static_cast<int>(InterlockedIncrement(&m_handedOut)) - 1;
        const TestSinkConfig& config = m_pSink->m_config;
        if (index == config.typeChangeAtBuffer && config.typeChange)
            (*sample)->SetMediaType(config.typeChange.get());
        // Comes after the type change, so one buffer can have both: the type is already on the
        // inner sample when the wrapper takes over the reference that GetBuffer returned.
        if (index == config.hookAtBuffer)
            *sample = new CHookedSample(*sample, config);
        return hr;
    }

    ALLOCATOR_PROPERTIES m_requested = {};
    ALLOCATOR_PROPERTIES m_granted = {};

private:
    // Static because it runs while the base class is being constructed, before this class's own
    // members exist.
    static MemAllocatorOptions OptionsOf(const TestSinkConfig& config) {
        MemAllocatorOptions options;
        options.basicSamplesOnly = config.basicSamplesOnly;
        options.grantDelta = config.grantDelta;
        options.grantBufferSize = config.grantBufferSize;
        options.grantBuffers = config.bufferCount;
        return options;
    }

    CTestSink* m_pSink;
    volatile LONG m_handedOut = 0;
    volatile LONG m_setPropertiesCalls = 0;
};

// Puts the sink's configuration and counters in front of the base pin's behaviour. Except where
// the configuration settles the answer, calls end in the base class, so connection and streaming
// state stay its concern.
class CTestSink::CInputPin : public CRendererBase::CInputPin {
public:
    CInputPin(CTestSink* sink, HRESULT* phr) : CRendererBase::CInputPin(sink, L"Test sink pin", phr), m_pSink(sink) {}

    // The first rule that applies decides: insisting on the proposed type, then the test's accept
    // function, then the base class, which takes any video type. S_FALSE is a refusal here,
    // although SUCCEEDED would let it pass.
    HRESULT CheckMediaType(const CMediaType* type) override {
        const TestSinkConfig& config = m_pSink->m_config;
        if (config.insistOnProposed && config.proposedType)
            return *type == *config.proposedType ? S_OK : S_FALSE;
        if (config.accept)
            return config.accept(type);
        return CRendererBase::CInputPin::CheckMediaType(type);
    }

    // Offers the proposed type at position 0 and nothing after it. Without a proposed type the
    // list is empty from the start, which leaves the choice of type to the upstream pin.
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0 || !m_pSink->m_config.proposedType)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(*m_pSink->m_config.proposedType);
    }

    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator)
            return E_POINTER;
        {
            CAutoLock lock(&m_pSink->m_csRecord);
            ++m_pSink->m_getAllocator;
        }
        return CRendererBase::CInputPin::GetAllocator(ppAllocator);
    }

    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!props)
            return E_POINTER;
        if (!m_pSink->m_config.hasRequirements)
            return E_NOTIMPL;
        *props = m_pSink->m_config.requirements;
        return S_OK;
    }

    // Refuses any allocator but the sink's own when configured so, which makes an upstream pin
    // that insists on its own allocator fail. A null pointer isn't judged here but left to the
    // base class.
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        if (m_pSink->m_config.refuseOtherAllocators && allocator != nullptr &&
            allocator != static_cast<IMemAllocator*>(m_pSink->m_pOwnAllocator))
            return E_FAIL;
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }

    HRESULT Inactive() override {
        // Decommitting first: an upstream thread that waits for a buffer is released before
        // the kept samples free one.
        const HRESULT hr = CBaseInputPin::Inactive();
        m_pSink->ReleaseKept();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        if (!sample)
            return E_POINTER;
        {
            // Counted before the base class sees the sample, because a sample arriving during a
            // flush may be refused there and would then leave no trace.
            CAutoLock lock(&m_pSink->m_csRecord);
            if (m_pSink->m_bInFlush)
                ++m_pSink->m_samplesDuringFlush;
        }
        const HRESULT hr = CBaseInputPin::Receive(sample);
        // Anything but S_OK, S_FALSE included, means the sample wasn't accepted, so it is neither
        // recorded nor kept.
        if (hr != S_OK)
            return hr;
        m_pSink->Record(sample);
        if (m_pSink->m_config.keepDelivered) {
            // This reference keeps the buffer from returning to its allocator after Receive ends.
            // It is given up when newer samples push this one out, or in ReleaseKept on a flush,
            // on going inactive or on destruction.
            sample->AddRef();
            IMediaSample* oldest = nullptr;
            {
                CAutoLock lock(&m_pSink->m_csRecord);
                m_pSink->m_kept.push_back(sample);
                const size_t most = m_pSink->m_config.keepAtMost;
                // A limit of 0 keeps everything. With a limit of 2, the third sample makes the
                // list 3 long and the front one leaves, so the two newest stay.
                if (most > 0 && m_pSink->m_kept.size() > most) {
                    oldest = m_pSink->m_kept.front();
                    m_pSink->m_kept.erase(m_pSink->m_kept.begin());
                }
            }
            if (oldest != nullptr)
                oldest->Release();  // outside the lock: its allocator may wake a waiter
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        {
            CAutoLock lock(&m_pSink->m_csRecord);
            ++m_pSink->m_beginFlush;
            // A begin while a flush is already open is unpaired, as is an end without one. The
            // calls begin, begin, end give 2 begins, 1 end and 1 unpaired call.
            if (m_pSink->m_bInFlush)
                ++m_pSink->m_unpairedFlushCalls;
            m_pSink->m_bInFlush = true;
        }
        const HRESULT hr = CBaseInputPin::BeginFlush();
        // A renderer lets go of what it holds when it is flushed.
        m_pSink->ReleaseKept();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE EndFlush() override {
        {
            CAutoLock lock(&m_pSink->m_csRecord);
            ++m_pSink->m_endFlush;
            if (!m_pSink->m_bInFlush)
                ++m_pSink->m_unpairedFlushCalls;
            m_pSink->m_bInFlush = false;
        }
        // Goes to the renderer's pin and not straight to CBaseInputPin, since that is where an end
        // of stream held for the next Run is dropped.
        return CRendererBase::CInputPin::EndFlush();
    }

    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        {
            CAutoLock lock(&m_pSink->m_csRecord);
            ++m_pSink->m_newSegment;
        }
        return CBaseInputPin::NewSegment(start, stop, rate);
    }

private:
    CTestSink* m_pSink;
};

// The reference added here belongs to the caller, who ends the sink's life with Release.
CTestSink* CTestSink::Create(const TestSinkConfig& config) {
    auto* sink = new CTestSink(config);
    sink->NonDelegatingAddRef();
    return sink;
}

CTestSink::CTestSink(const TestSinkConfig& config) : CRendererBase(L"Test sink"), m_config(config) {
    HRESULT hr = S_OK;
    SetInputPin(new CInputPin(this, &hr));
    // An auto-reset event, initially unset: one wait consumes the signal, and several samples
    // recorded in between leave just one. WaitForSamples therefore goes by the count, not by the
    // event.
    m_hSample = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // With neither choice the pin has no allocator to hand out, and GetAllocator answers
    // VFW_E_NO_ALLOCATOR.
    if (m_config.allocator == TestSinkConfig::Allocator::Own) {
        m_pOwnAllocator = new CTestAllocator(this, &hr);
        SetOwnAllocator(m_pOwnAllocator);
    } else if (m_config.allocator == TestSinkConfig::Allocator::Default) {
        OfferDefaultAllocator();
    }
}

CTestSink::~CTestSink() {
    // Kept samples go back while the pin and the own allocator still exist; the base class's
    // destructor, which lets go of both, runs after this one.
    ReleaseKept();
    if (m_pSeeking)
        m_pSeeking->Release();
    CloseHandle(m_hSample);
}

HRESULT STDMETHODCALLTYPE CTestSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // With Pitch::None the interface is hidden altogether, so callers meet a renderer that doesn't
    // know it, as opposed to one whose query fails.
    if (riid == IID_ISurfacePitch && m_config.pitch != TestSinkConfig::Pitch::None)
        return GetInterface(static_cast<ISurfacePitch*>(this), ppv);
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_config.seeking) {
        // The pass-through is created at the first request and then reused. The lock keeps two
        // threads asking at once from creating two.
        CAutoLock lock(&m_csRecord);
        if (!m_pSeeking) {
            // Aggregated: the pass-through's interfaces lead back to this filter.
            IUnknown* inner = nullptr;
            if (FAILED(CoCreateInstance(CLSID_SeekingPassThru, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&inner))) || !inner) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            ISeekingPassThru* passThru = nullptr;
            if (SUCCEEDED(inner->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&passThru)))) {
                passThru->Init(TRUE, Input());
                passThru->Release();
            }
            // This is the inner object's own IUnknown, which doesn't count on the filter, so
            // holding it doesn't keep the filter alive in a circle. Interfaces obtained through it
            // do count on the filter.
            m_pSeeking = inner;
        }
        return m_pSeeking->QueryInterface(riid, ppv);
    }
    return CRendererBase::NonDelegatingQueryInterface(riid, ppv);
}

void CTestSink::EndOfStreamAccepted() {
    {
        // Counted before the base class may send EC_COMPLETE, so a test woken by that event
        // already finds the end of stream and its sample count.
        CAutoLock lock(&m_csRecord);
        ++m_eos;
        m_samplesAtEos = long(m_samples.size());
    }
    CRendererBase::EndOfStreamAccepted();
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfaceSize(LONG* width, LONG* height) {
    if (!width || !height)
        return E_POINTER;
    *width = *height = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfaceFourCC(DWORD* fourCC) {
    if (!fourCC)
        return E_POINTER;
    *fourCC = 0;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfaceBitCount(LONG* bitsPerPixel) {
    if (!bitsPerPixel)
        return E_POINTER;
    *bitsPerPixel = 16;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfaceAlignment(LONG* bytes) {
    if (!bytes)
        return E_POINTER;
    *bytes = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfaceBufferCount(LONG* count) {
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CTestSink::GetSurfacePitch(LONG* pitch) {
    if (!pitch)
        return E_POINTER;
    int query;
    {
        CAutoLock lock(&m_csRecord);
        // Queries are numbered from 0. With pitchFailsFromQuery at 2, queries 0 and 1 are answered
        // and later ones fail without touching *pitch; a negative value turns this off. A call
        // with a null pointer isn't counted.
        query = m_pitchQueries++;
    }
    if (m_config.pitchFailsFromQuery >= 0 && query >= m_config.pitchFailsFromQuery)
        return E_FAIL;
    if (m_config.pitch == TestSinkConfig::Pitch::Fails) {
        // A failing query can still write a value, which shows whether the caller uses the output
        // without looking at the result.
        if (m_config.failWritesPitch)
            *pitch = m_config.pitchValue;
        return E_FAIL;
    }
    *pitch = m_config.pitchValue;
    return S_OK;
}

// Fills the record without the lock, since copying a frame can take long, and locks only to append
// it. The sample's data is copied, so the record stays valid after the buffer is reused.
void CTestSink::Record(IMediaSample* sample) {
    RecordedSample record;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    record.actual = sample->GetActualDataLength();
    record.size = sample->GetSize();
    // The smaller length limits the copy to the buffer: with 700 bytes claimed in a buffer of 600,
    // 600 are copied while record.actual still says 700.
    if (m_config.recordBytes && data && record.actual > 0)
        record.bytes.assign(data, data + std::min(record.actual, record.size));
    record.timeResult = sample->GetTime(&record.start, &record.stop);
    record.mediaTimeResult = sample->GetMediaTime(&record.mediaStart, &record.mediaStop);
    // These three answer S_OK for yes and S_FALSE for no. Both are success codes, so only a
    // comparison with S_OK tells them apart.
    record.syncPoint = sample->IsSyncPoint() == S_OK;
    record.discontinuity = sample->IsDiscontinuity() == S_OK;
    record.preroll = sample->IsPreroll() == S_OK;
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES props = {};
        if (SUCCEEDED(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) {
            record.hasProperties = true;
            record.sampleFlags = props.dwSampleFlags;
            record.typeSpecificFlags = props.dwTypeSpecificFlags;
            record.streamId = props.dwStreamId;
        }
        sample2->Release();
    }
    AM_MEDIA_TYPE* type = nullptr;
    // A sample without a type change answers S_FALSE. With S_OK the caller owns the returned
    // structure, so it is freed once the record has its own copy.
    if (sample->GetMediaType(&type) == S_OK && type) {
        record.hasMediaType = true;
        record.mediaType.Set(*type);
        DeleteMediaType(type);
    }
    {
        CAutoLock lock(&m_csRecord);
        m_samples.push_back(std::move(record));
    }
    // Signalled after the record is in the list, so a waiter that wakes finds it counted.
    SetEvent(m_hSample);
}

void CTestSink::ReleaseKept() {
    std::vector<IMediaSample*> kept;
    {
        CAutoLock lock(&m_csRecord);
        // The list is emptied under the lock and released outside it: a Release can run a test's
        // onReturn hook or wake a thread waiting for a buffer. After the swap a second caller
        // finds nothing, so no sample is released twice.
        kept.swap(m_kept);
    }
    for (IMediaSample* sample : kept)
        sample->Release();
}

size_t CTestSink::KeptCount() {
    CAutoLock lock(&m_csRecord);
    return m_kept.size();
}

int CTestSink::SamplesDuringFlush() {
    CAutoLock lock(&m_csRecord);
    return m_samplesDuringFlush;
}

// Returns a copy, frame bytes included, which the test can examine while streaming goes on.
// SampleCount is the cheaper call when only the number matters.
std::vector<RecordedSample> CTestSink::Samples() {
    CAutoLock lock(&m_csRecord);
    return m_samples;
}

size_t CTestSink::SampleCount() {
    CAutoLock lock(&m_csRecord);
    return m_samples.size();
}

int CTestSink::EndOfStreamCount() {
    CAutoLock lock(&m_csRecord);
    return m_eos;
}

long CTestSink::SamplesAtEndOfStream() {
    CAutoLock lock(&m_csRecord);
    return m_samplesAtEos;
}

int CTestSink::UnpairedFlushCalls() {
    CAutoLock lock(&m_csRecord);
    return m_unpairedFlushCalls;
}

int CTestSink::BeginFlushCount() {
    CAutoLock lock(&m_csRecord);
    return m_beginFlush;
}

int CTestSink::EndFlushCount() {
    CAutoLock lock(&m_csRecord);
    return m_endFlush;
}

int CTestSink::NewSegmentCount() {
    CAutoLock lock(&m_csRecord);
    return m_newSegment;
}

int CTestSink::PitchQueries() {
    CAutoLock lock(&m_csRecord);
    return m_pitchQueries;
}

int CTestSink::GetAllocatorCalls() {
    CAutoLock lock(&m_csRecord);
    return m_getAllocator;
}

// Compares with the allocator the pin currently holds, so having handed out the own allocator
// isn't enough: the upstream pin must have settled on it.
bool CTestSink::UsesOwnAllocator() {
    return m_pOwnAllocator && Input()->CurrentAllocator() == static_cast<IMemAllocator*>(m_pOwnAllocator);
}

IMemAllocator* CTestSink::NotifiedAllocator() {
    return Input()->CurrentAllocator();
}

// Shows the latest SetProperties call that reached the base class. All fields are zero before the
// first one, or when the sink has no allocator of its own.
ALLOCATOR_PROPERTIES CTestSink::RequestedProperties() {
    CAutoLock lock(&m_csRecord);
    return m_pOwnAllocator ? m_pOwnAllocator->m_requested : ALLOCATOR_PROPERTIES{};
}

ALLOCATOR_PROPERTIES CTestSink::GrantedProperties() {
    CAutoLock lock(&m_csRecord);
    return m_pOwnAllocator ? m_pOwnAllocator->m_granted : ALLOCATOR_PROPERTIES{};
}

// Starts a new count within the same connection. The GetAllocator calls, the unpaired flush calls,
// the kept samples and an open flush are left as they are; -1 stands for no end of stream yet.
void CTestSink::ClearRecords() {
    CAutoLock lock(&m_csRecord);
    m_samples.clear();
    m_eos = m_beginFlush = m_endFlush = m_newSegment = 0;
    m_samplesAtEos = -1;
    m_pitchQueries = 0;
    m_samplesDuringFlush = 0;
}

// Waits for the total since the last ClearRecords, not for count further samples. The count is
// checked before the time, so a timeout of 0 still succeeds when enough samples are there.
bool CTestSink::WaitForSamples(size_t count, DWORD timeoutMs) {
    const DWORD begin = GetTickCount();
    for (;;) {
        if (SampleCount() >= count)
            return true;
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD spent = GetTickCount() - begin;
        if (spent >= timeoutMs)
            return false;
        // Sleeps at most 50 ms at a time, so a signal consumed by another waiter only delays the
        // next check. With a timeout of 120 and 100 spent, it waits 20.
        WaitForSingleObject(m_hSample, std::min<DWORD>(timeoutMs - spent, 50));
    }
}

// A trivial transform on CTransformFilter: copies each input sample into its output sample,
// with switches that make it skip or fail samples and fail its start, and counters of what
// the base class called.
#pragma once

#include <gtest/gtest.h>
#include <streams.h>

#include <set>

// {6c1d2f0e-2b7a-4a54-9f0e-3c2d5b1a7e01}
static const GUID CLSID_TestPassThrough = {0x6c1d2f0e, 0x2b7a, 0x4a54, {0x9f, 0x0e, 0x3c, 0x2d, 0x5b, 0x1a, 0x7e, 0x01}};

// The base class drives the overrides below: type checks and buffer sizing while pins connect,
// then Transform once per sample between StartStreaming and StopStreaming. The sample index comes
// from m_transforms, which nothing here resets, so indices in m_skipped and m_failAt run on across
// a stop and restart. The switches are plain fields read without a lock, so set them while no
// samples flow.
class CPassThrough : public CTransformFilter {
public:
    // A new filter with one reference on its owning unknown (its own when `outer` is null).
    static CPassThrough* Create(LPUNKNOWN outer = nullptr) {
        auto* filter = new CPassThrough(outer);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return the filter.
        EXPECT_EQ(S_OK, filter->CreatePins());
        filter->NonDelegatingAddRef();
        return filter;
    }

    HRESULT CheckInputType(const CMediaType* in) override {
        InterlockedIncrement(&m_checkInput);
        if (*in->Type() != MEDIATYPE_Video || *in->FormatType() != FORMAT_VideoInfo ||
            in->FormatLength() < sizeof(VIDEOINFOHEADER))
            return E_INVALIDARG;
        // GUID_NULL turns the refusal off, so a type whose own subtype is GUID_NULL still passes.
        if (m_refusedSubtype != GUID_NULL && *in->Subtype() == m_refusedSubtype)
            return E_INVALIDARG;
        return S_OK;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        // Format blocks are not compared, so the two sides may differ in size; Transform copes by
        // cutting the copy to the output buffer.
        if (*out->Type() != MEDIATYPE_Video || *out->Subtype() != *in->Subtype())
            return E_UNEXPECTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return m_pInput->CopyCurrentMediaType(type);
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Saved before any adjustment, so m_request shows what the caller passed in.
        m_request = *request;
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = wanted.cBuffers > 0 ? wanted.cBuffers : 1;
        CMediaType input;
        m_pInput->CopyCurrentMediaType(&input);
        // The input type alone sets the size, replacing whatever size was requested. A request of
        // all zeros with a sample size of 0 becomes one buffer of 1 byte, aligned to 1.
        wanted.cbBuffer = static_cast<long>(input.GetSampleSize());
        if (wanted.cbBuffer <= 0)
            wanted.cbBuffer = 1;
        wanted.cbAlign = wanted.cbAlign > 0 ? wanted.cbAlign : 1;
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        return FAILED(hr) ? hr : S_OK;
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        // The increment returns the new count, so the first sample has index 0. Skipped and failed
        // samples use up an index too.
        const LONG index = InterlockedIncrement(&m_transforms) - 1;
        AM_MEDIA_TYPE* carried = nullptr;
        // Looked at before the skip and fail switches, so a type carried by a skipped sample still
        // counts. The returned type is a copy that must be freed here.
        if (out->GetMediaType(&carried) == S_OK && carried) {
            InterlockedIncrement(&m_outputTypes);
            DeleteMediaType(carried);
        }
        // Tested before m_failAt, so an index named by both is skipped.
        if (m_skipped.count(index))
            return S_FALSE;
        if (index == m_failAt)
            return E_FAIL;
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        long bytes = in->GetActualDataLength();
        // With 1000 bytes of input and a 999-byte output buffer, 999 are copied and reported.
        if (bytes > out->GetSize())
            bytes = out->GetSize();
        memcpy(dst, src, static_cast<size_t>(bytes));
        out->SetActualDataLength(bytes);
        return S_OK;
    }

    HRESULT StartStreaming() override {
        // Counted before the result is chosen, so a refused start counts as well.
        InterlockedIncrement(&m_starts);
        return m_failStart ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT StopStreaming() override {
        InterlockedIncrement(&m_stops);
        return S_OK;
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override {
        (direction == PINDIR_INPUT ? m_inputTypes : m_outputTypesSet)++;
        return CTransformFilter::SetMediaType(direction, type);
    }

    // The pins, without a reference.
    CTransformInputPin* Input() { return m_pInput; }
    CTransformOutputPin* Output() { return m_pOutput; }
    IBaseFilter* Filter() { return this; }
    BOOL Stopped() { return IsStopped(); }
    void ChangePins() { IncrementPinVersion(); }

    std::set<LONG> m_skipped;  // sample indices answered S_FALSE
    LONG m_failAt = -1;        // sample index answered E_FAIL
    bool m_failStart = false;
    GUID m_refusedSubtype = GUID_NULL;
    // These are raised with interlocked calls because samples may arrive on a streaming thread.
    // m_outputTypes counts types carried by output samples, while m_outputTypesSet counts
    // SetMediaType calls for the output pin.
    volatile LONG m_transforms = 0, m_starts = 0, m_stops = 0, m_checkInput = 0, m_outputTypes = 0;
    int m_inputTypes = 0, m_outputTypesSet = 0;
    ALLOCATOR_PROPERTIES m_request = {};

protected:
    explicit CPassThrough(LPUNKNOWN outer) : CTransformFilter(L"Pass-through", outer, CLSID_TestPassThrough) {}
};

// CBaseOutputPin: allocator decision, buffers and delivery to the downstream input pin.
#include "basepin.h"

// Holds the output side of a pin connection: CompleteConnect obtains the downstream pin's
// IMemInputPin and settles on an allocator, and BreakConnect gives both back. In between, Active
// and Inactive commit and decommit that allocator, GetDeliveryBuffer draws samples from it and
// Deliver hands them on through m_pInputPin. Stream notices such as end of stream and flushes
// belong to IPin, so they go through GetConnected instead.
CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

// BreakConnect nulls both pointers after releasing them, so a pin already disconnected releases
// nothing twice here.
CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAllocator) {
    *ppAllocator = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                        reinterpret_cast<void**>(ppAllocator));
    if (FAILED(hr))
        *ppAllocator = nullptr;
    return hr;
}

// On success the caller owns one reference in *ppAllocator; on failure it is null. A failure with
// the downstream pin's allocator is not returned: it only leads to the second attempt, whose
// result counts.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) {
    *ppAllocator = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // The downstream pin's requirements, when it states any, are what DecideBufferSize starts from.
    if (FAILED(pin->GetAllocatorRequirements(&request)))
        request = ALLOCATOR_PROPERTIES{};

    HRESULT hr = pin->GetAllocator(ppAllocator);
    if (SUCCEEDED(hr) && *ppAllocator) {
        // DecideBufferSize may change its argument, so each attempt gets a fresh copy: if the
        // first raises cBuffers from 1 to 3, the second still starts from 1.
        ALLOCATOR_PROPERTIES props = request;
        hr = DecideBufferSize(*ppAllocator, &props);
        if (SUCCEEDED(hr)) {
            // FALSE says that the samples are not read-only, so the downstream pin may modify them
            // in place.
            hr = pin->NotifyAllocator(*ppAllocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAllocator) {
        (*ppAllocator)->Release();
        *ppAllocator = nullptr;
    }

    // The downstream pin has no allocator of its own, or refused its own: use ours.
    hr = InitAllocator(ppAllocator);
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES props = request;
    hr = DecideBufferSize(*ppAllocator, &props);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(*ppAllocator, FALSE);
    if (FAILED(hr)) {
        (*ppAllocator)->Release();
        *ppAllocator = nullptr;
        return hr;
    }
    return S_OK;
}

// Expects both members to be null on entry, since it overwrites them without releasing.
HRESULT CBaseOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr) || !m_pInputPin) {
        m_pInputPin = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    hr = DecideAllocator(m_pInputPin, &m_pAllocator);
    if (FAILED(hr)) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
        // DecideAllocator has already released whatever it tried, so there is no reference left to
        // drop here.
        m_pAllocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // The downstream pin may hold its own reference, so Release alone need not end the
        // allocator's use; Decommit makes further GetBuffer calls fail and wakes waiting ones.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

// Can block until a buffer is free, unless flags ask otherwise; a decommit ends the wait with a
// failure.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!ppSample)
        return E_POINTER;
    *ppSample = nullptr;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, start, stop, flags);
}

// The caller keeps its reference to the sample. The answer is passed back unchanged, because
// CTransformFilter treats only S_OK as taken.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* connected = GetConnected();
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    return connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* connected = GetConnected();
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    return connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* connected = GetConnected();
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    return connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* connected = GetConnected();
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    return connected->NewSegment(start, stop, rate);
}

// End of stream and flushes travel downstream and so arrive at input pins; an output pin refuses
// them.
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

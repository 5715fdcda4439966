// CBaseOutputPin: allocator decision, buffers and delivery to the downstream input pin.
#include "basepin.h"

#include <utility>

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAllocator) {
    ComPtr<IMemAllocator> allocator;
    const HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                        allocator.PutVoid());
    *ppAllocator = SUCCEEDED(hr) ? allocator.Detach() : nullptr;
    return hr;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator) {
    *ppAllocator = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // The downstream pin's requirements, when it states any, are what DecideBufferSize starts from.
    if (FAILED(pin->GetAllocatorRequirements(&request)))
        request = ALLOCATOR_PROPERTIES{};

    ComPtr<IMemAllocator> allocator;
    HRESULT hr = pin->GetAllocator(allocator.Put());
    if (SUCCEEDED(hr) && allocator) {
        ALLOCATOR_PROPERTIES props = request;
        hr = DecideBufferSize(allocator.Get(), &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(allocator.Get(), FALSE);
            if (SUCCEEDED(hr)) {
                *ppAllocator = allocator.Detach();
                return S_OK;
            }
        }
    }

    // The downstream pin has no allocator of its own, or refused its own: use ours.
    hr = InitAllocator(allocator.Put());
    if (FAILED(hr))
        return hr;
    ALLOCATOR_PROPERTIES props = request;
    hr = DecideBufferSize(allocator.Get(), &props);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr))
        return hr;
    *ppAllocator = allocator.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* receivePin) {
    ComPtr<IMemInputPin> input;
    HRESULT hr = receivePin->QueryInterface(IID_IMemInputPin, input.PutVoid());
    if (FAILED(hr) || !input)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    ComPtr<IMemAllocator> allocator;
    hr = DecideAllocator(input.Get(), allocator.Put());
    if (FAILED(hr))
        return hr;
    m_pInputPin = std::move(input);
    m_pAllocator = std::move(allocator);
    return hr;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator)
        m_pAllocator->Decommit();
    m_pAllocator.Reset();
    m_pInputPin.Reset();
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

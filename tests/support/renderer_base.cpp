/*
 * Supplies the pin, allocator and end-of-stream handling common to the test renderers. An end of
 * stream passes from the pin through the virtual EndOfStreamAccepted to m_completion, which sends
 * the event or holds it. Run releases a held one, while Stop and EndFlush discard it.
 */
#include "renderer_base.h"

CRendererBase::CInputPin::CInputPin(CRendererBase* renderer, LPCWSTR objectName, HRESULT* phr)
    : CBaseInputPin(objectName, renderer, &renderer->m_csFilter, phr, L"In") {}

HRESULT CRendererBase::CInputPin::CheckMediaType(const CMediaType* type) {
    return *type->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CRendererBase::CInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    *ppAllocator = nullptr;
    auto* renderer = static_cast<CRendererBase*>(GetFilter());
    // GetInterface adds the reference that the caller will release; the renderer keeps its own.
    if (renderer->m_pOwnAllocator)
        return GetInterface(renderer->m_pOwnAllocator, reinterpret_cast<void**>(ppAllocator));
    if (renderer->m_bDefaultAllocator)
        return CBaseInputPin::GetAllocator(ppAllocator);
    return VFW_E_NO_ALLOCATOR;
}

HRESULT STDMETHODCALLTYPE CRendererBase::CInputPin::EndOfStream() {
    const HRESULT hr = CheckStreaming();
    // Compared with S_OK because CheckStreaming answers a flush with S_FALSE, which FAILED would
    // let through.
    if (hr != S_OK)
        return hr;
    static_cast<CRendererBase*>(GetFilter())->EndOfStreamAccepted();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRendererBase::CInputPin::EndFlush() {
    // Dropped while the pin still counts as flushing: after the base call a new end of stream can
    // be accepted, and dropping then could lose it.
    static_cast<CRendererBase*>(GetFilter())->m_completion.Drop();
    return CBaseInputPin::EndFlush();
}

CRendererBase::CRendererBase(LPCWSTR objectName) : CBaseFilter(objectName, nullptr, &m_csFilter, GUID_NULL) {}

CRendererBase::~CRendererBase() {
    delete m_pInput;
    if (m_pOwnAllocator)
        m_pOwnAllocator->Release();
}

void CRendererBase::SetOwnAllocator(IMemAllocator* allocator) {
    // Taking the new reference first keeps the allocator alive when the same one is set again.
    if (allocator)
        allocator->AddRef();
    if (m_pOwnAllocator)
        m_pOwnAllocator->Release();
    m_pOwnAllocator = allocator;
}

HRESULT STDMETHODCALLTYPE CRendererBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CRendererBase::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

HRESULT STDMETHODCALLTYPE CRendererBase::Stop() {
    m_completion.Drop();
    return CBaseFilter::Stop();
}

HRESULT STDMETHODCALLTYPE CRendererBase::Run(REFERENCE_TIME tStart) {
    // The base must enter the running state first. Otherwise an end of stream arriving between the
    // two calls would still be held as paused, with nothing left to release it.
    const HRESULT hr = CBaseFilter::Run(tStart);
    m_completion.Running();
    return hr;
}

void CRendererBase::EndOfStreamAccepted() {
    m_completion.EndOfStream();
}

// CRendererBase: what the renderers of the tests share (CTestSink, which records every sample,
// and the graph benchmark's CSpeedSink, which only counts). One input pin, IAMFilterMiscFlags
// naming the filter a renderer so that the graph waits for its EC_COMPLETE, and that
// EC_COMPLETE as CRendererCompletion sends it. A renderer makes its pin from
// CRendererBase::CInputPin and says there what Receive does with a sample.
#pragma once

#include <streams.h>

#include "renderer_completion.h"

class CRendererBase : public CBaseFilter, public IAMFilterMiscFlags {
public:
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAMFilterMiscFlags: a renderer.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pInput : nullptr; }
    IPin* InputPin() { return m_pInput; }  // no reference added

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

protected:
    // Accepts any video type. GetAllocator hands out the renderer's own allocator when it has
    // one; without, the base input pin's default when the renderer offers it, else
    // VFW_E_NO_ALLOCATOR (as the platform's renderers answer), so that the upstream pin brings
    // its own. An end of stream accepted in the streaming state goes to EndOfStreamAccepted;
    // the end of a flush drops an end of stream held for the next Run.
    class CInputPin : public CBaseInputPin {
    public:
        CInputPin(CRendererBase* renderer, LPCWSTR objectName, HRESULT* phr);

        HRESULT CheckMediaType(const CMediaType* type) override;
        HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
        HRESULT STDMETHODCALLTYPE EndOfStream() override;
        HRESULT STDMETHODCALLTYPE EndFlush() override;
    };

    explicit CRendererBase(LPCWSTR objectName);
    ~CRendererBase() override;

    // Called once by the renderer's constructor; the base deletes the pin.
    void SetInputPin(CInputPin* pin) { m_pInput = pin; }
    CInputPin* Input() const { return m_pInput; }
    // The allocator GetAllocator hands out, or null; the base holds one reference on it.
    void SetOwnAllocator(IMemAllocator* allocator);
    IMemAllocator* OwnAllocator() const { return m_pOwnAllocator; }
    // Without an own allocator: the base input pin's default instead of VFW_E_NO_ALLOCATOR.
    void OfferDefaultAllocator() { m_bDefaultAllocator = true; }

    // On the streaming thread, once the pin has accepted an end of stream: sends EC_COMPLETE, or
    // holds it until the next Run. A renderer that also counts calls this where its count belongs.
    virtual void EndOfStreamAccepted();

    CCritSec m_csFilter;

private:
    CInputPin* m_pInput = nullptr;
    IMemAllocator* m_pOwnAllocator = nullptr;
    bool m_bDefaultAllocator = false;
    CRendererCompletion m_completion{this, &m_State};
};

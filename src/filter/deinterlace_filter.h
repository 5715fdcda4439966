// The deinterlace transform filter: one input pin ("XForm In"), one output pin ("XForm Out"),
// packed or planar YUV in, packed 4:2:2 out. The filter negotiates the types, fixes a run's
// geometry and routines at the start of streaming and hands each sample to those routines.
#pragma once

#include <atomic>
#include <cstdint>

#include "streams.h"

#include "dil_kni.h"
#include "morvath.h"

class CDeinterlaceFilter : public CTransformFilter, public IDeinterlaceControl {
public:
    // Creation function of the module's factory template: E_OUTOFMEMORY through phr and null
    // when the object cannot be allocated; phr is left alone on success.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IDeinterlaceControl: zero switches deinterlacing off, any other value on. Takes effect
    // at the next input type check and the next start of streaming.
    STDMETHODIMP SetDeinterlaceEnabled(LONG enabled) override;

    // Registration data reaches the filter mapper through the module's factory template only.
    const AMOVIESETUP_FILTER* GetSetupData() override;

    // Negotiation.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int position, CMediaType* mediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mediaType) override;

    // Streaming.
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* input, IMediaSample* output) override;

    ~CDeinterlaceFilter() override;

private:
    friend struct DeinterlaceFilterProbe;  // the tests read the recorded fields and the engine

    explicit CDeinterlaceFilter(LPUNKNOWN outer);

    // What a run of streaming works with, copied from the recorded input at its start, so that
    // a QueryAccept during the run cannot change the sizes that Transform checks against.
    struct RunGeometry {
        int32_t Width;
        int32_t Height;
        int64_t InputFrameBytes;  // bytes that the run's frame routine reads from a sample
    };

    void ReleaseRunResources();
    void QuerySurfacePitch();

    FrameRoutine m_pFrameRoutine;
    CMediaType m_mtIn;
    LONG m_nWidth;
    LONG m_nHeight;
    LONG m_nPitch;
    uint8_t* m_pWorkFrame;
    ISurfacePitch* m_pSurfacePitch;
    std::atomic<LONG> m_bDeinterlace;
    char m_szFormat[5];

    // The engine, conversion and packer records of this instance alone: two filters streaming
    // at once in one process never see each other's geometry.
    EngineRecord m_engine;
    RunGeometry m_run;

    // Guards what CheckInputType records (m_mtIn, m_nWidth, m_nHeight, m_nPitch, m_szFormat).
    // A QueryAccept reaches CheckInputType on any thread without the filter lock, and a type
    // change announced on a sample reaches it under the receive lock, so this is a lock of its
    // own, always taken last and never held while another lock is requested.
    CCritSec m_csInputType;
};

// The filter object: creation, the interfaces it answers, the deinterlace switch.
#include "filter/deinterlace_filter.h"

#include <new>

CUnknown* WINAPI CDeinterlaceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CDeinterlaceFilter* filter = new (std::nothrow) CDeinterlaceFilter(outer);
    if (filter == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CDeinterlaceFilter::CDeinterlaceFilter(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_DeinterlaceFilter),
      m_pFrameRoutine(nullptr),
      m_mtIn(),
      m_nWidth(720),
      m_nHeight(480),
      m_nPitch(2 * 720),
      m_pWorkFrame(nullptr),
      m_pSurfacePitch(nullptr),
      m_bDeinterlace(1),
      m_szFormat{},
      m_engine{},
      m_run{},
      m_nRunDeinterlace(1),
      m_bOutputTypePending(false),
      m_mtPendingOutput() {}

// A run that was never stopped still gives back its work frame and its ISurfacePitch.
CDeinterlaceFilter::~CDeinterlaceFilter() { ReleaseRunResources(); }

STDMETHODIMP CDeinterlaceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IDeinterlaceControl)
        return GetInterface(static_cast<IDeinterlaceControl*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDeinterlaceFilter::SetDeinterlaceEnabled(LONG enabled) {
    m_bDeinterlace.store(enabled);
    return S_OK;
}

const AMOVIESETUP_FILTER* CDeinterlaceFilter::GetSetupData() { return nullptr; }

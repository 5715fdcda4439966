// The filter object: creation, the interfaces it answers, the deinterlace switch.
#include "filter/deinterlace_filter.h"


#include "cpu/cpu.h"

#include <new>

CUnknown* WINAPI CDeinterlaceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CDeinterlaceFilter* filter = new (std::nothrow) CDeinterlaceFilter(outer);
    const HRESULT hr = filter == nullptr ? E_OUTOFMEMORY : filter->CreatePins();
    if (FAILED(hr)) {
        delete filter;
        if (phr != nullptr)
            *phr = hr;
        return nullptr;
    }
    return filter;
}

CDeinterlaceFilter::CDeinterlaceFilter(LPUNKNOWN outer)
    : CTransformFilter(nullptr, outer, CLSID_DeinterlaceFilter),
      m_pFrameRoutine(nullptr),
      m_pProgressiveRoutine(nullptr),
      m_pOnePassRoutine(nullptr),
      m_mtIn(),
      m_nWidth(720),
      m_nHeight(480),
      m_nPitch(2 * 720),
      m_dwInterlaceFlags(AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First),
      m_pWorkFrame(nullptr),
      m_pSurfacePitch(nullptr),
      m_bDeinterlace(1),
      m_nMode(DEINTERLACE_MODE_BLEND),
      m_bDirty(false),
      m_szFormat{},
      m_engine{},
      m_run{},
      m_nRunDeinterlace(1),
      m_nRunCpuLevel(-1),
      m_nRunMode(-1),
      m_nRunVectorBytes(8),
      m_bInputRecorded(false),
      m_bOutputTypePending(false),
      m_mtPendingOutput() {}

// A run that was never stopped still gives back its work frame and its ISurfacePitch.
CDeinterlaceFilter::~CDeinterlaceFilter() { ReleaseRunResources(); }

STDMETHODIMP CDeinterlaceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IDeinterlaceControl || riid == IID_IDeinterlaceControl2)
        return GetInterface(static_cast<IDeinterlaceControl2*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CDeinterlaceFilter::SetDeinterlaceEnabled(LONG enabled) {
    if (m_bDeinterlace.exchange(enabled) != enabled)
        m_bDirty.store(true);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::SetDeinterlaceMode(LONG mode) {
    if (mode != DEINTERLACE_MODE_BLEND && mode != DEINTERLACE_MODE_ADAPTIVE)
        return E_INVALIDARG;
    if (m_nMode.exchange(mode) != mode)
        m_bDirty.store(true);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceMode(LONG* mode) {
    if (mode == nullptr)
        return E_POINTER;
    *mode = m_nMode.load();
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceEnabled(LONG* enabled) {
    if (enabled == nullptr)
        return E_POINTER;
    *enabled = m_bDeinterlace.load() != 0 ? 1 : 0;
    return S_OK;
}

namespace {

DWORD FourCCOf(const CMediaType& type) {
    const GUID& subtype = *type.Subtype();
    return subtype.Data1;  // the video subtypes are FourCC GUIDs
}

}  // namespace

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceStatus(DeinterlaceStatus* status) {
    if (status == nullptr)
        return E_POINTER;
    if (status->cbSize < sizeof(DeinterlaceStatus))
        return E_INVALIDARG;
    DeinterlaceStatus s = {};
    s.cbSize = sizeof s;
    if (m_pInput->IsConnected()) {
        CAutoLock lock(&m_csInputType);
        s.InputFourCC = FourCCOf(m_mtIn);
        s.InputWidth = m_nWidth;
        s.InputHeight = m_nHeight;
    }
    CMediaType output;
    if (m_pOutput->IsConnected() && SUCCEEDED(m_pOutput->CopyCurrentMediaType(&output)))
        s.OutputFourCC = FourCCOf(output);
    s.CpuLevel = QueryCpuLevel();
    s.RunCpuLevel = m_nRunCpuLevel.load();
    s.RunMode = m_nRunMode.load();
    // Level 2 runs 16- or 32-byte bodies where the processor has them.
    static const wchar_t* const kFamilies[] = {L"plain", L"MMX", L"SSE", L"3DNow!", L"3DNow! with extensions"};
    if (s.RunCpuLevel >= 0) {
        const wchar_t* family = kFamilies[s.RunCpuLevel <= 4 ? s.RunCpuLevel : 0];
        if (s.RunCpuLevel == 2 && m_nRunVectorBytes.load() == 16)
            family = L"SSE2";
        else if (s.RunCpuLevel == 2 && m_nRunVectorBytes.load() == 32)
            family = L"AVX2";
        lstrcpynW(s.RoutineFamily, family, sizeof s.RoutineFamily / sizeof s.RoutineFamily[0]);
    }
    *status = s;
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetPages(CAUUID* pages) {
    if (pages == nullptr)
        return E_POINTER;
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_DeinterlacePropertyPage;
    pages->cElems = 1;
    return S_OK;
}

const AMOVIESETUP_FILTER* CDeinterlaceFilter::GetSetupData() { return nullptr; }

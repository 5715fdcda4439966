// The filter object: creation, the interfaces it answers, the deinterlace switch.
#include "filter/deinterlace_filter.h"

#include <cstring>
#include <new>

#include "cpu/cpu.h"
#include "routine_table.h"

// Hands out a filter only once its pins exist. Any failure, of the allocation or of CreatePins,
// returns null and puts the code in phr where the caller gave one; on success phr is left as it
// was.
CUnknown* WINAPI CDeinterlaceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CDeinterlaceFilter* filter = new (std::nothrow) CDeinterlaceFilter(outer);
    const HRESULT hr = filter == nullptr ? E_OUTOFMEMORY : filter->CreatePins();
    if (FAILED(hr)) {
        // Serves both failures: after a failed allocation the pointer is null, and deleting null
        // does nothing.
        delete filter;
        if (phr != nullptr)
            *phr = hr;
        return nullptr;
    }
    return filter;
}

// The run fields that start at -1 mean that no run has chosen yet; GetDeinterlaceStatus tests for
// this before it names a routine.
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
      m_bDeinterlace(1),
      m_nMode(DEINTERLACE_MODE_BLEND),
      m_nFieldOrder(DEINTERLACE_FIELD_ORDER_AUTO),
      m_nOutputRate(DEINTERLACE_OUTPUT_RATE_FRAME),
      m_bDirty(false),
      m_szFormat{},
      m_engine{},
      m_run{},
      m_nRunDeinterlace(1),
      m_nRunCpuLevel(-1),
      m_nRunMode(-1),
      m_nRunVectorBytes(VectorBytesMmx),
      m_nRunFieldOrder(-1),
      m_nRunFirstField(-1),
      m_nRunMotionForm(-1),
      m_nRunOutputRate(-1),
      m_nActiveRate(0),
      m_rtHalfInputFrame(0),
      m_fields{},
      m_bInputRecorded(false) {}

// A run that was never stopped still gives back its work frame and its ISurfacePitch.
CDeinterlaceFilter::~CDeinterlaceFilter() { ReleaseRunResources(); }

// The three control interfaces share one pointer, which holds only while each later version
// extends the one before it without changing its methods' order.
STDMETHODIMP CDeinterlaceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IDeinterlaceControl || riid == IID_IDeinterlaceControl2 || riid == IID_IDeinterlaceControl3)
        return GetInterface(static_cast<IDeinterlaceControl3*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The exchange stores the value and returns the old one in a single atomic step, so the dirty flag
// is raised only by a real change: setting 1 over 1 leaves it alone.
HRESULT CDeinterlaceFilter::ChangeSetting(std::atomic<LONG>& setting, LONG value) {
    if (setting.exchange(value) != value)
        m_bDirty.store(true);
    return S_OK;
}

HRESULT CDeinterlaceFilter::ReadSetting(const std::atomic<LONG>& setting, LONG* value) {
    if (value == nullptr)
        return E_POINTER;
    *value = setting.load();
    return S_OK;
}

// Takes any value and stores it as given; GetDeinterlaceEnabled reports every nonzero value as 1,
// so a stored 5 reads back as 1.
STDMETHODIMP CDeinterlaceFilter::SetDeinterlaceEnabled(LONG enabled) {
    return ChangeSetting(m_bDeinterlace, enabled);
}

// An unknown mode is refused before anything is stored, so the former mode and the dirty flag
// stay.
STDMETHODIMP CDeinterlaceFilter::SetDeinterlaceMode(LONG mode) {
    if (mode != DEINTERLACE_MODE_BLEND && mode != DEINTERLACE_MODE_ADAPTIVE && mode != DEINTERLACE_MODE_MOTION)
        return E_INVALIDARG;
    return ChangeSetting(m_nMode, mode);
}

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceMode(LONG* mode) {
    return ReadSetting(m_nMode, mode);
}

STDMETHODIMP CDeinterlaceFilter::SetFieldOrder(LONG order) {
    if (order != DEINTERLACE_FIELD_ORDER_AUTO && order != DEINTERLACE_FIELD_ORDER_TOP_FIRST &&
        order != DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST)
        return E_INVALIDARG;
    return ChangeSetting(m_nFieldOrder, order);
}

STDMETHODIMP CDeinterlaceFilter::GetFieldOrder(LONG* order) {
    return ReadSetting(m_nFieldOrder, order);
}

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceEnabled(LONG* enabled) {
    if (enabled == nullptr)
        return E_POINTER;
    *enabled = m_bDeinterlace.load() != 0 ? 1 : 0;
    return S_OK;
}

namespace {

// For YUY2 this gives 0x32595559, the first letter in the lowest byte.
DWORD FourCCOf(const CMediaType& type) {
    const GUID& subtype = *type.Subtype();
    return subtype.Data1;  // the video subtypes are FourCC GUIDs
}

// The status's name of the routines a start chose; level 2 runs 16- or 32-byte bodies where
// the processor has them.
constexpr RoutineRow<const wchar_t*> kRoutineFamilies[] = {
    {CpuLevelAny, VectorBytesMmx, L"plain"},
    {CpuLevelMmx, VectorBytesMmx, L"MMX"},
    {CpuLevelSse, VectorBytesMmx, L"SSE"},
    {CpuLevelSse, VectorBytesSse2, L"SSE2"},
    {CpuLevelSse, VectorBytesAvx2, L"AVX2"},
    {CpuLevel3DNow, VectorBytesMmx, L"3DNow!"},
    {CpuLevel3DNowExt, VectorBytesMmx, L"3DNow! with extensions"},
};

// The motion routines of a level may be another level's forms (or the plain one): the status
// names the form that runs, the first of these whose routine is the one selected.
struct MotionForm {
    int32_t Level, VectorBytes;
    const wchar_t* Name;
};
// Order matters: a form's position here is the number MotionFormOf returns and the status uses to
// find the name, and where entries share a routine the earliest gives its name.
const MotionForm kMotionForms[] = {
    {CpuLevelNone, VectorBytesMmx, L"plain motion"},
    {CpuLevelMmx, VectorBytesMmx, L"MMX motion"},
    {CpuLevelSse, VectorBytesMmx, L"SSE motion"},
    {CpuLevelSse, VectorBytesSse2, L"SSE2 motion"},
    {CpuLevelSse, VectorBytesAvx2, L"AVX2 motion"},
    {CpuLevel3DNow, VectorBytesMmx, L"3DNow! motion"},
    {CpuLevel3DNowExt, VectorBytesMmx, L"3DNow! with extensions motion"},
};

}  // namespace

// Compares the routines themselves, not the levels: if a 3DNow! level is given the MMX routine for
// this format, the result is 1, the MMX entry. No match gives -1, and the status then keeps the
// general family name.
LONG CDeinterlaceFilter::MotionFormOf(int32_t level, int32_t vectorBytes, const char* format) {
    const MotionRoutine selected = MotionRoutineForLevel(level, format, vectorBytes);
    for (LONG i = 0; i < LONG(sizeof kMotionForms / sizeof kMotionForms[0]); ++i)
        if (MotionRoutineForLevel(kMotionForms[i].Level, format, kMotionForms[i].VectorBytes) == selected)
            return i;
    return -1;
}

STDMETHODIMP CDeinterlaceFilter::GetDeinterlaceStatus(DeinterlaceStatus* status) {
    if (status == nullptr)
        return E_POINTER;
    // A caller built against an earlier, shorter structure gets the fields it knows.
    if (status->cbSize < DEINTERLACE_STATUS_V1_SIZE)
        return E_INVALIDARG;
    // Never more than either side knows: a longer caller structure is cut to this one's size, and
    // the returned cbSize tells how many bytes were filled.
    const DWORD filled = status->cbSize < sizeof(DeinterlaceStatus) ? status->cbSize : sizeof(DeinterlaceStatus);
    DeinterlaceStatus s = {};
    s.cbSize = filled;
    if (m_pInput->IsConnected()) {
        // Held so that the type, width and height are read together.
        CAutoLock lock(&m_csInputType);
        s.InputFourCC = FourCCOf(m_mtIn);
        s.InputWidth = m_nWidth;
        s.InputHeight = m_nHeight;
    }
    CMediaType output;
    if (m_pOutput->IsConnected() && SUCCEEDED(m_pOutput->CopyCurrentMediaType(&output)))
        s.OutputFourCC = FourCCOf(output);
    s.CpuLevel = QueryCpuLevel();
    // Each value is loaded on its own, so together they are not one snapshot of a run.
    s.RunCpuLevel = m_nRunCpuLevel.load();
    s.RunMode = m_nRunMode.load();
    s.RunFieldOrder = m_nRunFieldOrder.load();
    s.RunFirstField = m_nRunFirstField.load();
    s.RunOutputRate = m_nRunOutputRate.load();
    s.FieldOrderUsed = m_match.OrderUsed();
    s.FieldOrderSource = m_match.OrderSource();
    s.WovenPictures = m_match.WovenPictures();
    // Before a start has chosen a level, RoutineFamily stays an empty string.
    if (s.RunCpuLevel >= 0) {
        const wchar_t* family = PickRoutines(kRoutineFamilies, s.RunCpuLevel, m_nRunVectorBytes.load());
        const LONG motionForm = m_nRunMotionForm.load();
        if (s.RunMode == DEINTERLACE_MODE_MOTION && motionForm >= 0)
            family = kMotionForms[motionForm].Name;
        // The limit counts characters, not bytes; a longer name is cut and still terminated.
        lstrcpynW(s.RoutineFamily, family, sizeof s.RoutineFamily / sizeof s.RoutineFamily[0]);
    }
    // The caller's structure is written only here, so a refused call leaves it untouched and a
    // shorter one is not overrun.
    std::memcpy(status, &s, filled);
    return S_OK;
}

STDMETHODIMP CDeinterlaceFilter::GetPages(CAUUID* pages) {
    if (pages == nullptr)
        return E_POINTER;
    // Set first, so that a failed allocation leaves a valid empty list.
    pages->cElems = 0;
    // The caller frees the array with CoTaskMemFree, so it must come from the COM task allocator.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages->pElems == nullptr)
        return E_OUTOFMEMORY;
    pages->pElems[0] = CLSID_DeinterlacePropertyPage;
    pages->cElems = 1;
    return S_OK;
}

// With null, the base class's own Register and Unregister find no setup data and register nothing.
const AMOVIESETUP_FILTER* CDeinterlaceFilter::GetSetupData() { return nullptr; }

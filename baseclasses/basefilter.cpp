// CBaseFilter: the stopped/paused/running machine, graph membership and registration.
#include "basefilter.h"

#include "factory.h"

#include <cwchar>
#include <new>

#include "basepin.h"

namespace {
// CBaseFilter moves its pins between stopped, paused and running, and keeps what the graph gives
// it: a name, a clock and an event sink. The pins come from GetPinCount and GetPin; Stop, Pause
// and Run walk them under m_pLock and involve just the connected ones, with Run from stopped going
// through Pause first. Name, graph and clock are guarded by a second lock, m_csInfo, so StreamTime
// does not wait for a state change. CEnumPins hands the same pins to callers in batches, and
// MapSelf registers the filter from its setup data.
WCHAR* CopyName(LPCWSTR name) {
    if (!name)
        return nullptr;
    const size_t length = wcslen(name) + 1;
    auto* copy = new (std::nothrow) WCHAR[length];
    if (copy)
        wmemcpy(copy, name, length);
    return copy;
}
}  // namespace

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer),
      m_State(State_Stopped),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(lock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, and that from IPersist, so one pointer answers for
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* t) {
    if (!t)
        return E_POINTER;
    CAutoLock lock(&m_csInfo);
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    // The lock is held across the call, so SetSyncSource cannot replace the clock meanwhile.
    // Stream time is the clock's time less the start given to Run: a clock at 1,500,000 and a
    // start of 1,000,000 give 500,000, or 50 ms in units of 100 ns. Before the start time is
    // reached the result is negative.
    const HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr))
        return hr;
    *t = now - m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() {
    return m_PinVersion;
}

void CBaseFilter::IncrementPinVersion() {
    InterlockedIncrement(&m_PinVersion);
}

// A filter that wants Register and Unregister to work overrides this; with null, MapSelf does
// nothing and returns S_FALSE.
const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() {
    return nullptr;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // A completion event names the filter that finished; a caller that left the second parameter 0
    // gets this filter filled in. The pointer is passed without an added reference.
    if (code == EC_COMPLETE && p2 == 0)
        p2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, p1, p2);
}

// Paused counts as active too, as the pins are already active in that state.
BOOL CBaseFilter::IsActive() {
    return !IsStopped();
}

BOOL CBaseFilter::IsStopped() {
    // Read without the lock: the streaming thread checks it per sample, and a filter that is
    // stopping makes its pins inactive before it reports stopped.
    return *static_cast<volatile FILTER_STATE*>(&m_State) == State_Stopped;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                // Only the first error is kept, and the loop goes on: one failing pin must not
                // leave the others active.
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    // Set even when a pin failed, so Stop always ends in the stopped state; the result still
    // reports the error.
    m_State = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from stopped. From running, just the state changes and
    // the pins are not called.
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // Leave the filter as it was: stopped, every pin inactive.
                for (int j = 0; j < i; ++j) {
                    CBasePin* done = GetPin(j);
                    if (done && done->IsConnected())
                        done->Inactive();
                }
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so that a pin which asks for StreamTime from its Run gets it
    // against the new start.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again on the same thread, which a Windows critical section allows.
        // The call is virtual, so a derived filter's own Pause takes part as well.
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The state changes in this class are complete when their calls return, so there is nothing to
// wait for and the timeout goes unused.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD /*timeout*/, FILTER_STATE* state) {
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_csInfo);
    m_pClock = ComPtr<IReferenceClock>::Retain(clock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock)
        return E_POINTER;
    // What is detached is a copy of the pointer: the caller gets a reference of its own to
    // release, and the filter keeps its clock.
    CAutoLock lock(&m_csInfo);
    *clock = ComPtr<IReferenceClock>(m_pClock).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    auto* enumerator = new (std::nothrow) CEnumPins(this, nullptr);
    if (!enumerator) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(enumerator), reinterpret_cast<void**>(ppEnum));
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR id, IPin** ppPin) {
    if (!ppPin)
        return E_POINTER;
    *ppPin = nullptr;
    if (!id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        // The pin's name serves as its identifier, matched exactly and with regard to case. The
        // first match wins, so pins that share a name cannot be told apart here.
        if (pin && pin->Name() && wcscmp(pin->Name(), id) == 0)
            return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info)
        return E_POINTER;
    CAutoLock lock(&m_csInfo);
    info->achName[0] = 0;
    if (m_pName) {
        // wcsncpy adds no terminator when the name fills the space, hence the explicit one after
        // it. MAX_FILTER_NAME is 128, so a name of 200 characters is cut to 127.
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = 0;
    }
    // The caller receives a reference on the graph and must release it, although the filter itself
    // holds none.
    info->pGraph = ComPtr<IFilterGraph>::Retain(m_pGraph).Detach();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(&m_csInfo);
    WCHAR* copy = nullptr;
    if (name) {
        // Copied before anything changes, so running out of memory leaves the old name and graph
        // in place.
        copy = CopyName(name);
        if (!copy)
            return E_OUTOFMEMORY;
    }
    delete[] m_pName;
    m_pName = copy;
    // The graph holds the filter, so the filter holds no reference on the graph or on its
    // event sink (the sink is part of the graph and lives as long as it).
    m_pGraph = graph;
    // Cleared first, so that leaving the graph, or joining one without an event sink, does not
    // keep the old pointer; NotifyEvent then returns E_NOTIMPL.
    m_pSink = nullptr;
    if (graph) {
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid())))
            m_pSink = sink.Get();  // the reference goes with `sink`
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
    if (vendorInfo)
        *vendorInfo = nullptr;
    return E_NOTIMPL;
}

// IAMovieSetup: the same filter-mapper record as the module's registration writes.
HRESULT CBaseFilter::MapSelf(BOOL doRegister) {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    ComPtr<IFilterMapper2> mapper;
    // The calling thread must have initialised COM, or this fails and the error goes back to the
    // caller.
    const HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                        mapper.PutVoid());
    if (FAILED(hr))
        return hr;
    return MapSetupFilter(mapper.Get(), m_clsid, setup->strName ? setup->strName : L"", setup, doRegister);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Register() {
    return MapSelf(TRUE);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister() {
    return MapSelf(FALSE);
}

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* copyFrom)
    : CEnumPositions(L"CEnumPins", filter, copyFrom) {}

HRESULT STDMETHODCALLTYPE CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumPins)
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// With 5 pins and a position of 3, a count of 2 fits and 3 does not. The position must not exceed
// the pin count: a negative difference would become a huge unsigned number and let any count pass.
bool CEnumPins::HasItems(int from, ULONG count) const {
    return count <= static_cast<ULONG>(m_pOwner->GetPinCount() - from);
}

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins)
        return E_POINTER;
    // Without `fetched` a caller of several pins could not tell how many entries were filled; for
    // one pin the return code says it.
    if (!fetched && count > 1)
        return E_INVALIDARG;
    if (fetched)
        *fetched = 0;
    CAutoLock lock(&m_Lock);
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    const int total = m_pOwner->GetPinCount();
    ULONG got = 0;
    // Stops at the count or at the last pin. With 3 pins, a position of 2 and a count of 2, one
    // pin is returned along with S_FALSE.
    while (got < count && m_Position < total) {
        CBasePin* pin = m_pOwner->GetPin(m_Position);
        if (!pin)
            break;
        // Each pointer handed out carries its own reference, which the caller releases.
        pins[got] = ComPtr<IPin>::Retain(pin).Detach();
        ++got;
        ++m_Position;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

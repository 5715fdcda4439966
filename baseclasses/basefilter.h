// The filter object: state machine, clock, graph membership, pin enumeration, registration.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "com_ptr.h"
#include "critsec.h"
#include "enumerator.h"
#include "setupdata.h"
#include "unknown.h"

class CBasePin;

// A filter with a fixed set of pins that the subclass creates and owns. The filter lock
// (`lock`, owned by the subclass) serialises state changes and connections.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup and IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Time since the run started, by the filter's clock; VFW_E_NO_CLOCK without one.
    virtual HRESULT StreamTime(REFERENCE_TIME* t);
    // Changes whenever the set of pins changes; pin enumerators compare it.
    virtual LONG GetPinVersion();
    virtual int GetPinCount() = 0;
    // The pin at `n` (no reference added), or null.
    virtual CBasePin* GetPin(int n) = 0;
    // Registration data for IAMovieSetup; null (the default) registers nothing.
    virtual const AMOVIESETUP_FILTER* GetSetupData();

    // Sends an event to the graph (nothing when the filter is in no graph). EC_COMPLETE
    // without a second parameter names this filter.
    HRESULT NotifyEvent(long code, LONG_PTR p1, LONG_PTR p2);
    BOOL IsActive();
    BOOL IsStopped();

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;

    // IMediaFilter. Stop, Pause and Run move through stopped, paused and running and make
    // each connected pin active (leaving stopped) or inactive (entering it).
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;

    // IAMovieSetup: the filter-mapper record of GetSetupData, as the module's registration
    // writes it; S_FALSE when there is none.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

protected:
    void IncrementPinVersion();

    FILTER_STATE m_State;
    ComPtr<IReferenceClock> m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName;             // the name given by the graph, or null
    IFilterGraph* m_pGraph;     // not referenced: the graph holds the filter
    IMediaEventSink* m_pSink;   // the graph's, not referenced for the same reason

private:
    HRESULT MapSelf(BOOL doRegister);

    // Guards the clock, the name and the graph fields. Not the filter lock: a streaming thread
    // asks for the stream time and the filter's information while the graph's thread may be
    // holding the filter lock to stop the filter.
    CCritSec m_csInfo;
    volatile LONG m_PinVersion;
};

// Enumerates a filter's pins; holds a reference on the filter.
class CEnumPins : public CEnumPositions<CEnumPins, IEnumPins, CBaseFilter, IBaseFilter> {
public:
    CEnumPins(CBaseFilter* filter, const CEnumPins* copyFrom);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;

    static LONG VersionOf(CBaseFilter& filter) { return filter.GetPinVersion(); }
    bool HasItems(int from, ULONG count) const;
};

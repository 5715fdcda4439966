/*
 * Wraps a filter graph and its control, event and filter interfaces, which are obtained once in
 * the constructor and released in the destructor. Most methods forward a single call; Run and
 * Pause also clean up after a failure, so that a failed start does not spoil the next one.
 */
#include "test_graph.h"

IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir, int index) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // Testing found first stops the loop before Next can overwrite the pin. The match keeps the
    // reference that Next added, so the caller must release it; the others are released here.
    while (!found && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
        PIN_DIRECTION pinDir;
        // The index is counted down only on pins of the wanted direction, because && skips it for
        // the rest. With pins in, out, out, index 1 for outputs finds the third pin.
        if (SUCCEEDED(pin->QueryDirection(&pinDir)) && pinDir == dir && index-- == 0)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

ULONG RefCount(IUnknown* unknown) {
    unknown->AddRef();
    // Release returns the count after dropping the reference just added, which is the count before
    // the call. Another thread holding or releasing references can change it meanwhile.
    return unknown->Release();
}

TestGraph::TestGraph() {
    m_hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                            reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(m_hr))
        return;
    m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
    m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvent));
    m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&m_pFilter));
}

TestGraph::~TestGraph() {
    if (m_pControl) {
        // Stopped while the filters are still in the graph, so that no streaming goes on as the
        // interfaces are released.
        m_pControl->Stop();
        m_pControl->Release();
    }
    if (m_pEvent)
        m_pEvent->Release();
    if (m_pFilter)
        m_pFilter->Release();
    if (m_pGraph)
        m_pGraph->Release();
}

HRESULT TestGraph::Add(IBaseFilter* filter, LPCWSTR name) {
    return m_pGraph->AddFilter(filter, name);
}

HRESULT TestGraph::Remove(IBaseFilter* filter) {
    return m_pGraph->RemoveFilter(filter);
}

HRESULT TestGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
    return m_pGraph->ConnectDirect(out, in, type);
}

HRESULT TestGraph::Disconnect(IPin* pin) {
    return m_pGraph->Disconnect(pin);
}

HRESULT TestGraph::NoClock() {
    // Without a clock, renderers do not wait for sample times, and samples pass as fast as the
    // filters handle them.
    return m_pFilter->SetSyncSource(nullptr);
}

HRESULT TestGraph::Run() {
    const HRESULT hr = m_pControl->Run();
    if (FAILED(hr))
        StopLeftoverFilters();
    return hr;
}

HRESULT TestGraph::Pause() {
    const HRESULT hr = m_pControl->Pause();
    if (FAILED(hr))
        StopLeftoverFilters();
    return hr;
}

// Wine's graph leaves the filters that it changed before one of them failed in their new
// state while it reports itself stopped, and its own Stop then does nothing. A source left
// paused that way has already pushed its frames into a stopped filter, so the next run would
// wait for frames that never come.
void TestGraph::StopLeftoverFilters() {
    IEnumFilters* filters = nullptr;
    if (FAILED(m_pGraph->EnumFilters(&filters)) || !filters)
        return;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        FILTER_STATE state = State_Stopped;
        // With a timeout of 0, a filter still changing state answers with a success code, so it is
        // stopped as well.
        if (SUCCEEDED(filter->GetState(0, &state)) && state != State_Stopped)
            filter->Stop();
        filter->Release();
    }
    filters->Release();
}

HRESULT TestGraph::Stop() {
    return m_pControl->Stop();
}

HRESULT TestGraph::State(DWORD timeoutMs, OAFilterState* state) {
    return m_pControl->GetState(timeoutMs, state);
}

HRESULT TestGraph::WaitForCompletion(long timeoutMs, long* code) {
    return m_pEvent->WaitForCompletion(timeoutMs, code);
}

std::vector<long> TestGraph::DrainEvents() {
    std::vector<long> codes;
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The zero timeout takes only events already queued and returns at once when there are none.
    // Each event's parameters must be freed, as they may own strings or references.
    while (m_pEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        codes.push_back(code);
        m_pEvent->FreeEventParams(code, p1, p2);
    }
    return codes;
}

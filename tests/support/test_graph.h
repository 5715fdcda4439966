// Helpers for tests that run real graphs in the platform's filter graph manager.
#pragma once

#include <streams.h>

#include <vector>

// COM for the whole test process (multithreaded apartment: the graph, the test and the
// streaming threads call the filters directly). Create one before any test runs.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// The pin of `filter` at `index` among those of direction `dir`, with one reference; null
// when there is none.
IPin* FindPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir, int index = 0);

// The reference count of `unknown` (AddRef then Release).
ULONG RefCount(IUnknown* unknown);

// A filter graph manager with its control and event interfaces.
class TestGraph {
public:
    TestGraph();  // check Ok() before use
    ~TestGraph();
    TestGraph(const TestGraph&) = delete;
    TestGraph& operator=(const TestGraph&) = delete;

    bool Ok() const { return m_pGraph && m_pControl && m_pEvent && m_pFilter; }
    HRESULT CreateResult() const { return m_hr; }
    IGraphBuilder* Graph() { return m_pGraph; }
    IMediaControl* Control() { return m_pControl; }
    IMediaEventEx* Events() { return m_pEvent; }

    HRESULT Add(IBaseFilter* filter, LPCWSTR name);
    HRESULT Remove(IBaseFilter* filter);
    // IFilterGraph::ConnectDirect: exactly these two pins, with `type` when given.
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type = nullptr);
    HRESULT Disconnect(IPin* pin);
    // IMediaFilter::SetSyncSource(NULL): no clock, samples go as fast as they come.
    HRESULT NoClock();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // The graph's state after waiting up to `timeoutMs` for a transition.
    HRESULT State(DWORD timeoutMs, OAFilterState* state);
    // IMediaEvent::WaitForCompletion; `code` receives the event that ended the wait.
    HRESULT WaitForCompletion(long timeoutMs, long* code);
    // Every event queued so far (codes only), freeing their parameters.
    std::vector<long> DrainEvents();

private:
    void StopLeftoverFilters();
    HRESULT m_hr = E_FAIL;
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEventEx* m_pEvent = nullptr;
    IMediaFilter* m_pFilter = nullptr;
};

// Small helpers for tests that build real graphs with the platform's filter graph manager:
// pin lookup, connection, and a run to completion without a clock.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include "com_ptr.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The index-th pin of the direction on the filter, or null.
inline ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int index = 0) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction && index-- == 0)
            return pin;
    }
    return {};
}

inline ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    return graph;
}

inline ComPtr<IBaseFilter> NewFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
    return filter;
}

// Connects the first output pin of `upstream` to the first input pin of `downstream` directly,
// with no intermediate filter.
inline HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream,
                              const AM_MEDIA_TYPE* type = nullptr) {
    ComPtr<IPin> out = FindPin(upstream, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindPin(downstream, PINDIR_INPUT);
    if (!out || !in)
        return E_FAIL;
    return graph->ConnectDirect(out.Get(), in.Get(), type);
}

// Stops the graph, or ends the test process with a message when Stop does not return: a graph
// whose threads wait for each other cannot be torn down, and a hung test tells nothing.
inline void StopOrDie(IMediaControl* control, DWORD timeoutMs = 15000) {
    std::packaged_task<HRESULT()> stop([control] { return control->Stop(); });
    std::future<HRESULT> result = stop.get_future();
    std::thread stopper(std::move(stop));
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: IMediaControl::Stop did not return within %lu ms (deadlock)\n",
                     static_cast<unsigned long>(timeoutMs));
        std::fflush(stderr);
        ExitProcess(3);
    }
    stopper.join();
    const HRESULT hr = result.get();
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
}

// Runs the graph as fast as it goes (no clock) until it completes or `timeoutMs` passes, then
// stops it. Returns the completion event code (EC_COMPLETE, EC_ERRORABORT, ...) or 0 on a
// timeout.
inline long RunToCompletion(IGraphBuilder* graph, long timeoutMs = 20000) {
    ComPtr<IMediaFilter> mediaFilter;
    graph->QueryInterface(IID_IMediaFilter, mediaFilter.PutVoid());
    EXPECT_TRUE(mediaFilter && SUCCEEDED(mediaFilter->SetSyncSource(nullptr)));
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.PutVoid());
    graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
    if (!control || !events)
        return 0;
    const HRESULT run = control->Run();  // asynchronous: S_FALSE while the graph gets there
    EXPECT_TRUE(SUCCEEDED(run)) << std::hex << run;
    long code = 0;
    if (SUCCEEDED(run) && events->WaitForCompletion(timeoutMs, &code) != S_OK)
        code = 0;
    StopOrDie(control.Get());
    return code;
}

// What a downstream test filter saw of one sample.
struct GrabbedSample {
    std::vector<uint8_t> Data;  // the whole buffer (GetSize bytes)
    long ActualLength = 0;
    REFERENCE_TIME Start = 0, Stop = 0;
    HRESULT TimeResult = E_FAIL;
    bool SyncPoint = false, Discontinuity = false;
};

inline GrabbedSample Grab(IMediaSample* sample) {
    GrabbedSample r;
    BYTE* data = nullptr;
    if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr)
        r.Data.assign(data, data + sample->GetSize());
    r.ActualLength = sample->GetActualDataLength();
    r.TimeResult = sample->GetTime(&r.Start, &r.Stop);
    r.SyncPoint = sample->IsSyncPoint() == S_OK;
    r.Discontinuity = sample->IsDiscontinuity() == S_OK;
    return r;
}

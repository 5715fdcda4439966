// Test source -> filter -> test sink in a graph of the platform's filter graph manager.
#pragma once

#include "filter/filter_fixture.h"
#include "test_graph.h"
#include "test_sink.h"
#include "test_source.h"

class Pipeline {
public:
    Pipeline(const TestSourceConfig& sourceConfig, const TestSinkConfig& sinkConfig)
        : source(CTestSource::Create(sourceConfig)), sink(CTestSink::Create(sinkConfig)) {
        EXPECT_TRUE(graph.Ok()) << std::hex << graph.CreateResult();
        EXPECT_TRUE(source != nullptr && sink != nullptr && filter.Inner() != nullptr);
        EXPECT_EQ(graph.Add(source, L"Test Source"), S_OK);
        EXPECT_EQ(graph.Add(filter.Base(), L"Deinterlace"), S_OK);
        EXPECT_EQ(graph.Add(sink, L"Test Sink"), S_OK);
        EXPECT_EQ(graph.NoClock(), S_OK);
    }
    ~Pipeline() {
        graph.Stop();
        graph.Remove(source);
        graph.Remove(filter.Base());
        graph.Remove(sink);
        source->Release();
        sink->Release();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    IPin* FilterIn() { return filter.Pin(0); }
    IPin* FilterOut() { return filter.Pin(1); }
    HRESULT ConnectInput() { return graph.ConnectDirect(source->OutputPin(), FilterIn()); }
    HRESULT ConnectOutput(const AM_MEDIA_TYPE* type = nullptr) {
        return graph.ConnectDirect(FilterOut(), sink->InputPin(), type);
    }
    HRESULT Connect() {
        const HRESULT hr = ConnectInput();
        return FAILED(hr) ? hr : ConnectOutput();
    }

    // Run until the stream ends, then stop; the event code that ended the wait, 0 on a timeout
    // or a refused Run. The graph's queue is emptied first: a completion left from an earlier
    // run would end the wait at once.
    long RunToEnd(long timeoutMs = 30000) {
        graph.DrainEvents();
        if (FAILED(graph.Run()))
            return 0;
        long code = 0;
        if (graph.WaitForCompletion(timeoutMs, &code) != S_OK)
            code = 0;
        graph.Stop();
        return code;
    }

    // Run until the source has pushed its frames and the sink has seen the end of the stream
    // (or `endWaitMs` more have passed: a failing stream has no end), then stop; every event the graph queued. For a run after the
    // first, and for a stream that fails: the platform's WaitForCompletion ends on EC_COMPLETE
    // only, and after a stop and a new run it reports the earlier completion again.
    std::vector<long> RunUntilSourceDone(DWORD timeoutMs = 30000, int endWaitMs = 2000) {
        graph.DrainEvents();
        const int endsBefore = sink->EndOfStreamCount();
        std::vector<long> codes;
        if (FAILED(graph.Run()))
            return codes;
        EXPECT_TRUE(source->WaitUntilDone(timeoutMs));
        for (int waited = 0; sink->EndOfStreamCount() == endsBefore && waited < endWaitMs; waited += 5)
            Sleep(5);
        codes = graph.DrainEvents();
        graph.Stop();
        return codes;
    }

    TestGraph graph;
    CTestSource* source;
    FilterHandle filter;
    CTestSink* sink;
};

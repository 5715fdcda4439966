// The test filters' own allocators in the platform's graph: the source brings a CMemAllocator,
// the sink hands one out by default and grants, keeps and counts as configured.
#include <gtest/gtest.h>

#include <streams.h>

#include <frames.h>
#include <test_graph.h>
#include <test_sink.h>
#include <test_source.h>

#include "allocator_probe.h"
#include "pass_through.h"

namespace {

// Source → pass-through → sink, or source → sink when `direct`, without a clock.
struct OwnChain {
    // `built` stays false if the graph could not be made or a step failed, and the && chain skips
    // the steps after a failure. A constructor can't return a result, so each test asserts `built`
    // before it goes on. The pass-through is created even for a direct chain, which lets the
    // destructor release it without a check.
    OwnChain(const TestSourceConfig& sourceConfig, const TestSinkConfig& sinkConfig, bool direct = false)
        : source(CTestSource::Create(sourceConfig)), filter(CPassThrough::Create()),
          sink(CTestSink::Create(sinkConfig)), graph(new TestGraph) {
        if (!graph->Ok())
            return;
        built = SUCCEEDED(graph->Add(source, L"source")) && SUCCEEDED(graph->Add(sink, L"sink"));
        if (direct) {
            built = built && SUCCEEDED(graph->ConnectDirect(source->OutputPin(), sink->InputPin()));
        } else {
            built = built && SUCCEEDED(graph->Add(filter, L"pass-through")) &&
                    SUCCEEDED(graph->ConnectDirect(source->OutputPin(), filter->Input())) &&
                    SUCCEEDED(graph->ConnectDirect(filter->Output(), sink->InputPin()));
        }
        built = built && SUCCEEDED(graph->NoClock());
    }
    ~OwnChain() {
        // The graph goes first, while the chain's own references still keep the three filters
        // alive.
        delete graph;
        source->Release();
        filter->Release();
        sink->Release();
    }

    CTestSource* source;
    CPassThrough* filter;
    CTestSink* sink;
    TestGraph* graph;
    bool built = false;
};

// Thread entry point. The argument must have been an IBaseFilter* when it became a void*, since
// the cast back can't adjust a pointer to a derived class.
DWORD WINAPI StopFilter(void* filter) {
    static_cast<IBaseFilter*>(filter)->Stop();
    return 0;
}

TEST(OwnAllocators, TheSourceBringsItsOwnAndTheSinkCountsSamplesDuringAFlush) {
    TestSourceConfig config;
    config.frameCount = 4;
    config.flushAfterFrame = 1;  // one sample sent between BeginFlush and EndFlush
    OwnChain chain(config, TestSinkConfig{}, true);
    ASSERT_TRUE(chain.built);
    EXPECT_FALSE(chain.sink->UsesOwnAllocator()) << "the source did not take the sink's";
    // The allocator announced to the sink is a CMemAllocator although it is not the sink's, so it
    // is the one the source brought.
    EXPECT_NE(nullptr, dynamic_cast<CMemAllocator*>(chain.sink->NotifiedAllocator()));
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    ASSERT_TRUE(chain.source->WaitUntilDone(10000));
    // The sample sent during the flush is refused with S_FALSE and counted apart, which leaves the
    // four regular frames as the recorded samples.
    EXPECT_EQ(S_FALSE, chain.source->FlushReceiveResult());
    EXPECT_EQ(1, chain.sink->SamplesDuringFlush());
    EXPECT_EQ(4u, chain.sink->SampleCount());
    chain.graph->Stop();
}

TEST(OwnAllocators, TheSinkGrantsAsConfigured) {
    // YUY2 takes two bytes a pixel, so 64 x 48 gives 6144 bytes, and the row that is one byte
    // short grants 6143.
    const long frame = static_cast<long>(FrameBytes("YUY2", 64, 48));
    struct Row {
        const char* name;
        // A fixedSize of -1 leaves the size to the request plus delta, while 0 is a real size and
        // grants empty buffers. A count of 0 keeps the requested count, which comes out as 1 here.
        long delta, fixedSize, count;
        long grantedSize, grantedCount;
    } rows[] = {
        {"as asked", 0, -1, 0, frame, 1},
        {"one byte short", -1, -1, 0, frame - 1, 1},
        {"nothing", 0, 0, 0, 0, 1},
        {"three buffers", 0, -1, 3, frame, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSinkConfig sink;
        sink.grantDelta = row.delta;
        sink.grantBufferSize = row.fixedSize;
        sink.bufferCount = row.count;
        OwnChain chain(TestSourceConfig{}, sink);
        // The connection has to succeed in every row, even with a grant too small for a frame. The
        // graph is never run, so only the negotiation is tested.
        ASSERT_TRUE(chain.built);
        EXPECT_TRUE(chain.sink->UsesOwnAllocator()) << "the sink's own allocator is its default";
        // The request stays a full frame in each row: the configured changes affect the grant and
        // not what was asked for.
        EXPECT_EQ(frame, chain.sink->RequestedProperties().cbBuffer);
        const ALLOCATOR_PROPERTIES granted = chain.sink->GrantedProperties();
        EXPECT_EQ(row.grantedSize, granted.cbBuffer);
        EXPECT_EQ(row.grantedCount, granted.cBuffers);
    }
}

TEST(OwnAllocators, BasicSamplesArriveWithoutIMediaSample2) {
    TestSourceConfig config;
    config.frameCount = 3;
    TestSinkConfig sinkConfig;
    sinkConfig.basicSamplesOnly = true;
    OwnChain chain(config, sinkConfig);
    ASSERT_TRUE(chain.built);
    long code = 0;
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    EXPECT_EQ(S_OK, chain.graph->WaitForCompletion(10000, &code));
    chain.graph->Stop();
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(3u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        // Without IMediaSample2 there are no sample properties to read, so bytes and times must
        // have come through the basic IMediaSample methods.
        EXPECT_FALSE(samples[i].hasProperties);
        EXPECT_TRUE(samples[i].bytes == chain.source->Frame(static_cast<int>(i)));
        EXPECT_EQ(S_OK, samples[i].timeResult);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * config.frameDuration, samples[i].start);
    }
}

// A one-buffer allocator whose only sample the sink keeps: the pass-through's thread waits
// for a second buffer, and a Stop of the pass-through from another thread still returns (its
// decommit of the sink's allocator ends the wait; the sink, still running, keeps the sample).
TEST(OwnAllocators, StopEndsAWaitForTheKeptBuffer) {
    TestSourceConfig config;
    config.frameCount = 4;
    TestSinkConfig sinkConfig;
    sinkConfig.bufferCount = 1;
    sinkConfig.keepDelivered = true;
    OwnChain chain(config, sinkConfig);
    ASSERT_TRUE(chain.built);
    ASSERT_TRUE(chain.sink->UsesOwnAllocator());
    // The cast relies on the assertion above: the allocator in use is the sink's own.
    auto* allocator = static_cast<CMemAllocator*>(chain.sink->NotifiedAllocator());
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    ASSERT_TRUE(chain.sink->WaitForSamples(1, 10000));
    bool waiting = false;
    // Polls for up to 500 x 10 ms, about 5 seconds. Arrival of the first sample doesn't yet mean
    // that the streaming thread has reached its wait for the next buffer, and a Stop before that
    // would not test the wait.
    for (int i = 0; i < 500 && !waiting; ++i) {
        waiting = CMemAllocatorProbe::Waiters(allocator) == 1;
        if (!waiting)
            Sleep(10);
    }
    ASSERT_TRUE(waiting) << "the second frame waits for the kept buffer";
    EXPECT_EQ(1u, chain.sink->KeptCount());

    // Stop runs on a second thread so that a hang shows up as a failed wait after 10 seconds
    // instead of blocking the test itself.
    HANDLE stopper = CreateThread(nullptr, 0, StopFilter, chain.filter->Filter(), 0, nullptr);
    ASSERT_NE(nullptr, stopper);
    const bool stopped = WaitForSingleObject(stopper, 10000) == WAIT_OBJECT_0;
    EXPECT_TRUE(stopped) << "Stop waits for the streaming thread";
    if (!stopped) {
        chain.sink->ReleaseKept();  // frees the buffer, so the test ends
        WaitForSingleObject(stopper, INFINITE);
    }
    CloseHandle(stopper);
    // Only the pass-through was stopped, so the sink still has its sample. The graph's Stop below
    // reaches the sink too.
    EXPECT_EQ(1u, chain.sink->KeptCount()) << "the sink has not stopped";
    chain.graph->Stop();
    EXPECT_EQ(1u, chain.sink->SampleCount());
    EXPECT_EQ(0u, chain.sink->KeptCount()) << "the stop let the kept samples go";
    // A decommitted allocator can free its memory only when its last sample has returned, so this
    // holds only after the sink gave up the kept one.
    EXPECT_FALSE(CMemAllocatorProbe::HoldsMemory(allocator)) << "every sample came back";
}

}  // namespace

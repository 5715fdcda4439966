// A transform that makes several outputs of each input through CTransformFilter's one Receive
// path: each output with its own buffer, the outputs after one that went nowhere not made,
// the end of the stream after all of them.
#include <gtest/gtest.h>

#include <streams.h>

#include <memory>

#include <test_graph.h>
#include <test_sink.h>
#include <test_source.h>

#include "pass_through.h"

namespace {

// The pass-through with `m_outputs` outputs per media sample; output k carries k in its first
// byte and the index it was made with in m_indices.
class CMultiPassThrough : public CPassThrough {
public:
    static CMultiPassThrough* Create(int outputs) {
        auto* filter = new CMultiPassThrough(outputs);
        EXPECT_EQ(S_OK, filter->CreatePins());
        filter->NonDelegatingAddRef();
        return filter;
    }
    int OutputSampleCount(IMediaSample*) override { return m_outputs; }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        const HRESULT hr = CPassThrough::Transform(in, out);
        BYTE* data = nullptr;
        if (hr == S_OK && SUCCEEDED(out->GetPointer(&data)) && out->GetActualDataLength() > 0)
            data[0] = static_cast<BYTE>(OutputSampleIndex());
        return hr;
    }

private:
    explicit CMultiPassThrough(int outputs) : CPassThrough(nullptr), m_outputs(outputs) {}
    const int m_outputs;
};

struct MultiChain {
    MultiChain(const TestSourceConfig& sourceConfig, const TestSinkConfig& sinkConfig, int outputs)
        : source(CTestSource::Create(sourceConfig)), filter(CMultiPassThrough::Create(outputs)),
          sink(CTestSink::Create(sinkConfig)) {
        EXPECT_TRUE(graph.Ok());
        EXPECT_EQ(S_OK, graph.Add(source, L"source"));
        EXPECT_EQ(S_OK, graph.Add(filter, L"multi"));
        EXPECT_EQ(S_OK, graph.Add(sink, L"sink"));
        EXPECT_EQ(S_OK, graph.ConnectDirect(source->OutputPin(), filter->Input()));
        EXPECT_EQ(S_OK, graph.ConnectDirect(filter->Output(), sink->InputPin()));
        EXPECT_EQ(S_OK, graph.NoClock());
    }
    ~MultiChain() {
        graph.Stop();
        graph.Remove(source);
        graph.Remove(filter);
        graph.Remove(sink);
        source->Release();
        filter->Release();
        sink->Release();
    }
    void RunUntilSourceDone() {
        ASSERT_TRUE(SUCCEEDED(graph.Run()));
        ASSERT_TRUE(source->WaitUntilDone(10000));
        for (int waited = 0; sink->EndOfStreamCount() == 0 && waited < 2000; waited += 5)
            Sleep(5);
        graph.Stop();
    }

    TestGraph graph;
    CTestSource* source;
    CMultiPassThrough* filter;
    CTestSink* sink;
};

// Output k of frame n: frame n's bytes with k in the first byte.
void ExpectOutput(const RecordedSample& sample, const std::vector<uint8_t>& frame, int k, const char* what) {
    std::vector<uint8_t> expected = frame;
    expected[0] = static_cast<uint8_t>(k);
    EXPECT_TRUE(sample.bytes == expected) << what;
}

TEST(ExtraSamples, EachInputGivesItsOutputsInOrderThenTheEndOfStream) {
    TestSourceConfig config;
    config.frameCount = 4;
    MultiChain chain(config, {}, 3);
    chain.RunUntilSourceDone();
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(12u, samples.size());
    for (int i = 0; i < 12; ++i) {
        ExpectOutput(samples[i], chain.source->Frame(i / 3), i % 3, "in order");
        EXPECT_EQ((i / 3) * config.frameDuration, samples[i].start) << i;
    }
    EXPECT_EQ(1, chain.sink->EndOfStreamCount());
    EXPECT_EQ(std::vector<HRESULT>(4, S_OK), chain.source->DeliverResults());
}

// A skipped output ends the outputs of its input; the next input makes all of its own. A
// failing one ends the stream.
TEST(ExtraSamples, ASkippedOrFailingOutputEndsTheOutputsOfItsInput) {
    TestSourceConfig config;
    config.frameCount = 3;
    config.stopOnFailure = false;
    {
        MultiChain chain(config, {}, 3);
        chain.filter->m_skipped = {1};  // frame 0's second output
        chain.RunUntilSourceDone();
        const std::vector<RecordedSample> samples = chain.sink->Samples();
        ASSERT_EQ(7u, samples.size());
        ExpectOutput(samples[0], chain.source->Frame(0), 0, "frame 0");
        for (int i = 1; i < 7; ++i)
            ExpectOutput(samples[i], chain.source->Frame(1 + (i - 1) / 3), (i - 1) % 3, "after the skip");
        EXPECT_EQ(std::vector<HRESULT>(3, S_OK), chain.source->DeliverResults());
    }
    {
        MultiChain chain(config, {}, 3);
        chain.filter->m_failAt = 1;
        chain.RunUntilSourceDone();
        EXPECT_EQ(1u, chain.sink->SampleCount());
        const std::vector<HRESULT> results = chain.source->DeliverResults();
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(E_FAIL, results[0]);
        EXPECT_EQ(2, chain.filter->m_transforms) << "nothing is made after the failure";
    }
}

// A flush that begins and ends while the second output is made: neither it nor the third is
// delivered, and the next input makes all of its outputs.
TEST(ExtraSamples, AFlushBetweenOutputsEndsTheOutputsOfThatInput) {
    TestSourceConfig config;
    config.frameCount = 2;
    TestSinkConfig sinkConfig;
    auto input = std::make_shared<IPin*>(nullptr);
    sinkConfig.hookAtBuffer = 1;
    sinkConfig.onWrite = [input] {
        EXPECT_EQ(S_OK, (*input)->BeginFlush());
        EXPECT_EQ(S_OK, (*input)->EndFlush());
    };
    MultiChain chain(config, sinkConfig, 3);
    *input = chain.filter->Input();
    chain.RunUntilSourceDone();
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(4u, samples.size());
    ExpectOutput(samples[0], chain.source->Frame(0), 0, "before the flush");
    for (int k = 0; k < 3; ++k)
        ExpectOutput(samples[1 + k], chain.source->Frame(1), k, "the next input");
    EXPECT_EQ(5, chain.filter->m_transforms) << "two of frame 0 (the second cut short), three of frame 1: frame 0's third was not made";
}

}  // namespace

// The pass-through transform between the test source and sink in the platform's graph.
#include <gtest/gtest.h>

#include <streams.h>

#include <frames.h>
#include <sample_read_hook.h>
#include <test_graph.h>
#include <test_sink.h>
#include <test_source.h>

#include "pass_through.h"


namespace {

// Source → pass-through → sink in the platform's graph manager, without a clock.
class Chain {
public:
    // The members are initialised in the order they are declared, so the three filters exist
    // before the graph does. Each filter pointer stands for one reference, which the destructor
    // gives back.
    Chain(const TestSourceConfig& sourceConfig, const TestSinkConfig& sinkConfig)
        : source(CTestSource::Create(sourceConfig)),
          filter(CPassThrough::Create()),
          sink(CTestSink::Create(sinkConfig)),
          graph(new TestGraph) {}
    // The order matters: the graph goes first, while the filters it stops are still held by the
    // references below. Interface pointers a test took from these filters must be released before
    // this runs.
    ~Chain() {
        delete graph;  // stops the graph and lets go of the filters
        source->Release();
        filter->Release();
        sink->Release();
    }

    // Returns the first failing result and leaves what was already added or connected for the
    // destructor. The filter's input is connected before its output, so its input type is settled
    // when the output side negotiates. ConnectDirect puts no other filter in between, so the sink
    // sees just what the pass-through sends.
    HRESULT Build() {
        if (!graph->Ok())
            return graph->CreateResult();
        HRESULT hr;
        if (FAILED(hr = graph->Add(source, L"source")) || FAILED(hr = graph->Add(filter, L"pass-through")) ||
            FAILED(hr = graph->Add(sink, L"sink")))
            return hr;
        if (FAILED(hr = graph->ConnectDirect(source->OutputPin(), filter->Input())))
            return hr;
        if (FAILED(hr = graph->ConnectDirect(filter->Output(), sink->InputPin())))
            return hr;
        // Without a reference clock nothing waits for a sample's start time, so a test runs as
        // fast as the frames are made.
        return graph->NoClock();
    }

    // Runs until EC_COMPLETE (or another event that ends the wait), then stops.
    HRESULT RunToCompletion(long* code) {
        // Tested with FAILED rather than against S_OK, because Run may return S_FALSE while the
        // change of state is still under way.
        HRESULT hr = graph->Run();
        if (FAILED(hr))
            return hr;
        // The wait is limited to 10 seconds, and its result is what the caller gets. The graph is
        // stopped whether or not the wait succeeded, so a timed-out test doesn't leave it running.
        hr = graph->WaitForCompletion(10000, code);
        graph->Stop();
        return hr;
    }

    // Plain pointers, each owning one reference until the destructor. Tests reach through them to
    // set switches and to read counters.
    CTestSource* source;
    CPassThrough* filter;
    CTestSink* sink;
    // Owned, and deleted before the filter references are released.
    TestGraph* graph;
};

// The timeout of 0 means the call doesn't wait for a change of state to finish. The result is not
// looked at: if GetState fails without writing, the answer is State_Running.
FILTER_STATE StateOf(IBaseFilter* filter) {
    FILTER_STATE state = State_Running;
    filter->GetState(0, &state);
    return state;
}

// A linear search that gives false for an empty list. The tests use it where other events may
// surround the one they look for.
bool Contains(const std::vector<long>& codes, long code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Every sample but the last has its own departure from the defaults, and the same function that
// sets up the source's samples also yields the expected values, so the two can't drift apart.
TEST(Streaming, FramesTimesAndFlagsCarriedOver) {
    TestSourceConfig config;
    config.frameCount = 7;
    // A case added here needs no new expectation below unless it sets a field the loop doesn't
    // compare, but the frame count and the loop's bound of 7 must cover its index. Frame 6 takes
    // the default branch and shows an ordinary sample after the unusual ones.
    config.sampleSettings = [](int i, TestSampleSettings& s) {
        switch (i) {
        case 0: s.setMediaTime = true; s.mediaStart = 100; s.mediaStop = 101; break;
        case 1: s.syncPoint = false; s.typeSpecificFlags = 0x5a; break;
        case 2: s.stopValid = false; break;
        case 3: s.setTime = false; break;
        case 4: s.preroll = true; break;
        case 5: s.discontinuity = true; s.start = 12345; s.stop = 23456; break;
        default: break;
        }
    };
    // Counted before the chain exists and compared after the inner block has destroyed it. Without
    // that block the chain's own objects would still be counted at the comparison.
    const LONG before = CUnknown::ObjectsActive();
    {
        Chain chain(config, TestSinkConfig{});
        ASSERT_EQ(S_OK, chain.Build());
        long code = 0;
        ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
        EXPECT_EQ(EC_COMPLETE, code);
        EXPECT_EQ(7, chain.filter->m_transforms) << "one Transform per input sample";
        const std::vector<RecordedSample> samples = chain.sink->Samples();
        ASSERT_EQ(7u, samples.size()) << "one output per input";
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const RecordedSample& s = samples[static_cast<size_t>(i)];
            EXPECT_TRUE(s.bytes == chain.source->Frame(i));
            // Rebuilds the values a sample has before the function changes them: consecutive
            // times, and a discontinuity on frame 0 alone. Frame 4 thus keeps a start of 4 *
            // frameDuration, while frame 5 has its times replaced by 12345 and 23456.
            TestSampleSettings settings;
            settings.start = i * config.frameDuration;
            settings.stop = settings.start + config.frameDuration;
            settings.discontinuity = i == 0;
            config.sampleSettings(i, settings);
            // Only frame 3 comes here. Its start and stop hold no meaningful value, so the result
            // code is the one thing compared.
            if (!settings.setTime) {
                EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s.timeResult);
            } else {
                // Frame 2 has a start but no stop, which GetTime reports with VFW_S_NO_STOP_TIME,
                // a success code. Its start is still compared and its stop is not.
                EXPECT_EQ(settings.stopValid ? S_OK : VFW_S_NO_STOP_TIME, s.timeResult);
                EXPECT_EQ(settings.start, s.start);
                if (settings.stopValid) {
                    EXPECT_EQ(settings.stop, s.stop);
                }
            }
            EXPECT_EQ(settings.syncPoint, s.syncPoint);
            EXPECT_EQ(settings.discontinuity, s.discontinuity);
            EXPECT_EQ(settings.preroll, s.preroll);
            // Media times travel only on output samples without IMediaSample2, as in the
            // platform's own transform filters.
            const bool mediaTimes = settings.setMediaTime && !s.hasProperties;
            EXPECT_EQ(mediaTimes ? S_OK : VFW_E_MEDIA_TIME_NOT_SET, s.mediaTimeResult);
            if (mediaTimes) {
                EXPECT_EQ(settings.mediaStart, s.mediaStart);
                EXPECT_EQ(settings.mediaStop, s.mediaStop);
            }
            // The type-specific flags are part of the IMediaSample2 properties, so without those
            // there is nothing to compare.
            if (s.hasProperties) {
                EXPECT_EQ(settings.typeSpecificFlags, s.typeSpecificFlags);
            }
            // No case sets a media type, so one found here would have been added on the way.
            EXPECT_FALSE(s.hasMediaType);
        }
        EXPECT_EQ(1, chain.sink->EndOfStreamCount());
        EXPECT_EQ(1, chain.filter->m_starts);
        EXPECT_EQ(1, chain.filter->m_stops);
    }
    EXPECT_EQ(before, CUnknown::ObjectsActive()) << "everything was released";
}

// Skips the first frame and two in a row, so both the start of the stream and a longer gap are
// tried. Frames 1, 4 and 5 remain.
TEST(Streaming, SkippedSamplesAreNotDeliveredAndStreamingGoesOn) {
    TestSourceConfig config;
    config.frameCount = 6;
    Chain chain(config, TestSinkConfig{});
    chain.filter->m_skipped = {0, 2, 3};
    ASSERT_EQ(S_OK, chain.Build());
    long code = 0;
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    EXPECT_EQ(EC_COMPLETE, code);
    const std::vector<HRESULT> results = chain.source->DeliverResults();
    // A skip is not visible upstream: the source gets S_OK for all six frames, including the three
    // that went nowhere.
    EXPECT_EQ(std::vector<HRESULT>(6, S_OK), results);
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(3u, samples.size());
    const int delivered[] = {1, 4, 5};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(samples[k].bytes == chain.source->Frame(delivered[k])) << k;
        // The remaining samples keep their own times and the gap isn't closed up: the second one
        // delivered is frame 4 and starts at 4 * frameDuration, not at 1 * frameDuration.
        EXPECT_EQ(delivered[k] * config.frameDuration, samples[k].start);
    }
}

// The source is told to go on after a failure, so the results show what the input pin answers once
// the stream is broken, and not just the failure itself.
TEST(Streaming, TransformFailureAbortsTheStream) {
    TestSourceConfig config;
    config.frameCount = 5;
    config.stopOnFailure = false;
    Chain chain(config, TestSinkConfig{});
    chain.filter->m_failAt = 2;
    ASSERT_EQ(S_OK, chain.Build());
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    ASSERT_TRUE(chain.source->WaitUntilDone(10000));
    const std::vector<HRESULT> results = chain.source->DeliverResults();
    // Frames 0 and 1 pass and frame 2 returns the transform's own error. From then on the pin
    // refuses with VFW_E_RUNTIME_ERROR, for frames 3 and 4 and for the end of the stream as well.
    const std::vector<HRESULT> expected = {S_OK, S_OK, E_FAIL, VFW_E_RUNTIME_ERROR, VFW_E_RUNTIME_ERROR};
    EXPECT_EQ(expected, results);
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, chain.source->EndOfStreamResult());
    EXPECT_EQ(2u, chain.sink->SampleCount());
    // The events are read before the graph is stopped, as the abort belongs to the run still in
    // progress.
    EXPECT_TRUE(Contains(chain.graph->DrainEvents(), EC_ERRORABORT));
    chain.graph->Stop();
    EXPECT_EQ(0, chain.sink->EndOfStreamCount());
    long code = 0;

    // The next run starts clean.
    chain.filter->m_failAt = -1;
    // Without this the count below would include the two samples of the failed run and come to 7.
    chain.sink->ClearRecords();
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(5u, chain.sink->SampleCount());
}

// Sample 1 belongs to the control stream and must reach the sink in its place between media
// samples, with its bytes and stream id unchanged. That makes four samples at the sink but three
// transforms.
TEST(Streaming, OtherStreamsPassUntouched) {
    TestSourceConfig config;
    config.frameCount = 4;
    config.sampleSettings = [](int i, TestSampleSettings& s) {
        if (i == 1)
            s.streamId = AM_STREAM_CONTROL;
    };
    Chain chain(config, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    long code = 0;
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(4u, samples.size());
    EXPECT_EQ(3, chain.filter->m_transforms) << "the control sample is not transformed";
    // The stream id is one of the IMediaSample2 properties, so it means something only when the
    // sample has them.
    ASSERT_TRUE(samples[1].hasProperties);
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), samples[1].streamId);
    EXPECT_TRUE(samples[1].bytes == chain.source->Frame(1));
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_MEDIA), samples[2].streamId);
}

TEST(Streaming, TypeChangeOnAnInputSample) {
    // An acceptable change goes through the input check and on; the output sample does
    // not inherit the announcement.
    auto accepted = std::make_shared<CMediaType>(MakeVideoType("YUY2", 64, 48));
    auto refused = std::make_shared<CMediaType>(MakeVideoType("UYVY", 64, 48));
    TestSourceConfig config;
    config.frameCount = 4;
    config.stopOnFailure = false;
    // Captures by reference, so both types must outlive the source that calls this. They do: the
    // chain is declared after them and is therefore destroyed first.
    config.sampleSettings = [&](int i, TestSampleSettings& s) {
        if (i == 1)
            s.mediaType = accepted;
        if (i == 2)
            s.mediaType = refused;
    };
    Chain chain(config, TestSinkConfig{});
    chain.filter->m_refusedSubtype = MEDIASUBTYPE_UYVY;
    ASSERT_EQ(S_OK, chain.Build());
    // Taken after Build because connecting may check types too. The two checks added later are for
    // frames 1 and 2; frame 3 is refused before its type could matter, since the stream has
    // already failed.
    const LONG checksBefore = chain.filter->m_checkInput;
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    ASSERT_TRUE(chain.source->WaitUntilDone(10000));
    const std::vector<HRESULT> expected = {S_OK, S_OK, VFW_E_INVALIDMEDIATYPE, VFW_E_RUNTIME_ERROR};
    EXPECT_EQ(expected, chain.source->DeliverResults());
    EXPECT_EQ(checksBefore + 2, chain.filter->m_checkInput);
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(2u, samples.size());
    // The accepted change was announced to the filter's input only, so the output made from frame
    // 1 must not repeat it.
    EXPECT_FALSE(samples[1].hasMediaType);
    EXPECT_TRUE(Contains(chain.graph->DrainEvents(), EC_ERRORABORT));
}

// Here the change comes from downstream: the sink's allocator attaches a type to the buffer it
// hands out, and the filter meets it on its output sample. Buffers count from 0, so buffer 1
// becomes the second sample.
TEST(Streaming, TypeChangeCarriedByAnOutputSample) {
    TestSinkConfig sinkConfig;
    sinkConfig.allocator = TestSinkConfig::Allocator::Own;
    sinkConfig.typeChangeAtBuffer = 1;
    sinkConfig.typeChange = std::make_shared<CMediaType>(MakeVideoType("YUY2", 1024, 48));
    TestSourceConfig config;
    config.frameCount = 3;
    Chain chain(config, sinkConfig);
    ASSERT_EQ(S_OK, chain.Build());
    // The sink can attach a type only to buffers of its own allocator. If another had been agreed
    // on, the checks below would fail for a reason that has nothing to do with the filter.
    EXPECT_TRUE(chain.sink->UsesOwnAllocator());
    long code = 0;
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    EXPECT_EQ(1, chain.filter->m_outputTypes) << "Transform saw the type on the output sample";
    const std::vector<RecordedSample> samples = chain.sink->Samples();
    ASSERT_EQ(3u, samples.size());
    EXPECT_FALSE(samples[0].hasMediaType);
    ASSERT_TRUE(samples[1].hasMediaType) << "the output sample keeps its own type-changed flag";
    // Carrying the input's properties over to the output must not wipe this type, although the
    // input sample has none. The next sample is without one again: a type is announced once.
    EXPECT_TRUE(samples[1].mediaType == *sinkConfig.typeChange);
    EXPECT_FALSE(samples[2].hasMediaType);
}

// The source flushes after frame 2 and also sends a sample while the flush lasts. That sample's
// result is kept apart, so the five regular frames all show S_OK and all five reach the sink.
TEST(Streaming, FlushInTheMiddle) {
    TestSourceConfig config;
    config.frameCount = 5;
    config.flushAfterFrame = 2;
    Chain chain(config, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    long code = 0;
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_FALSE, chain.source->FlushReceiveResult()) << "a sample during the flush is refused";
    EXPECT_EQ(1, chain.sink->BeginFlushCount());
    EXPECT_EQ(1, chain.sink->EndFlushCount());
    EXPECT_EQ(1, chain.sink->NewSegmentCount());
    EXPECT_EQ(1, chain.sink->EndOfStreamCount());
    EXPECT_EQ(5u, chain.sink->SampleCount());
    EXPECT_EQ(std::vector<HRESULT>(5, S_OK), chain.source->DeliverResults());
}

TEST(Streaming, EndOfStreamIsForwardedWhenItArrives) {
    // The source's thread calls EndOfStream on the filter's input after its last frame; the
    // filter passes it on within that call, so the sink has it once the source is done.
    TestSourceConfig config;
    config.frameCount = 3;
    Chain chain(config, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
    ASSERT_TRUE(chain.source->WaitUntilDone(5000)) << "the source did not finish its frames";
    EXPECT_EQ(S_OK, chain.source->EndOfStreamResult());
    EXPECT_EQ(3u, chain.sink->SampleCount());
    EXPECT_EQ(1, chain.sink->EndOfStreamCount()) << "the end of stream did not reach the sink";
    long code = 0;
    // The graph's completion event may come later than the sink's end of stream, so it is waited
    // for, whereas the counts above are read at once.
    EXPECT_EQ(S_OK, chain.graph->WaitForCompletion(3000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    chain.graph->Stop();
    EXPECT_EQ(1, chain.sink->EndOfStreamCount()) << "stopping sends none";
}

// 100000 frames with 1 ms between them last at least about 100 seconds, far longer than a cycle
// should take, so each Stop lands in the middle of the stream.
TEST(Streaming, StopPauseRunCyclesWhileFramesFlow) {
    TestSourceConfig config;
    config.frameCount = 100000;
    config.frameDelayMs = 1;
    config.width = 32;
    config.height = 16;
    Chain chain(config, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    IBaseFilter* filter = chain.filter;
    OAFilterState state;
    const int cycles = 8;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // The sink's records are never cleared in this test, so each wait has to be for samples
        // beyond those of earlier cycles.
        const size_t before = chain.sink->SampleCount();
        ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
        ASSERT_EQ(S_OK, chain.graph->State(5000, &state));
        EXPECT_EQ(State_Running, state);
        EXPECT_TRUE(chain.sink->WaitForSamples(before + 3, 5000)) << "frames flow while running";
        ASSERT_TRUE(SUCCEEDED(chain.graph->Pause()));
        EXPECT_EQ(State_Paused, StateOf(filter));
        ASSERT_TRUE(SUCCEEDED(chain.graph->Run()));
        EXPECT_EQ(State_Running, StateOf(filter));
        // The count is read anew after resuming, so three more samples must arrive from here on;
        // those from before or during the pause don't satisfy it.
        EXPECT_TRUE(chain.sink->WaitForSamples(chain.sink->SampleCount() + 3, 5000));
        ASSERT_EQ(S_OK, chain.graph->Stop());
        EXPECT_EQ(State_Stopped, StateOf(filter));
        EXPECT_EQ(cycle + 1, chain.filter->m_starts) << "only stopped to paused starts streaming";
        EXPECT_EQ(cycle + 1, chain.filter->m_stops);
    }
    // Each cycle calls Run twice, but the second call only resumes from paused, so 8 cycles make 8
    // runs of the source and not 16.
    EXPECT_EQ(cycles, chain.source->Runs());
    EXPECT_EQ(0, chain.sink->EndOfStreamCount()) << "every run was cut in the middle";
    // Compared after the last Stop, when no frame is on its way. It holds only if no frame was
    // transformed and then lost at a stop, in any of the cycles.
    EXPECT_EQ(chain.sink->SampleCount(), static_cast<size_t>(chain.filter->m_transforms));
}

// Tries the failure on the filter directly and then through the graph. Both must leave it stopped,
// and the stop counter stays at 0 because streaming that never started isn't ended either. Once
// the switch is off, the same chain must run through.
TEST(Streaming, FailedStartLeavesTheFilterStopped) {
    Chain chain(TestSourceConfig{}, TestSinkConfig{});
    chain.filter->m_failStart = true;
    ASSERT_EQ(S_OK, chain.Build());
    IBaseFilter* filter = chain.filter;
    EXPECT_EQ(E_OUTOFMEMORY, filter->Pause());
    EXPECT_EQ(State_Stopped, StateOf(filter));
    EXPECT_TRUE(FAILED(chain.graph->Pause()));
    EXPECT_EQ(State_Stopped, StateOf(filter));
    EXPECT_EQ(0, chain.filter->m_stops);
    chain.filter->m_failStart = false;
    long code = 0;
    ASSERT_EQ(S_OK, chain.RunToCompletion(&code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(4u, chain.sink->SampleCount());
}

// The source is never started here; the test hands the samples over itself. Nothing else delivers
// meanwhile, so each result belongs to the state set just before it and the sink's counts are
// exact.
TEST(Streaming, InputPinRefusesSamplesOutsideStreaming) {
    Chain chain(TestSourceConfig{}, TestSinkConfig{});
    // Room for one YUY2 frame of 64 by 48 pixels, at 2 bytes each: 64 * 48 * 2 = 6144 bytes.
    const HandFedBuffer hand(static_cast<long>(FrameBytes("YUY2", 64, 48)));
    IMediaSample* const sample = hand.Sample();
    ASSERT_NE(sample, nullptr);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(S_OK, chain.filter->Input()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)));

    EXPECT_EQ(VFW_E_NOT_CONNECTED, input->Receive(sample));
    ASSERT_EQ(S_OK, chain.Build());
    EXPECT_EQ(VFW_E_WRONG_STATE, input->Receive(sample));
    IBaseFilter* sink = chain.sink;
    IBaseFilter* filter = chain.filter;
    // The sink is paused before the filter, downstream first, so that it can take samples as soon
    // as the filter passes them on. Stopping below goes the other way round.
    ASSERT_EQ(S_OK, sink->Pause());
    ASSERT_EQ(S_OK, filter->Pause());
    ASSERT_EQ(S_OK, chain.filter->Input()->BeginFlush());
    // S_FALSE is a success code, so a caller that tests only with FAILED would not notice the
    // refusal.
    EXPECT_EQ(S_FALSE, input->Receive(sample));
    EXPECT_EQ(1, chain.sink->BeginFlushCount());
    ASSERT_EQ(S_OK, chain.filter->Input()->EndFlush());
    EXPECT_EQ(S_OK, input->Receive(sample));
    EXPECT_EQ(1u, chain.sink->SampleCount());
    // Starts at a value no call would report, so the 2 below proves that ReceiveMultiple wrote it.
    // The array holds the same sample twice, which is enough to count two deliveries.
    long processed = -1;
    IMediaSample* two[2] = {sample, sample};
    EXPECT_EQ(S_OK, input->ReceiveMultiple(two, 2, &processed));
    EXPECT_EQ(2, processed);
    ASSERT_EQ(S_OK, filter->Stop());
    EXPECT_EQ(VFW_E_WRONG_STATE, input->Receive(sample));
    ASSERT_EQ(S_OK, sink->Stop());
    // Given back while the chain still exists, since the interface belongs to the filter's pin.
    input->Release();
}

// Takes the object count around the whole chain because the pass-through objects link pins to each
// other: if one held a counted reference back to its owner, the filters would never be destroyed
// and the final count would be too high.
TEST(Streaming, PositionAndDurationThroughTheOutputPin) {
    const LONG before = CUnknown::ObjectsActive();
    {
        TestSourceConfig config;
        config.frameCount = 9;
        TestSinkConfig sinkConfig;
        sinkConfig.seeking = true;
        Chain chain(config, sinkConfig);
        ASSERT_EQ(S_OK, chain.Build());
        const LONGLONG duration = 9 * config.frameDuration;

        // Our output pin answers through the pass-through on our input pin.
        IPin* output = chain.filter->Output();
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(S_OK, output->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
        LONGLONG got = 0;
        EXPECT_EQ(S_OK, seeking->GetDuration(&got));
        EXPECT_EQ(duration, got);
        // Only its presence is asked for. The duration has already been checked through
        // IMediaSeeking.
        IMediaPosition* position = nullptr;
        ASSERT_EQ(S_OK, output->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)));
        position->Release();
        seeking->Release();

        // And so does the graph, renderer → our output pin → the source.
        IMediaSeeking* graphSeeking = nullptr;
        ASSERT_EQ(S_OK, chain.graph->Graph()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&graphSeeking)));
        got = 0;
        EXPECT_EQ(S_OK, graphSeeking->GetDuration(&got));
        EXPECT_EQ(duration, got);
        long code = 0;
        EXPECT_EQ(S_OK, chain.RunToCompletion(&code));
        // Must come before the block ends: the chain's destructor deletes the graph this interface
        // belongs to.
        graphSeeking->Release();
    }
    EXPECT_EQ(before, CUnknown::ObjectsActive()) << "the pass-throughs hold no cycle";
}

namespace {

// Lives on the stack, so its reference counts are fixed numbers and Release never deletes it.
// Whoever sets it as a sink must unset it before it goes out of scope.
class CountingQualitySink : public IQualityControl {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Keeps the last message and counts them all. The sender is stored without a reference and is
    // fit only for comparing. The S_OK tells this answer apart from the E_NOTIMPL of the upstream
    // pin.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override {
        ++m_notified;
        m_sender = sender;
        m_quality = q;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl*) override { return S_OK; }
    int m_notified = 0;
    IBaseFilter* m_sender = nullptr;
    Quality m_quality = {};
};

}  // namespace

// A quality message from downstream that the filter does not handle goes to the quality sink
// set on its input pin, or else to the upstream pin (which has no use for it).
TEST(Streaming, QualityMessagesGoToTheInputPinsSinkOrUpstream) {
    Chain chain(TestSourceConfig{}, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    IQualityControl* out = nullptr;
    IQualityControl* in = nullptr;
    ASSERT_EQ(S_OK, chain.filter->Output()->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&out)));
    ASSERT_EQ(S_OK, chain.filter->Input()->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&in)));
    Quality q = {Famine, 800, -10000, 5};
    // No sink is set yet, so the message travels on to the source's pin, and the E_NOTIMPL is that
    // pin's answer handed back.
    EXPECT_EQ(E_NOTIMPL, out->Notify(chain.sink, q));
    CountingQualitySink sink;
    EXPECT_EQ(S_OK, in->SetSink(&sink));
    EXPECT_EQ(S_OK, out->Notify(chain.sink, q));
    EXPECT_EQ(1, sink.m_notified);
    // The message was sent in the name of the chain's sink, yet the filter must arrive as the
    // sender. The cast gives the address of its IBaseFilter part, which is what Notify received.
    EXPECT_EQ(static_cast<IBaseFilter*>(chain.filter), sink.m_sender) << "the filter passes it on as its own";
    EXPECT_EQ(800, sink.m_quality.Proportion);
    // Needed because the local sink is declared after the chain and destroyed before it, which
    // would leave the pin with a dangling pointer. It also brings back the upstream route:
    // E_NOTIMPL again, and the sink's count stays at 1.
    EXPECT_EQ(S_OK, in->SetSink(nullptr));
    EXPECT_EQ(E_NOTIMPL, out->Notify(chain.sink, q));
    EXPECT_EQ(1, sink.m_notified);
    in->Release();
    out->Release();
}

// A flush that begins and ends after the input pin let a sample in and before the filter made
// its output: the sample came before the flush, and nothing of it goes downstream; nor when
// the sample is marked as a discontinuity, which itself moves the stream's epoch on.
TEST(Streaming, ASampleThatCameBeforeAWholeFlushIsNotDelivered) {
    Chain chain(TestSourceConfig{}, TestSinkConfig{});
    ASSERT_EQ(S_OK, chain.Build());
    const HandFedBuffer hand(static_cast<long>(FrameBytes("YUY2", 64, 48)));
    IMediaSample* const buffer = hand.Sample();
    ASSERT_NE(buffer, nullptr);
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(S_OK, chain.filter->Input()->QueryInterface(IID_IMemInputPin, input.PutVoid()));
    IBaseFilter* sink = chain.sink;
    IBaseFilter* filter = chain.filter;
    ASSERT_EQ(S_OK, sink->Pause());
    ASSERT_EQ(S_OK, filter->Pause());

    // The second pass matters because a discontinuity moves the epoch by itself: a filter that
    // noted the epoch only after handling that flag would take the flushed sample for a current
    // one.
    for (BOOL discontinuity : {FALSE, TRUE}) {
        SCOPED_TRACE(discontinuity ? "a discontinuity" : "a sample in the stream");
        // Also resets the flush counts, so each pass can expect exactly one EndFlush.
        chain.sink->ClearRecords();
        ASSERT_EQ(S_OK, buffer->SetDiscontinuity(discontinuity));
        // Both start as failures, so the checks below also catch a hook that was never called.
        HRESULT began = E_FAIL, ended = E_FAIL;
        SampleReadHook flushedMeanwhile(buffer, [&] {
            began = chain.filter->Input()->BeginFlush();
            ended = chain.filter->Input()->EndFlush();
        });
        // The flush is already over when the filter gets to deliver, so asking whether a flush is
        // in progress would not be enough; the sample has to be recognised as older than the
        // flush.
        EXPECT_EQ(S_FALSE, input->Receive(&flushedMeanwhile));
        EXPECT_EQ(S_OK, began);
        EXPECT_EQ(S_OK, ended);
        EXPECT_EQ(1, chain.sink->EndFlushCount());
        EXPECT_EQ(0u, chain.sink->SampleCount()) << "a sample from before the flush went downstream";
        // The next sample arrives after the flush and goes on as usual.
        SampleReadHook after(buffer, nullptr);
        // The same buffer in the same wrapper but without a callback, so the flush is the only
        // difference. In the second pass it is marked as a discontinuity too, and must still get
        // through.
        EXPECT_EQ(S_OK, input->Receive(&after));
        EXPECT_EQ(1u, chain.sink->SampleCount());
    }

    ASSERT_EQ(S_OK, filter->Stop());
    ASSERT_EQ(S_OK, sink->Stop());
}

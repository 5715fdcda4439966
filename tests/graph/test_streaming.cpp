// The filter streaming in real graphs: test source -> filter -> test sink under the platform's
// filter graph manager, without a clock. Output frames are compared with the byte formulas of
// this processor's level; pitches, the switch, reconnection, state changes and two instances.
#include <algorithm>
#include <memory>
#include <thread>

#include "cpu/cpu.h"
#include "graph/expected_frames.h"
#include "filter/frame_sizes.h"
#include "graph/pipeline.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

TestSourceConfig Source(const std::string& format, long width, long height, int frames = 3) {
    TestSourceConfig config;
    config.format = format;
    config.width = width;
    config.height = height;
    config.frameCount = frames;
    config.seed = static_cast<uint32_t>(width * 7919 + height);
    return config;
}

// A sink whose own allocator grants buffers large enough for `pitch`.
TestSinkConfig SinkWithPitch(long pitch, long width, long height) {
    TestSinkConfig sink;
    sink.pitch = TestSinkConfig::Pitch::Reports;
    sink.pitchValue = pitch;
    sink.allocator = TestSinkConfig::Allocator::Own;
    sink.grantDelta = static_cast<long>(OutputFrameBytes(width, height, pitch) - 2 * width * height);
    return sink;
}

// Every frame the source sent came out once, in order, as the formulas say at `pitch`.
void ExpectFrames(Pipeline& p, bool deinterlace, const std::vector<long>& pitches) {
    const TestSourceConfig& c = p.source->Config();
    const long height = c.height < 0 ? -c.height : c.height;
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), size_t(c.frameCount)) << "one output per input";
    const int level = QueryCpuLevel();
    for (int i = 0; i < c.frameCount; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(c.format, c.width, height, level, deinterlace, p.source->Frame(i).data());
        const long pitch = pitches[std::min<size_t>(i, pitches.size() - 1)];
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), c.width, height, pitch), "")
            << c.format << " " << c.width << " x " << c.height << " frame " << i << " at level " << level
            << ", pitch " << pitch;
    }
}

struct FrameCase {
    const char* Format;
    long Width, Height;
};

class EveryFormat : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EveryFormat, OutputEqualsTheFormulasOfThisLevel) {
    const FrameCase c = GetParam();
    Pipeline p(Source(c.Format, c.Width, c.Height), {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const long height = c.Height < 0 ? -c.Height : c.Height;
    ExpectFrames(p, true, {2 * c.Width});
    for (HRESULT hr : p.source->DeliverResults())
        EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 2 * c.Width);
    if (!IsPackedFormat(c.Format)) {
        EXPECT_EQ(DeinterlaceFilterProbe::PackPitch(*p.filter), 2 * c.Width) << "height " << height;
    }
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EveryFormat,
    ::testing::Values(FrameCase{"YUY2", 720, 480}, FrameCase{"UYVY", 720, 480}, FrameCase{"YV12", 720, 480},
                      FrameCase{"YVU9", 720, 480}, FrameCase{"Y41P", 720, 480},
                      // Lines with tails for every unit of work (4, 8, 16 pixels).
                      FrameCase{"YUY2", 718, 480}, FrameCase{"UYVY", 724, 480}, FrameCase{"YV12", 712, 480},
                      FrameCase{"YV12", 724, 96}, FrameCase{"YVU9", 724, 480}, FrameCase{"Y41P", 712, 480},
                      // Odd heights, top-down frames, and the smallest frames.
                      FrameCase{"YUY2", 720, 481}, FrameCase{"UYVY", 718, -243}, FrameCase{"YUY2", 21, 3},
                      FrameCase{"YUY2", 1, 1}, FrameCase{"UYVY", 2, 2}, FrameCase{"YV12", 720, -480},
                      FrameCase{"YV12", 2, 4}, FrameCase{"YVU9", 4, 4}, FrameCase{"Y41P", 8, 2}),
    [](const ::testing::TestParamInfo<FrameCase>& info) {
        return std::string(info.param.Format) + "_" + std::to_string(info.param.Width) + "x" +
               (info.param.Height < 0 ? "minus" : "") + std::to_string(std::labs(info.param.Height));
    });

TEST(SampleProperties, TimesAndFlagsCarriedOverOneOutputPerInput) {
    TestSourceConfig config = Source("YUY2", 64, 48, 5);
    config.sampleSettings = [](int index, TestSampleSettings& settings) {
        settings.start = 1000 + index * 400000;
        settings.stop = settings.start + 399999;
        settings.stopValid = index != 2;
        settings.setTime = index != 3;
        settings.syncPoint = index % 2 == 0;
        settings.discontinuity = index == 1;
        settings.setMediaTime = true;
        settings.mediaStart = 10 * index;
        settings.mediaStop = 10 * index + 1;
        settings.typeSpecificFlags = 0x20 + index;
    };
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const RecordedSample& s = samples[i];
        if (i == 3) {
            EXPECT_EQ(s.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
        } else if (i == 2) {
            EXPECT_EQ(s.start, 1000 + i * 400000) << i;
            EXPECT_EQ(s.timeResult, VFW_S_NO_STOP_TIME);
        } else {
            EXPECT_EQ(s.start, 1000 + i * 400000) << i;
            EXPECT_EQ(s.stop, 1000 + i * 400000 + 399999) << i;
        }
        EXPECT_EQ(s.syncPoint, i % 2 == 0) << i;
        EXPECT_EQ(s.discontinuity, i == 1) << i;
        if (s.hasProperties) {
            EXPECT_EQ(s.typeSpecificFlags, DWORD(0x20 + i)) << i;
            EXPECT_EQ(s.mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET) << "media times go only without IMediaSample2";
        } else {
            EXPECT_EQ(s.mediaTimeResult, S_OK) << i;
            EXPECT_EQ(s.mediaStart, 10 * i) << i;
        }
        EXPECT_EQ(s.actual, 2 * 64 * 48) << "the data length stays as the allocator set it";
    }
}

// The pitch a downstream surface asks for: reported, failing, carried by a sample, or only
// connected.
class Pitch : public ::testing::TestWithParam<const char*> {};

TEST_P(Pitch, ReportedPitchWithBuffersLargeEnough) {
    Pipeline p(Source(GetParam(), 720, 480), SinkWithPitch(2048, 720, 480));
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, true, {2048});
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 2048);
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*p.filter), 2048);
    if (!IsPackedFormat(GetParam())) {
        EXPECT_EQ(DeinterlaceFilterProbe::PackPitch(*p.filter), 2048);
    }
    EXPECT_EQ(p.sink->PitchQueries(), 1);
}

TEST_P(Pitch, ReportedPitchWithOneFrameBuffersFailsTheSample) {
    TestSinkConfig sink;
    sink.pitch = TestSinkConfig::Pitch::Reports;
    sink.pitchValue = 2048;
    Pipeline p(Source(GetParam(), 720, 480), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone(30000, 0);
    EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    EXPECT_EQ(std::find(events.begin(), events.end(), EC_COMPLETE), events.end());
    EXPECT_EQ(p.sink->SampleCount(), 0u);
    const std::vector<HRESULT> results = p.source->DeliverResults();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0], VFW_E_BUFFER_OVERFLOW);
}

// A failing GetSurfacePitch is no answer, whatever it wrote into its argument: both paths
// write at 2W.
TEST_P(Pitch, FailingGetSurfacePitchCountsAsNoAnswer) {
    for (long garbage : {1600L, -7L, 0L}) {
        TestSinkConfig sink = SinkWithPitch(1600, 720, 480);
        sink.pitch = TestSinkConfig::Pitch::Fails;
        sink.failWritesPitch = true;  // writes the value, then fails
        sink.pitchValue = garbage;
        Pipeline p(Source(GetParam(), 720, 480), sink);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE) << garbage;
        ExpectFrames(p, true, {1440});
        EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 1440) << garbage;
        EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*p.filter), 1440) << garbage;
        EXPECT_FALSE(DeinterlaceFilterProbe::HoldsSurfacePitch(*p.filter)) << "released at the stop";
    }
}

TEST_P(Pitch, ANewTypeOnASampleMovesTheBlendAtOnceButNotThePacker) {
    TestSinkConfig sink = SinkWithPitch(2048, 720, 480);
    sink.pitch = TestSinkConfig::Pitch::None;
    sink.typeChangeAtBuffer = 1;
    sink.typeChange = std::make_shared<CMediaType>(VideoType("YUY2", 1024, 480));
    Pipeline p(Source(GetParam(), 720, 480, 3), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    if (IsPackedFormat(GetParam())) {
        ExpectFrames(p, true, {1440, 2048, 2048});
    } else {
        ExpectFrames(p, true, {1440});
    }
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 2048);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(p.FilterOut()->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(Info(connected)->bmiHeader.biWidth, 1024) << "the carried type is the output pin's type now";
    FreeMediaType(connected);
}

// One pipeline, two runs: the sink reports 2048 in the first and fails in the second, which
// then writes at 2W on both paths; nothing of the first run's pitch carries over.
TEST_P(Pitch, AFailingGetSurfacePitchAfterAReportingRunWritesAtTwiceTheWidth) {
    TestSinkConfig sink = SinkWithPitch(2048, 720, 480);
    sink.pitchFailsFromQuery = 1;
    Pipeline p(Source(GetParam(), 720, 480, 2), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, true, {2048});

    p.RunUntilSourceDone();
    EXPECT_EQ(p.sink->PitchQueries(), 2);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(GetParam(), 720, 480, QueryCpuLevel(), true, p.source->Frame(i).data());
        EXPECT_EQ(CompareFrame(expected, samples[2 + i].bytes.data(), samples[2 + i].bytes.size(), 720, 480, 1440), "")
            << "second run, frame " << i;
    }
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*p.filter), 1440);
}

// A renderer surface wider than the picture: the connected type's line size is the pitch of
// every run, for the blend and the packer alike, and the buffers are sized for it.
TEST_P(Pitch, TheConnectedTypesLineSizeIsThePitchOfTheRun) {
    TestSinkConfig sink;
    sink.proposedType = std::make_shared<CMediaType>(VideoType("YUY2", 768, 480));
    sink.insistOnProposed = true;
    Pipeline p(Source(GetParam(), 720, 480), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 1536);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, true, {1536});
    EXPECT_EQ(DeinterlaceFilterProbe::OutputPitch(*p.filter), 1536);
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*p.filter), 1536);
}

// Nothing of a run into a wide surface is left for the next connection: after reconnecting
// the output to a plain renderer, frames are written at 2W again on both paths.
TEST_P(Pitch, AReconnectedPlainRendererGetsTwiceTheWidth) {
    TestSourceConfig config = Source(GetParam(), 720, 480, 2);
    Pipeline p(config, SinkWithPitch(2048, 720, 480));
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, true, {2048});

    CTestSink* plain = CTestSink::Create({});
    ASSERT_EQ(p.graph.Disconnect(p.FilterOut()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.sink->InputPin()), S_OK);
    ASSERT_EQ(p.graph.Add(plain, L"Plain Sink"), S_OK);
    ASSERT_EQ(p.graph.ConnectDirect(p.FilterOut(), plain->InputPin()), S_OK);
    p.graph.DrainEvents();
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    EXPECT_TRUE(p.source->WaitUntilDone(10000));
    EXPECT_TRUE(plain->WaitForSamples(2, 10000));
    p.graph.Stop();
    const std::vector<RecordedSample> samples = plain->Samples();
    ASSERT_EQ(samples.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(config.format, 720, 480, QueryCpuLevel(), true, p.source->Frame(i).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 720, 480, 1440), "") << i;
    }
    EXPECT_EQ(DeinterlaceFilterProbe::Pitch(*p.filter), 1440);
    p.graph.Remove(plain);
    plain->Release();
}

INSTANTIATE_TEST_SUITE_P(Paths, Pitch, ::testing::Values("YUY2", "YV12"));

// A source that connects at 64 x 48 and, from frame `changeAt` on, sends 96 x 48 frames, the
// first of them carrying the new type.
TestSourceConfig GrowingSource(const char* format, int changeAt, int frames) {
    TestSourceConfig config = Source(format, 96, 48, frames);
    config.rawType = std::make_shared<CMediaType>(VideoType(format, 64, 48));
    auto larger = std::make_shared<CMediaType>(VideoType(format, 96, 48));
    const long smallBytes = static_cast<long>(InputFrameBytes(format, 64, 48));
    config.sampleSettings = [=](int index, TestSampleSettings& settings) {
        if (index < changeAt)
            settings.actualLength = smallBytes;
        if (index == changeAt)
            settings.mediaType = larger;
    };
    return config;
}

class FormatChange : public ::testing::TestWithParam<const char*> {};

// The frames of the new size come out at the new size from the sample that announced it, the
// first of them carrying the new output type, which the output pin then holds.
TEST_P(FormatChange, ANewSizeThatTheSinkTakesStreamsFromItsSampleOn) {
    Pipeline p(GrowingSource(GetParam(), 2, 5), {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const long width = i < 2 ? 64 : 96;
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(GetParam(), width, 48, QueryCpuLevel(), true, p.source->Frame(i).data());
        EXPECT_EQ(samples[i].actual, 2 * width * 48) << i;
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), width, 48, 2 * width), "")
            << i;
        EXPECT_EQ(samples[i].hasMediaType, i == 2) << i;
    }
    ASSERT_TRUE(samples[2].hasMediaType);
    EXPECT_EQ(Info(samples[2].mediaType)->bmiHeader.biWidth, 96);
    EXPECT_TRUE(*samples[2].mediaType.Subtype() == MEDIASUBTYPE_YUY2);
    EXPECT_EQ(p.sink->BeginFlushCount(), 0) << "a sink that holds nothing is never flushed by the resize";
    EXPECT_EQ(p.sink->EndFlushCount(), 0);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(p.FilterOut()->ConnectionMediaType(&connected), S_OK);
    EXPECT_EQ(Info(connected)->bmiHeader.biWidth, 96);
    FreeMediaType(connected);
}

// A sink that refuses the new size: the sample that carries it fails with
// VFW_E_TYPE_NOT_ACCEPTED and EC_ERRORABORT, nothing is recorded, and after a restart the old
// size streams again.
TEST_P(FormatChange, ANewSizeThatTheSinkRefusesFailsTheStreamAndRecordsNothing) {
    TestSinkConfig sink;
    sink.accept = [](const CMediaType* type) { return Info(*type)->bmiHeader.biWidth == 64 ? S_OK : S_FALSE; };
    Pipeline p(GrowingSource(GetParam(), 2, 4), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    for (int run = 0; run < 2; ++run) {
        p.sink->ClearRecords();
        const std::vector<long> events = p.RunUntilSourceDone(30000, 0);
        EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end()) << run;
        const std::vector<HRESULT> results = p.source->DeliverResults();
        ASSERT_EQ(results.size(), 3u) << run;
        EXPECT_EQ(results[0], S_OK);
        EXPECT_EQ(results[1], S_OK);
        EXPECT_EQ(results[2], VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*p.filter), 64) << run;
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 2u) << run;
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t> expected =
                ExpectedOutputFrame(GetParam(), 64, 48, QueryCpuLevel(), true, p.source->Frame(i).data());
            EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 64, 48, 128), "")
                << run << " " << i;
        }
    }
}

// A flush that begins while the first frame of the new size is being made cuts that frame
// short; the new type is then announced by the next frame that goes downstream.
TEST_P(FormatChange, AFlushWhileTheFirstNewFrameIsMadeLeavesTheTypeToTheNext) {
    auto filterInput = std::make_shared<IPin*>(nullptr);
    TestSinkConfig sink;
    sink.hookAtBuffer = 2;  // the output buffer of the first 96-wide frame
    sink.onWrite = [filterInput] { EXPECT_EQ((*filterInput)->BeginFlush(), S_OK); };
    sink.onReturn = [filterInput] { EXPECT_EQ((*filterInput)->EndFlush(), S_OK); };
    Pipeline p(GrowingSource(GetParam(), 2, 5), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    *filterInput = p.FilterIn();
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<HRESULT> results = p.source->DeliverResults();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[2], S_FALSE) << "cut short by the flush";
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const int frame = i < 2 ? i : i + 1;
        const long width = i < 2 ? 64 : 96;
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(GetParam(), width, 48, QueryCpuLevel(), true, p.source->Frame(frame).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), width, 48, 2 * width), "")
            << i;
        EXPECT_EQ(samples[i].hasMediaType, i == 2) << i;
    }
    ASSERT_TRUE(samples[2].hasMediaType);
    EXPECT_EQ(Info(samples[2].mediaType)->bmiHeader.biWidth, 96);
}

// The frames a sink recorded are `frames` of the source, each right at its width (64 before
// frame `changeAt`, 96 from it on) and written at twice its width; exactly the first 96-wide
// one carries a type, the new one.
void ExpectGrowingFrames(Pipeline& p, const std::vector<int>& frames, int changeAt) {
    const char* format = p.source->Config().format.c_str();
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), frames.size());
    bool announced = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        const long width = frames[i] < changeAt ? 64 : 96;
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(format, width, 48, QueryCpuLevel(), true, p.source->Frame(frames[i]).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), width, 48, 2 * width), "")
            << format << " sample " << i << " (frame " << frames[i] << ")";
        const bool first = width == 96 && !announced;
        EXPECT_EQ(samples[i].hasMediaType, first) << format << " sample " << i;
        if (first && samples[i].hasMediaType) {
            EXPECT_EQ(Info(samples[i].mediaType)->bmiHeader.biWidth, 96);
        }
        announced = announced || width == 96;
    }
}

DWORD WINAPI StopGraph(void* graph) {
    return static_cast<DWORD>(static_cast<TestGraph*>(graph)->Stop());
}

// A Stop started from inside the sink, on a thread of its own (our Stop waits for the very
// thread the sink answers on), the sink's call returning once the filter's Stop has begun.
struct StopFromTheSink {
    Pipeline* pipeline = nullptr;
    HANDLE stopper = nullptr;

    void Start() {
        stopper = CreateThread(nullptr, 0, StopGraph, &pipeline->graph, 0, nullptr);
        for (int waited = 0; !DeinterlaceFilterProbe::Stopping(*pipeline->filter) && waited < 10000; waited += 1)
            Sleep(1);
    }
    // Runs the pipeline until its source is done and the Stop has ended; `never` says which
    // hook was never reached.
    void RunUntilStopped(const char* never) {
        ASSERT_EQ(pipeline->Connect(), S_OK);
        ASSERT_TRUE(SUCCEEDED(pipeline->graph.Run()));
        EXPECT_TRUE(pipeline->source->WaitUntilDone(10000));
        for (int waited = 0; stopper == nullptr && waited < 10000; waited += 5)
            Sleep(5);
        ASSERT_NE(stopper, nullptr) << never;
        EXPECT_EQ(WaitForSingleObject(stopper, 10000), WAIT_OBJECT_0);
        CloseHandle(stopper);
    }
};

// After a run stopped while the new size was made: the stopped run delivered frames 0 and 1,
// and in the next run frames 0 and 1 are short for the recorded size and skipped, and frame 2
// brings the size that is already recorded, its type told downstream then.
void ExpectTheNextRunTellsTheNewType(Pipeline& p) {
    ExpectGrowingFrames(p, {0, 1}, 2);
    p.sink->ClearRecords();
    const std::vector<long> events = p.RunUntilSourceDone();
    EXPECT_EQ(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    ExpectGrowingFrames(p, {2, 3, 4}, 2);
}

// A Stop that lands while the first frame of the new size is being made: that frame is not
// delivered, and the next run's first frame announces the type, which downstream was never told.
TEST_P(FormatChange, AStopWhileTheFirstNewFrameIsMadeLeavesTheTypeToTheNextRun) {
    auto stop = std::make_shared<StopFromTheSink>();
    TestSinkConfig sink;
    sink.hookAtBuffer = 2;  // the output buffer of the first 96-wide frame
    sink.onWrite = [stop] { stop->Start(); };  // the frame is made once the filter's Stop has begun
    Pipeline p(GrowingSource(GetParam(), 2, 5), sink);
    stop->pipeline = &p;
    stop->RunUntilStopped("the first 96-wide buffer was never written");
    if (HasFatalFailure())
        return;
    ExpectTheNextRunTellsTheNewType(p);
}

// A Stop that lands while the output's buffers are being resized for the new size (the sink
// answers SetProperties once the filter's Stop has begun): the change fails with the stop, the
// new type is not taken as told downstream, and the next run's first frame of the new size
// carries it.
TEST_P(FormatChange, AStopDuringTheResizeLeavesTheTypeToTheNextRun) {
    auto stop = std::make_shared<StopFromTheSink>();
    TestSinkConfig sink;
    sink.afterSetProperties = [stop](int call, HRESULT) {
        if (call == 1 && stop->stopper == nullptr)  // 0 is the connection's
            stop->Start();
    };
    Pipeline p(GrowingSource(GetParam(), 2, 5), sink);
    stop->pipeline = &p;
    stop->RunUntilStopped("the output's buffers were never resized");
    if (HasFatalFailure())
        return;
    ExpectTheNextRunTellsTheNewType(p);
}

// A resize that fails after the output type was stored (the downstream allocator refuses its
// new properties once): the stream aborts, and after a flush the next frame tries the change
// again and carries the type.
TEST_P(FormatChange, AResizeThatFailsLeavesTheTypeToTheNextDeliveredFrame) {
    TestSinkConfig sink;
    sink.failSetPropertiesCall = 1;  // the first is the connection's
    TestSourceConfig config = GrowingSource(GetParam(), 2, 5);
    config.flushAfterFrame = 2;
    config.stopOnFailure = false;
    Pipeline p(config, sink);
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone();
    EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    const std::vector<HRESULT> results = p.source->DeliverResults();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[2], E_FAIL);
    EXPECT_EQ(results[3], S_OK);
    EXPECT_EQ(results[4], S_OK);
    ExpectGrowingFrames(p, {0, 1, 3, 4}, 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, FormatChange, ::testing::Values("YUY2", "YV12"));

// "UYVY" and "YUY2" input of one size give output of different codes: while connected, a
// switch between them is asked of the downstream pin, which here takes only its own code.
TEST(OutputCode, ASwitchBetweenUyvyAndYuy2AtTheSameSizeIsAskedOfTheDownstreamPin) {
    for (const char* connected : {"YUY2", "UYVY"}) {
        const char* other = std::string(connected) == "YUY2" ? "UYVY" : "YUY2";
        const GUID code = std::string(connected) == "YUY2" ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_UYVY;
        TestSinkConfig sink;
        sink.accept = [code](const CMediaType* type) { return *type->Subtype() == code ? S_OK : S_FALSE; };
        Pipeline p(Source(connected, 64, 48), sink);
        ASSERT_EQ(p.Connect(), S_OK) << connected;
        CMediaType same = VideoType(connected, 64, 48);
        CMediaType switched = VideoType(other, 64, 48);
        EXPECT_EQ(p.FilterIn()->QueryAccept(&same), S_OK) << connected;
        EXPECT_NE(p.FilterIn()->QueryAccept(&switched), S_OK) << connected << " to " << other;
    }
}

// A larger size while the renderer holds samples, as renderers hold what they show: a sink of
// 4 buffers that keeps its last `kept` (and lets them go at a flush or a stop). Every one of
// the 12 frames comes out right at its size, the first 96-wide one with its type, and the
// stream does not abort.
struct HeldCase {
    const char* Format;
    size_t Kept;
};

class HeldSamples : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldSamples, ALargerSizeTakesEffectWithEveryFrameDelivered) {
    TestSinkConfig sink;
    sink.bufferCount = 4;
    sink.keepDelivered = true;
    sink.keepAtMost = GetParam().Kept;
    Pipeline p(GrowingSource(GetParam().Format, 6, 12), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone();
    EXPECT_EQ(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    EXPECT_EQ(p.sink->EndOfStreamCount(), 1);
    for (HRESULT hr : p.source->DeliverResults())
        EXPECT_EQ(hr, S_OK);
    ExpectGrowingFrames(p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6);
    EXPECT_EQ(p.sink->BeginFlushCount(), 1) << "one flush lets go of what the sink holds";
    EXPECT_EQ(p.sink->EndFlushCount(), 1);
    EXPECT_EQ(p.sink->UnpairedFlushCalls(), 0);
    EXPECT_EQ(p.sink->GrantedProperties().cBuffers, 4);
    EXPECT_GE(p.sink->GrantedProperties().cbBuffer, 2 * 96 * 48);
}

INSTANTIATE_TEST_SUITE_P(Sinks, HeldSamples,
                         ::testing::Values(HeldCase{"YUY2", 2}, HeldCase{"YV12", 2}, HeldCase{"YUY2", 3},
                                           HeldCase{"YV12", 3}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.Format) + "_keeps" + std::to_string(info.param.Kept) +
                                    "of4";
                         });

// The graph's flush begins while the filter resizes for a larger size with samples out (the
// upstream flushes while the sink answers SetProperties): the filter flushes nothing of its own
// inside the graph's flush, so the sink sees one BeginFlush and one EndFlush, paired; the
// sample cut short goes nowhere and the next one makes the change.
TEST_P(FormatChange, TheGraphsFlushDuringTheResizeIsNotInterleavedWithOneOfTheFilters) {
    struct Shared {
        IPin* input = nullptr;
        HANDLE began = nullptr;
        std::thread flusher;
    };
    auto shared = std::make_shared<Shared>();
    shared->began = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TestSinkConfig sink;
    sink.bufferCount = 4;
    sink.keepDelivered = true;
    sink.keepAtMost = 2;
    sink.afterSetProperties = [shared](int, HRESULT result) {
        if (result != VFW_E_BUFFERS_OUTSTANDING || shared->flusher.joinable())
            return;
        shared->flusher = std::thread([shared] {
            EXPECT_EQ(shared->input->BeginFlush(), S_OK);
            SetEvent(shared->began);
            Sleep(150);
            EXPECT_EQ(shared->input->EndFlush(), S_OK);
        });
        WaitForSingleObject(shared->began, 10000);
    };
    TestSourceConfig config = GrowingSource(GetParam(), 2, 5);
    config.frameDelayMs = 400;  // the flush is over before the next sample
    Pipeline p(config, sink);
    shared->input = p.FilterIn();
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone();
    ASSERT_TRUE(shared->flusher.joinable()) << "no resize met samples out";
    shared->flusher.join();
    CloseHandle(shared->began);
    EXPECT_EQ(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    EXPECT_EQ(p.sink->UnpairedFlushCalls(), 0);
    EXPECT_EQ(p.sink->BeginFlushCount(), 1) << "the graph's flush only";
    EXPECT_EQ(p.sink->EndFlushCount(), 1);
    const std::vector<HRESULT> results = p.source->DeliverResults();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[2], S_FALSE) << "cut short by the graph's flush";
    ExpectGrowingFrames(p, {0, 1, 3, 4}, 2);
}

TEST(StateChanges, PauseAndRunWithinARunNeitherReconfigureNorAskThePitchAgain) {
    TestSourceConfig config = Source("YUY2", 64, 48, 6);
    config.frameDelayMs = 15;
    Pipeline p(config, SinkWithPitch(160, 64, 48));
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    const FrameRoutine routine = DeinterlaceFilterProbe::Routine(*p.filter);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SUCCEEDED(p.graph.Pause()));
        ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    }
    EXPECT_TRUE(p.source->WaitUntilDone(10000));
    EXPECT_TRUE(p.sink->WaitForSamples(6, 10000));
    p.graph.Stop();
    EXPECT_EQ(p.sink->PitchQueries(), 1);
    EXPECT_EQ(DeinterlaceFilterProbe::Routine(*p.filter), routine);
    ExpectFrames(p, true, {160});
}

TEST(DeinterlaceOff, Yuy2IsCopiedThrough) {
    Pipeline p(Source("YUY2", 720, 480), {});
    IDeinterlaceControl* control = p.filter.operator->();
    EXPECT_EQ(control->SetDeinterlaceEnabled(0), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, false, {1440});
    EXPECT_EQ(DeinterlaceFilterProbe::Routine(*p.filter), &CopyFrame);
}

TEST(DeinterlaceOff, APlanarConnectionRefusesToStartAndHoldsNothing) {
    TestSinkConfig sink;
    sink.pitch = TestSinkConfig::Pitch::Reports;
    sink.pitchValue = 1440;
    Pipeline p(Source("YV12", 720, 480), sink);
    ASSERT_EQ(p.Connect(), S_OK);
    p.filter->SetDeinterlaceEnabled(0);
    EXPECT_EQ(p.graph.Pause(), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter));
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsSurfacePitch(*p.filter));
    EXPECT_EQ(p.sink->PitchQueries(), 0);
    p.graph.Stop();

    // Switched back on, the next start works.
    p.filter->SetDeinterlaceEnabled(1);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, true, {1440});
}

TEST(DeinterlaceOff, TheSwitchTakesEffectAtTheNextStart) {
    TestSourceConfig config = Source("YUY2", 64, 48, 4);
    config.frameDelayMs = 20;
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    p.filter->SetDeinterlaceEnabled(0);  // during the run: no effect on it
    long code = 0;
    EXPECT_EQ(p.graph.WaitForCompletion(10000, &code), S_OK);
    p.graph.Stop();
    ExpectFrames(p, true, {128});

    p.sink->ClearRecords();
    p.RunUntilSourceDone();
    ExpectFrames(p, false, {128});
}

TEST(Reconnection, Yv12RunThenYuy2TakesTheStraightPath) {
    TestSourceConfig yv12 = Source("YV12", 720, 480, 2);
    yv12.frameDelayMs = 30;
    Pipeline p(yv12, {});
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    EXPECT_TRUE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter));
    long code = 0;
    EXPECT_EQ(p.graph.WaitForCompletion(10000, &code), S_OK);
    p.graph.Stop();
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter));
    ExpectFrames(p, true, {1440});

    // A new source of "YUY2" on the same filter and sink.
    CTestSource* yuy2 = CTestSource::Create([] {
        TestSourceConfig c = Source("YUY2", 352, 288, 3);
        c.frameDelayMs = 30;
        return c;
    }());
    ASSERT_EQ(p.graph.Disconnect(p.source->OutputPin()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.FilterIn()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.FilterOut()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.sink->InputPin()), S_OK);
    ASSERT_EQ(p.graph.Add(yuy2, L"Second Source"), S_OK);
    ASSERT_EQ(p.graph.ConnectDirect(yuy2->OutputPin(), p.FilterIn()), S_OK);
    ASSERT_EQ(p.ConnectOutput(), S_OK);
    p.sink->ClearRecords();
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter)) << "the straight path has no work frame";
    EXPECT_TRUE(yuy2->WaitUntilDone(10000));
    EXPECT_TRUE(p.sink->WaitForSamples(3, 10000));
    p.graph.Stop();

    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame("YUY2", 352, 288, QueryCpuLevel(), true, yuy2->Frame(i).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 352, 288, 704), "") << i;
    }
    p.graph.Remove(yuy2);
    yuy2->Release();
}

TEST(StateChanges, TwoHundredCyclesWhileFramesFlowWithAFlushLeaveNothingBehind) {
    const LONG before = CUnknown::ObjectsActive();
    {
        TestSourceConfig config = Source("YV12", 64, 48, 1000);
        config.frameDelayMs = 1;
        config.flushAfterFrame = 3;
        TestSinkConfig sink;
        sink.pitch = TestSinkConfig::Pitch::Reports;
        sink.pitchValue = 128;
        Pipeline p(config, sink);
        ASSERT_EQ(p.Connect(), S_OK);
        IUnknown* sinkIdentity = nullptr;
        p.sink->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&sinkIdentity));
        const ULONG sinkReferences = RefCount(sinkIdentity);
        for (int cycle = 0; cycle < 200; ++cycle) {
            ASSERT_TRUE(SUCCEEDED(p.graph.Run())) << cycle;
            if (cycle % 50 == 0)
                p.sink->WaitForSamples(p.sink->SampleCount() + 1, 5000);
            ASSERT_TRUE(SUCCEEDED(p.graph.Pause())) << cycle;
            ASSERT_TRUE(SUCCEEDED(p.graph.Stop())) << cycle;
            ASSERT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*p.filter)) << cycle;
            ASSERT_FALSE(DeinterlaceFilterProbe::HoldsSurfacePitch(*p.filter)) << cycle;
        }
        EXPECT_EQ(RefCount(sinkIdentity), sinkReferences) << "every ISurfacePitch reference given back";
        sinkIdentity->Release();
        EXPECT_GT(p.sink->SampleCount(), 0u);
        EXPECT_EQ(p.sink->PitchQueries(), 200);
    }
    EXPECT_EQ(CUnknown::ObjectsActive(), before);
}

// After a run the status names both connected formats, the size and the routines chosen.
TEST(Status, NamesTheConnectionAndTheRoutinesOfTheLastStart) {
    Pipeline p(Source("YV12", 352, 288, 1), {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    ASSERT_EQ(p.filter->GetDeinterlaceStatus(&status), S_OK);
    EXPECT_EQ(status.InputFourCC, MAKEFOURCC('Y', 'V', '1', '2'));
    EXPECT_EQ(status.InputWidth, 352);
    EXPECT_EQ(status.InputHeight, 288);
    EXPECT_EQ(status.OutputFourCC, MAKEFOURCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(status.RunCpuLevel, QueryCpuLevel());
    const wchar_t* families[] = {L"plain", L"MMX", L"SSE", L"3DNow!", L"3DNow! with extensions"};
    const wchar_t* expected = families[QueryCpuLevel()];
    if (QueryCpuLevel() == 2 && QueryVectorBytes() > 8)
        expected = QueryVectorBytes() == 32 ? L"AVX2" : L"SSE2";  // the level's wider bodies
    EXPECT_STREQ(status.RoutineFamily, expected);
    EXPECT_EQ(status.RunMode, DEINTERLACE_MODE_BLEND);
}

// A sink with one buffer that it keeps until it is flushed or stopped: the filter's second
// frame waits in GetDeliveryBuffer.
TestSinkConfig OneKeptBuffer() {
    TestSinkConfig sink;
    sink.bufferCount = 1;
    sink.keepDelivered = true;
    return sink;
}

// Waits until the source has delivered `count` frames (their results are in) or 10 s pass.
bool WaitForDeliveries(CTestSource* source, size_t count) {
    for (int waited = 0; waited < 10000; waited += 5) {
        if (source->DeliverResults().size() >= count)
            return true;
        Sleep(5);
    }
    return false;
}

// A flush that releases the streaming thread from its wait for an output buffer: the buffer
// that then arrives is given back undelivered.
TEST(Flushing, ASampleReleasedByAFlushIsNotDelivered) {
    for (const char* format : {"YUY2", "YV12"}) {
        Pipeline p(Source(format, 64, 48, 3), OneKeptBuffer());
        ASSERT_EQ(p.Connect(), S_OK);
        ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
        ASSERT_TRUE(p.sink->WaitForSamples(1, 10000)) << format;
        Sleep(200);  // the second frame is waiting for the kept buffer
        EXPECT_EQ(p.source->DeliverResults().size(), 1u) << format;
        ASSERT_EQ(p.FilterIn()->BeginFlush(), S_OK);
        EXPECT_TRUE(WaitForDeliveries(p.source, 3)) << format;
        EXPECT_EQ(p.FilterIn()->EndFlush(), S_OK);
        p.graph.Stop();
        EXPECT_EQ(p.sink->SamplesDuringFlush(), 0) << format;
        EXPECT_EQ(p.sink->SampleCount(), 1u) << format;
        const std::vector<HRESULT> results = p.source->DeliverResults();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[1], S_FALSE) << format << ": cut short by the flush";
    }
}

// A stream that aborted (a sample brought a type the sink refuses) is taken up again by a
// flush: the sample after EndFlush is received with S_OK and reaches the sink.
TEST(Flushing, AFlushEndsTheErrorOfAnAbortedStream) {
    TestSourceConfig config = Source("YUY2", 64, 48, 4);
    auto refused = std::make_shared<CMediaType>(VideoType("YUY2", 96, 48));
    config.sampleSettings = [refused](int index, TestSampleSettings& settings) {
        if (index == 2)
            settings.mediaType = refused;
    };
    config.flushAfterFrame = 2;
    config.stopOnFailure = false;
    TestSinkConfig sink;
    sink.accept = [](const CMediaType* type) { return Info(*type)->bmiHeader.biWidth == 64 ? S_OK : S_FALSE; };
    Pipeline p(config, sink);
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone();
    EXPECT_NE(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    const std::vector<HRESULT> results = p.source->DeliverResults();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[2], VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(results[3], S_OK) << "the error outlived the flush";
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    const int frames[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame("YUY2", 64, 48, QueryCpuLevel(), true, p.source->Frame(frames[i]).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 64, 48, 128), "") << i;
    }
}

// An output connected without an input will never carry data: the Pause from stopped says so
// downstream with one end of stream, and a Run and a Pause within the run add none.
TEST(StateChanges, PauseWithTheInputUnconnectedEndsTheStreamDownstreamOnce) {
    Pipeline p(Source("YUY2", 64, 48), {});
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.source->OutputPin()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.FilterIn()), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Pause()));
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(SUCCEEDED(p.graph.Pause()));
    EXPECT_EQ(p.sink->EndOfStreamCount(), 1);
    p.graph.Stop();
    EXPECT_EQ(p.sink->SampleCount(), 0u);
}

DWORD WINAPI StopFilter(void* filter) {
    return static_cast<DWORD>(static_cast<IBaseFilter*>(filter)->Stop());
}

// Stop of the filter itself while its streaming thread waits for an output buffer that the
// sink keeps: the output allocator is decommitted before the receive lock is waited for, so the
// wait ends and Stop returns.
TEST(StateChanges, StopWhileTheStreamingThreadWaitsForAnOutputBuffer) {
    Pipeline p(Source("YUY2", 64, 48, 3), OneKeptBuffer());
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    Sleep(200);  // the second frame is waiting for the kept buffer
    IBaseFilter* filter = p.filter.Base();
    HANDLE stopper = CreateThread(nullptr, 0, StopFilter, filter, 0, nullptr);
    ASSERT_NE(stopper, nullptr);
    const DWORD waited = WaitForSingleObject(stopper, 5000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "Stop waited for a streaming thread that waits for a buffer";
    if (waited != WAIT_OBJECT_0) {
        p.sink->ReleaseKept();  // lets the test end
        WaitForSingleObject(stopper, INFINITE);
    }
    DWORD result = E_FAIL;
    GetExitCodeThread(stopper, &result);
    CloseHandle(stopper);
    EXPECT_EQ(static_cast<HRESULT>(result), S_OK);
    EXPECT_EQ(p.sink->SampleCount(), 1u);
    p.graph.Stop();
}

// An allocator that grants less than a frame is refused: the filter falls back to the default
// allocator, and when the sink takes no other, the connection fails.
TEST(Allocators, ADownstreamAllocatorThatGrantsTooLittleIsRefused) {
    for (long grant : {0L, 2L * 64 * 48 - 1}) {
        TestSinkConfig sink;
        sink.grantBufferSize = grant;
        Pipeline p(Source("YUY2", 64, 48, 2), sink);
        ASSERT_EQ(p.Connect(), S_OK) << grant;
        EXPECT_FALSE(p.sink->UsesOwnAllocator()) << grant;
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE) << grant;
        ExpectFrames(p, true, {128});

        sink.refuseOtherAllocators = true;
        Pipeline strict(Source("YUY2", 64, 48, 2), sink);
        ASSERT_EQ(strict.ConnectInput(), S_OK);
        EXPECT_TRUE(FAILED(strict.ConnectOutput())) << grant;
        EXPECT_FALSE(static_cast<CBasePin*>(strict.filter->GetPin(1))->IsConnected()) << grant;
    }
}

// Output samples that offer only IMediaSample get the times, sync point, discontinuity,
// preroll and media times one by one.
TEST(SampleProperties, BasicOutputSamplesGetTheirPropertiesOneByOne) {
    TestSourceConfig config = Source("YUY2", 64, 48, 4);
    config.sampleSettings = [](int index, TestSampleSettings& settings) {
        settings.start = 5000 + index * 400000;
        settings.stop = settings.start + 399999;
        settings.stopValid = index != 2;
        settings.syncPoint = index % 2 == 0;
        settings.discontinuity = index == 1;
        settings.preroll = index == 3;
        settings.setMediaTime = true;
        settings.mediaStart = 10 * index;
        settings.mediaStop = 10 * index + 1;
    };
    TestSinkConfig sink;
    sink.basicSamplesOnly = true;
    Pipeline p(config, sink);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(p.sink->UsesOwnAllocator());
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const RecordedSample& s = samples[i];
        EXPECT_FALSE(s.hasProperties) << i;
        EXPECT_EQ(s.timeResult, i == 2 ? VFW_S_NO_STOP_TIME : S_OK) << i;
        EXPECT_EQ(s.start, 5000 + i * 400000) << i;
        if (i != 2) {
            EXPECT_EQ(s.stop, 5000 + i * 400000 + 399999) << i;
        }
        EXPECT_EQ(s.syncPoint, i % 2 == 0) << i;
        EXPECT_EQ(s.discontinuity, i == 1) << i;
        EXPECT_EQ(s.preroll, i == 3) << i;
        EXPECT_EQ(s.mediaTimeResult, S_OK) << i;
        EXPECT_EQ(s.mediaStart, 10 * i) << i;
        EXPECT_EQ(s.mediaStop, 10 * i + 1) << i;
    }
}

// Two filters in one process each keep their own geometry, also while both stream at once.
TEST(TwoInstances, DifferentSizesStreamingAtOnceInTwoGraphs) {
    TestSourceConfig a = Source("YV12", 720, 480, 6);
    TestSourceConfig b = Source("YUY2", 352, 287, 6);
    a.frameDelayMs = b.frameDelayMs = 10;
    Pipeline first(a, {});
    Pipeline second(b, SinkWithPitch(1024, 352, 287));
    ASSERT_EQ(first.Connect(), S_OK);
    ASSERT_EQ(second.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(first.graph.Run()));
    ASSERT_TRUE(SUCCEEDED(second.graph.Run()));
    long code = 0;
    EXPECT_EQ(first.graph.WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(second.graph.WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    first.graph.Stop();
    second.graph.Stop();
    ExpectFrames(first, true, {1440});
    ExpectFrames(second, true, {1024});
}

}  // namespace

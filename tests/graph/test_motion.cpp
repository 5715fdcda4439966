// The motion mode in real graphs: each output frame against the motion routine that the filter
// links (its plain form, level 0) applied to the same frames with the history that the stream
// should leave, whatever that routine's rule; the field order; the history's resets; a seek
// through the platform's AVI Splitter; the remembered frames as their own object.
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "Preproc/DIntrlce/clrcv.h"
#include "dil_motion.h"
#include "filter/frame_sizes.h"
#include "filter/motion_history.h"
#include "graph/expected_frames.h"
#include "graph/graph_fixture.h"
#include "graph/pipeline.h"
#include "graph/sample_grabber.h"
#include "support/avi_test_writer.h"
#include "support/frames.h"
#include "support/sample_read_hook.h"

#ifndef AM_VIDEO_FLAG_FIELD1FIRST
#define AM_VIDEO_FLAG_FIELD1FIRST 0x00000004L
#endif
#ifndef AM_VIDEO_FLAG_WEAVE
#define AM_VIDEO_FLAG_WEAVE 0x00000008L
#endif

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr int kWidth = 96, kHeight = 48;

// What a fresh filter in the motion mode makes of a stream of frames: the level-0 motion
// routine on the frames as the filter should remember them (packed frames as they came,
// planar ones as their progressive WorkFrames), then the packer for planar input.
class MotionOracle {
public:
    MotionOracle(const std::string& format, int width, int height)
        : m_format(format), m_width(width), m_height(height), m_record{} {
        FrameRoutine unused = nullptr;
        ConfigureEngineForLevel(m_record, 0, width, height, &unused, format.c_str(), 1);
        SetOutputPitch(m_record, 2 * width);
        m_planar = !IsPackedFormat(format.c_str());
        if (m_planar)
            SetupPackerForLevel(m_record, 0, width, height, 2 * width);
        m_routine = MotionRoutineForLevel(0, format.c_str());
        const size_t bytes = size_t(m_planar ? WorkFrameBytes(width, height) : InputFrameBytes(format.c_str(), width, height));
        m_previous.assign(bytes, 0);
        m_current.assign(bytes, 0);
        m_work.assign(bytes, 0);
    }

    void Reset() { m_hasPrevious = false; }

    // The output frame (H lines of 2W bytes) of the next input frame, keeping `keptField`.
    std::vector<uint8_t> Next(const uint8_t* frame, int keptField, bool progressive = false) {
        EXPECT_NE(m_routine, nullptr);
        if (m_planar)
            ProgressiveConversionRoutine(m_format.c_str())(m_record, m_current.data(), frame);
        else
            m_current.assign(frame, frame + m_current.size());
        std::vector<uint8_t> out(size_t(2) * m_width * m_height);
        const MotionFields fields = {m_hasPrevious ? m_previous.data() : nullptr, m_current.data(), nullptr};
        const MotionPicture picture = {keptField, 1};
        if (progressive && m_planar) {
            PackWorkFramePlain(m_record, out.data(), m_current.data());
        } else if (progressive) {
            out = m_current;
        } else if (m_planar) {
            m_routine(m_record, m_work.data(), fields, picture);
            PackWorkFramePlain(m_record, out.data(), m_work.data());
        } else {
            m_routine(m_record, out.data(), fields, picture);
        }
        std::swap(m_previous, m_current);
        m_hasPrevious = true;
        return out;
    }

private:
    std::string m_format;
    int m_width, m_height;
    EngineRecord m_record;
    bool m_planar = false;
    MotionRoutine m_routine = nullptr;
    bool m_hasPrevious = false;
    std::vector<uint8_t> m_previous, m_current, m_work;
};

// Frames of one random picture with a block that moves 4 bytes a frame along its first plane:
// still and moving regions in every frame, so that what the history holds shows.
void FillStillAndMoving(const std::string& format, int width, int height, int index, uint8_t* frame, size_t bytes) {
    const std::vector<uint8_t> still = MakeRandomFrame(bytes, 4242);
    std::copy(still.begin(), still.end(), frame);
    const FramePlane plane = LayoutOf(format, width, height).planes[0];
    const std::vector<uint8_t> block = MakeRandomFrame(16 * 16, 99 + uint32_t(index));
    for (size_t y = 0; y < 16 && 8 + y < plane.lines; ++y)
        for (size_t x = 0; x < 16; ++x) {
            const size_t column = 4 * size_t(index) + x;
            if (column < plane.lineBytes)
                frame[plane.offset + (8 + y) * plane.lineBytes + column] = block[y * 16 + x];
        }
}

TestSourceConfig MotionSource(const CMediaType& type, const std::string& format, int frames) {
    TestSourceConfig config;
    config.format = format;
    config.width = kWidth;
    config.height = kHeight;
    config.frameCount = frames;
    config.rawType = std::make_shared<CMediaType>(type);
    config.fillFrame = [format](int index, uint8_t* frame, size_t bytes) {
        FillStillAndMoving(format, kWidth, kHeight, index, frame, bytes);
    };
    return config;
}

// What a frame should be, and why.
struct ExpectedFrame {
    std::vector<uint8_t> Bytes;
    std::string Why;
};

void ExpectSamples(Pipeline& p, const std::vector<ExpectedFrame>& expected) {
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), expected.size()) << "one output per input";
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(CompareFrame(expected[i].Bytes, samples[i].bytes.data(), samples[i].bytes.size(), kWidth, kHeight,
                               2 * kWidth),
                  "")
            << p.source->Config().format << " frame " << i << ": " << expected[i].Why;
}

DeinterlaceStatus StatusOf(CDeinterlaceFilter& filter) {
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    EXPECT_EQ(filter.GetDeinterlaceStatus(&status), S_OK);
    return status;
}

class MotionMode : public ::testing::TestWithParam<const char*> {};

// Every format, the top field kept (a VIDEOINFOHEADER), each frame made with the one before.
TEST_P(MotionMode, EachFrameIsMadeWithTheFrameBeforeIt) {
    const std::string format = GetParam();
    Pipeline p(MotionSource(VideoType(format, kWidth, kHeight), format, 5), {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    MotionOracle oracle(format, kWidth, kHeight), alone(format, kWidth, kHeight);
    std::vector<ExpectedFrame> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back({oracle.Next(p.source->Frame(i).data(), 0), "with the history"});
        alone.Reset();
        if (i > 0) {
            ASSERT_NE(expected.back().Bytes, alone.Next(p.source->Frame(i).data(), 0))
                << "the fixture's frames must show whether the history is used";
        }
    }
    ExpectSamples(p, expected);
    EXPECT_FALSE(DeinterlaceFilterProbe::HoldsHistory(*p.filter)) << "stopped: the history is given back";
    const DeinterlaceStatus status = StatusOf(*p.filter);
    EXPECT_EQ(status.RunMode, DEINTERLACE_MODE_MOTION);
    EXPECT_EQ(status.RunFieldOrder, DEINTERLACE_FIELD_ORDER_AUTO);
    EXPECT_EQ(status.RunFirstField, DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    const std::wstring family = status.RoutineFamily;
    EXPECT_TRUE(family.size() > 7 && family.compare(family.size() - 7, 7, L" motion") == 0)
        << "the status names the motion form: " << std::string(family.begin(), family.end());
}

// The field that comes first is kept: the setting forces it, else the VIDEOINFOHEADER2 says it
// (a VIDEOINFOHEADER is top field first). The adaptive mode keeps the same field.
TEST_P(MotionMode, TheFieldThatComesFirstIsKept) {
    const std::string format = GetParam();
    const DWORD interlaced = AMINTERLACE_IsInterlaced;
    struct Case {
        const char* Name;
        CMediaType Type;
        LONG Order;
        int Kept;
    };
    const Case cases[] = {
        {"VIDEOINFOHEADER, auto", VideoType(format, kWidth, kHeight), DEINTERLACE_FIELD_ORDER_AUTO, 0},
        {"field 1 first, auto", VideoType2(format, kWidth, kHeight, interlaced | AMINTERLACE_Field1First),
         DEINTERLACE_FIELD_ORDER_AUTO, 0},
        {"field 2 first, auto", VideoType2(format, kWidth, kHeight, interlaced), DEINTERLACE_FIELD_ORDER_AUTO, 1},
        {"VIDEOINFOHEADER, bottom forced", VideoType(format, kWidth, kHeight), DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, 1},
        {"field 2 first, top forced", VideoType2(format, kWidth, kHeight, interlaced),
         DEINTERLACE_FIELD_ORDER_TOP_FIRST, 0},
        {"field 1 first, bottom forced", VideoType2(format, kWidth, kHeight, interlaced | AMINTERLACE_Field1First),
         DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, 1},
    };
    for (const Case& c : cases) {
        for (LONG mode : {DEINTERLACE_MODE_MOTION, DEINTERLACE_MODE_ADAPTIVE}) {
            SCOPED_TRACE(std::string(c.Name) + (mode == DEINTERLACE_MODE_MOTION ? ", motion" : ", adaptive"));
            Pipeline p(MotionSource(c.Type, format, 3), {});
            ASSERT_EQ(p.filter->SetDeinterlaceMode(mode), S_OK);
            ASSERT_EQ(p.filter->SetFieldOrder(c.Order), S_OK);
            ASSERT_EQ(p.Connect(), S_OK);
            EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
            MotionOracle oracle(format, kWidth, kHeight), other(format, kWidth, kHeight);
            std::vector<ExpectedFrame> expected;
            for (int i = 0; i < 3; ++i) {
                const uint8_t* frame = p.source->Frame(i).data();
                const std::vector<uint8_t> otherField = mode == DEINTERLACE_MODE_MOTION
                                                            ? other.Next(frame, 1 - c.Kept)
                                                            : ExpectedAdaptiveFrame(format, kWidth, kHeight, 1 - c.Kept, frame);
                if (mode == DEINTERLACE_MODE_MOTION)
                    expected.push_back({oracle.Next(frame, c.Kept), "field " + std::to_string(c.Kept) + " kept"});
                else
                    expected.push_back({ExpectedAdaptiveFrame(format, kWidth, kHeight, c.Kept, frame), "adaptive"});
                ASSERT_NE(expected.back().Bytes, otherField) << "the two fields give other frames";
            }
            ExpectSamples(p, expected);
            const DeinterlaceStatus status = StatusOf(*p.filter);
            EXPECT_EQ(status.RunFieldOrder, c.Order);
            EXPECT_EQ(status.RunFirstField,
                      c.Kept == 0 ? DEINTERLACE_FIELD_ORDER_TOP_FIRST : DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST);
        }
    }
}

// A type whose samples carry their flags: each sample's AM_VIDEO_FLAG_FIELD1FIRST picks the
// kept field, and a woven sample is copied but still becomes the next frame's history; a forced
// order overrides what the samples say.
TEST_P(MotionMode, SamplesThatCarryTheirFlagsKeepTheirOwnFirstField) {
    const std::string format = GetParam();
    const DWORD flags = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave;
    auto sampleFlags = [](int i) -> DWORD {
        return (i % 3 == 1 ? 0 : AM_VIDEO_FLAG_FIELD1FIRST) | (i == 3 ? AM_VIDEO_FLAG_WEAVE : 0);
    };
    for (LONG order : {DEINTERLACE_FIELD_ORDER_AUTO, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST}) {
        SCOPED_TRACE(order == DEINTERLACE_FIELD_ORDER_AUTO ? "auto" : "bottom forced");
        TestSourceConfig config = MotionSource(VideoType2(format, kWidth, kHeight, flags), format, 6);
        config.sampleSettings = [&](int i, TestSampleSettings& s) { s.typeSpecificFlags = sampleFlags(i); };
        Pipeline p(config, {});
        ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
        ASSERT_EQ(p.filter->SetFieldOrder(order), S_OK);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        MotionOracle oracle(format, kWidth, kHeight);
        std::vector<ExpectedFrame> expected;
        for (int i = 0; i < 6; ++i) {
            const int kept = order == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? 1
                                                                           : (sampleFlags(i) & AM_VIDEO_FLAG_FIELD1FIRST) ? 0 : 1;
            const bool woven = (sampleFlags(i) & AM_VIDEO_FLAG_WEAVE) != 0;
            expected.push_back({oracle.Next(p.source->Frame(i).data(), kept, woven),
                                woven ? "woven" : "field " + std::to_string(kept) + " kept"});
        }
        ExpectSamples(p, expected);
    }
}

// After a flush, a discontinuity, a new type on a sample (the same size or a new one) and a
// Stop, the frames are what a fresh filter makes of them: nothing from before is used.
TEST_P(MotionMode, TheHistoryEndsWhereTheStreamBreaksOff) {
    const std::string format = GetParam();
    constexpr int kFrames = 6, kBreak = 3;
    const auto sameType = std::make_shared<CMediaType>(VideoType(format, kWidth, kHeight));
    struct Case {
        const char* Name;
        std::function<void(TestSourceConfig&)> Apply;
    };
    const Case cases[] = {
        {"a flush and a new segment", [](TestSourceConfig& c) { c.flushAfterFrame = kBreak - 1; }},
        {"a discontinuity",
         [](TestSourceConfig& c) {
             c.sampleSettings = [](int i, TestSampleSettings& s) { s.discontinuity = i == 0 || i == kBreak; };
         }},
        {"a type on a sample",
         [sameType](TestSourceConfig& c) {
             c.sampleSettings = [sameType](int i, TestSampleSettings& s) {
                 if (i == kBreak)
                     s.mediaType = sameType;
             };
         }},
        {"a new size on a sample",
         [format](TestSourceConfig& c) {
             // The frames before the break are the top-left of a larger picture, as narrow frames.
             c.rawType = std::make_shared<CMediaType>(VideoType(format, kWidth - 32, kHeight));
             const auto larger = std::make_shared<CMediaType>(VideoType(format, kWidth, kHeight));
             const long narrow = long(InputFrameBytes(format.c_str(), kWidth - 32, kHeight));
             c.sampleSettings = [=](int i, TestSampleSettings& s) {
                 if (i < kBreak)
                     s.actualLength = narrow;
                 if (i == kBreak)
                     s.mediaType = larger;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSourceConfig config = MotionSource(VideoType(format, kWidth, kHeight), format, kFrames);
        c.Apply(config);
        Pipeline p(config, {});
        ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), size_t(kFrames));
        MotionOracle fresh(format, kWidth, kHeight), continued(format, kWidth, kHeight);
        for (int i = 0; i < kBreak; ++i)
            continued.Next(p.source->Frame(i).data(), 0);
        for (int i = kBreak; i < kFrames; ++i) {
            const std::vector<uint8_t> expected = fresh.Next(p.source->Frame(i).data(), 0);
            const std::vector<uint8_t> stale = continued.Next(p.source->Frame(i).data(), 0);
            if (i == kBreak) {
                ASSERT_NE(expected, stale) << "the break must show";
            }
            EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), kWidth, kHeight,
                                   2 * kWidth),
                      "")
                << format << " frame " << i << " after the break";
        }
    }

    // A Stop: the second run starts afresh.
    Pipeline p(MotionSource(VideoType(format, kWidth, kHeight), format, 3), {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    p.sink->ClearRecords();
    p.RunUntilSourceDone();
    MotionOracle fresh(format, kWidth, kHeight);
    std::vector<ExpectedFrame> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back({fresh.Next(p.source->Frame(i).data(), 0), "second run"});
    ExpectSamples(p, expected);
}

// A sample too short for a frame is skipped and leaves the history as it was: the frame after
// it is made with the frame before it.
TEST_P(MotionMode, ASkippedShortSampleIsNotRemembered) {
    const std::string format = GetParam();
    TestSourceConfig config = MotionSource(VideoType(format, kWidth, kHeight), format, 5);
    config.sampleSettings = [](int i, TestSampleSettings& s) {
        if (i == 2)
            s.actualLength = 10;
    };
    Pipeline p(config, {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    MotionOracle oracle(format, kWidth, kHeight);
    std::vector<ExpectedFrame> expected;
    for (int i : {0, 1, 3, 4})
        expected.push_back({oracle.Next(p.source->Frame(i).data(), 0), "frame " + std::to_string(i) + " of the source"});
    ExpectSamples(p, expected);
}

// A flush that begins and ends while the input pin reads a sample, after its flushing check:
// that sample came before the flush, so it goes nowhere and is not remembered, and the frame
// after the flush is made without a frame before it.
TEST_P(MotionMode, ASampleFromBeforeAWholeFlushIsNotRemembered) {
    const std::string format = GetParam();
    Pipeline p(MotionSource(VideoType(format, kWidth, kHeight), format, 3), {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    // The filter and the sink stream; the source stays stopped and the samples come by hand.
    const long bytes = long(InputFrameBytes(format.c_str(), kWidth, kHeight));
    const HandFedBuffer hand(bytes);
    IMediaSample* const buffer = hand.Sample();
    ASSERT_NE(buffer, nullptr);
    IMemInputPin* input = nullptr;
    ASSERT_EQ(p.FilterIn()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)), S_OK);
    IBaseFilter* sink = p.sink;
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(p.filter.Base()->Pause(), S_OK);

    std::vector<std::vector<uint8_t>> frames(3, std::vector<uint8_t>(size_t(bytes)));
    auto send = [&](int index, std::function<void()> whileRead) {
        FillStillAndMoving(format, kWidth, kHeight, index, frames[index].data(), frames[index].size());
        BYTE* data = nullptr;
        buffer->GetPointer(&data);
        std::copy(frames[index].begin(), frames[index].end(), data);
        SampleReadHook sample(buffer, std::move(whileRead));
        return input->Receive(&sample);
    };
    EXPECT_EQ(send(0, nullptr), S_OK);
    HRESULT began = E_FAIL, ended = E_FAIL;
    EXPECT_EQ(send(1,
                   [&] {
                       began = p.FilterIn()->BeginFlush();
                       ended = p.FilterIn()->EndFlush();
                   }),
              S_FALSE);
    EXPECT_EQ(began, S_OK);
    EXPECT_EQ(ended, S_OK);
    EXPECT_EQ(send(2, nullptr), S_OK);

    MotionOracle fresh(format, kWidth, kHeight), stale(format, kWidth, kHeight);
    const std::vector<uint8_t> first = fresh.Next(frames[0].data(), 0);
    stale.Next(frames[1].data(), 0);
    const std::vector<uint8_t> afterFlush = MotionOracle(format, kWidth, kHeight).Next(frames[2].data(), 0);
    ASSERT_NE(afterFlush, stale.Next(frames[2].data(), 0)) << "the frame before must show";
    ExpectSamples(p, {{first, "the first frame"}, {afterFlush, "the frame after the flush, made afresh"}});

    ASSERT_EQ(p.filter.Base()->Stop(), S_OK);
    ASSERT_EQ(sink->Stop(), S_OK);
    input->Release();
}

INSTANTIATE_TEST_SUITE_P(Formats, MotionMode, ::testing::Values("YUY2", "UYVY", "YV12", "YVU9", "Y41P"));

// A seek through File Source and AVI Splitter: whatever went through before it (the frames the
// paused graph took), the frames after it are what a fresh filter makes of them from the frame
// sought on.
TEST(MotionSeek, ThroughThePlatformsSplitterNothingFromBeforeTheSeekIsUsed) {
    constexpr int kFrames = 20, kTarget = 10;
    for (const char* format : {"YUY2", "YV12"}) {
        SCOPED_TRACE(format);
        AviTestVideo video = RandomTestVideo(format, kWidth, kHeight, kFrames, 5);
        for (int i = 0; i < kFrames; ++i)
            FillStillAndMoving(format, kWidth, kHeight, i, video.Frames[i].data(), video.Frames[i].size());
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        const std::string path = std::string(folder) + "morvath_seek_" + std::to_string(GetCurrentProcessId()) + "_" +
                                 format + ".avi";
        ASSERT_TRUE(WriteAviTestFile(path, video)) << path;
        const std::wstring widePath(path.begin(), path.end());

        GrabberCallback callback;
        {
            ComPtr<IGraphBuilder> graph = NewGraph();
            FilterHandle filter;
            ASSERT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
            ASSERT_EQ(BuildPeerChain(graph.Get(), filter.Base(), widePath, &callback), S_OK);
            ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>(IID_IMediaFilter);
            ASSERT_TRUE(mediaFilter && SUCCEEDED(mediaFilter->SetSyncSource(nullptr)));
            ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
            ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>(IID_IMediaSeeking);
            ComPtr<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
            ASSERT_TRUE(control && seeking && events);
            ASSERT_TRUE(SUCCEEDED(control->Pause()));
            OAFilterState state = State_Stopped;
            control->GetState(5000, &state);
            ASSERT_EQ(state, State_Paused);
            LONGLONG target = kTarget * 10000000LL / 30;
            ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning),
                      S_OK);
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            long code = 0;
            EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
            EXPECT_EQ(code, EC_COMPLETE);
            StopOrDie(control.Get());
            graph->RemoveFilter(filter.Base());
        }
        DeleteFileA(path.c_str());

        // The stream after the seek starts at its discontinuity, stamped from the frame sought
        // (the splitter starts one frame early, at a negative time); the samples before it are
        // the stream from its first frame, as far as it got before the seek.
        const std::vector<GrabbedSample> samples = callback.Take();
        size_t after = samples.size();
        while (after > 1 && !samples[after - 1].Discontinuity)
            --after;
        ASSERT_GT(after, 1u) << "no discontinuity after the first sample: no seek seen";
        const size_t seekStart = after - 1;
        const int firstFrame = kTarget + int(std::llround(double(samples[seekStart].Start) * 30 / 10000000));
        ASSERT_GE(firstFrame, 0);
        ASSERT_EQ(samples.size() - seekStart, size_t(kFrames - firstFrame)) << "frames from " << firstFrame << " on";
        MotionOracle fromStart(format, kWidth, kHeight), fromSeek(format, kWidth, kHeight);
        for (size_t i = 0; i < seekStart; ++i)
            EXPECT_EQ(CompareFrame(fromStart.Next(video.Frames[i].data(), 0), samples[i].Data.data(),
                                   samples[i].Data.size(), kWidth, kHeight, 2 * kWidth),
                      "")
                << "frame " << i << " before the seek";
        MotionOracle stale = fromStart;
        for (int f = firstFrame; f < kFrames; ++f) {
            const GrabbedSample& s = samples[seekStart + (f - firstFrame)];
            const std::vector<uint8_t> expected = fromSeek.Next(video.Frames[f].data(), 0);
            if (f == firstFrame) {
                ASSERT_NE(expected, stale.Next(video.Frames[f].data(), 0)) << "a stale history must show";
            }
            EXPECT_EQ(CompareFrame(expected, s.Data.data(), s.Data.size(), kWidth, kHeight, 2 * kWidth), "")
                << "frame " << f << " after the seek (" << seekStart << " samples before it)";
        }
    }
}

// The remembered frames on their own: the slot becomes the previous frame, nothing is
// reallocated per frame, and a frame of another epoch than the remembered one starts afresh.
TEST(MotionHistoryObject, FramesSwapAndAnotherEpochStartsAfresh) {
    MotionHistory history;
    EXPECT_FALSE(history.Allocated());
    ASSERT_TRUE(history.Allocate(64));
    EXPECT_EQ(history.FrameBytes(), 64u);
    uint8_t* first = history.BeginFrame(7);
    EXPECT_EQ(history.Previous(), nullptr) << "a new history remembers nothing";
    first[0] = 1;
    history.EndFrame();
    EXPECT_EQ(history.Previous(), first);
    uint8_t* second = history.BeginFrame(7);
    EXPECT_NE(second, first);
    ASSERT_EQ(history.Previous(), first);
    EXPECT_EQ(history.Previous()[0], 1);
    history.EndFrame();
    EXPECT_EQ(history.BeginFrame(7), first) << "two frames, swapped";
    EXPECT_EQ(history.Previous(), second);
    history.EndFrame();

    EXPECT_NE(history.BeginFrame(8), nullptr);
    EXPECT_EQ(history.Previous(), nullptr) << "a frame of a later epoch does not use the one before";
    history.EndFrame();
    history.BeginFrame(8);
    EXPECT_NE(history.Previous(), nullptr) << "the frames of one epoch do";
    history.Drop();
    EXPECT_EQ(history.Previous(), nullptr);
    history.EndFrame();

    history.Release();
    EXPECT_FALSE(history.Allocated());
    EXPECT_FALSE(history.Allocate(0));
}

}  // namespace

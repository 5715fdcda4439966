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
#include "graph/seek_fixture.h"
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

// What the filter in the motion mode makes of a frame: the level-0 motion routine on the frames
// as the filter remembers them (packed frames as they came, planar ones as their progressive
// WorkFrames), the frame before it and the frame after it where the filter has them, then the
// packer for planar input. Within one stretch of the stream every frame has both neighbours
// but the first (none before) and the last (none after: it goes out at the end of the
// stream or at the break).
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
        m_bytes = size_t(m_planar ? WorkFrameBytes(width, height) : InputFrameBytes(format.c_str(), width, height));
    }

    // The output frame (H lines of 2W bytes) of `frame`, keeping `keptField`, with the frames
    // beside it (null where the filter has none).
    std::vector<uint8_t> Make(const uint8_t* previous, const uint8_t* frame, const uint8_t* next, int keptField,
                              bool progressive = false) const {
        EXPECT_NE(m_routine, nullptr);
        const std::vector<uint8_t> before = Remembered(previous), current = Remembered(frame), after = Remembered(next);
        std::vector<uint8_t> out(size_t(2) * m_width * m_height), work(m_bytes);
        const MotionFields fields = {previous ? before.data() : nullptr, current.data(), next ? after.data() : nullptr};
        const MotionPicture picture = {keptField, 1};
        if (progressive && m_planar) {
            PackWorkFramePlain(m_record, out.data(), current.data());
        } else if (progressive) {
            out = current;
        } else if (m_planar) {
            m_routine(m_record, work.data(), fields, picture);
            PackWorkFramePlain(m_record, out.data(), work.data());
        } else {
            m_routine(m_record, out.data(), fields, picture);
        }
        return out;
    }

    // The outputs of one stretch of frames, each with its neighbours within the stretch.
    std::vector<std::vector<uint8_t>> Stretch(const std::vector<const uint8_t*>& frames, int keptField = 0) const {
        std::vector<std::vector<uint8_t>> outputs;
        for (size_t i = 0; i < frames.size(); ++i)
            outputs.push_back(Make(i > 0 ? frames[i - 1] : nullptr, frames[i],
                                   i + 1 < frames.size() ? frames[i + 1] : nullptr, keptField));
        return outputs;
    }

private:
    std::vector<uint8_t> Remembered(const uint8_t* frame) const {
        std::vector<uint8_t> copy(m_bytes);
        if (frame == nullptr)
            return copy;
        if (m_planar)
            ProgressiveConversionRoutine(m_format.c_str())(m_record, copy.data(), frame);
        else
            copy.assign(frame, frame + m_bytes);
        return copy;
    }

    std::string m_format;
    int m_width, m_height;
    EngineRecord m_record;
    bool m_planar = false;
    MotionRoutine m_routine = nullptr;
    size_t m_bytes = 0;
};

std::vector<const uint8_t*> FramesOf(CTestSource* source, const std::vector<int>& indices) {
    std::vector<const uint8_t*> frames;
    for (int i : indices)
        frames.push_back(source->Frame(i).data());
    return frames;
}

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

// Every format, the top field kept (a VIDEOINFOHEADER), each frame made with the one before
// and the one after it; the last goes out at the end of the stream with none after it.
TEST_P(MotionMode, EachFrameIsMadeWithTheFramesBeforeAndAfterIt) {
    const std::string format = GetParam();
    Pipeline p(MotionSource(VideoType(format, kWidth, kHeight), format, 5), {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const MotionOracle oracle(format, kWidth, kHeight);
    const std::vector<const uint8_t*> frames = FramesOf(p.source, {0, 1, 2, 3, 4});
    std::vector<ExpectedFrame> expected;
    for (int i = 0; i < 5; ++i) {
        expected.push_back({oracle.Stretch(frames)[i], "with the history"});
        if (i > 0) {
            ASSERT_NE(expected.back().Bytes, oracle.Make(nullptr, frames[i], i < 4 ? frames[i + 1] : nullptr, 0))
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
            const MotionOracle oracle(format, kWidth, kHeight);
            const std::vector<const uint8_t*> frames = FramesOf(p.source, {0, 1, 2});
            std::vector<ExpectedFrame> expected;
            for (int i = 0; i < 3; ++i) {
                const uint8_t* frame = frames[i];
                const std::vector<uint8_t> otherField = mode == DEINTERLACE_MODE_MOTION
                                                            ? oracle.Stretch(frames, 1 - c.Kept)[i]
                                                            : ExpectedAdaptiveFrame(format, kWidth, kHeight, 1 - c.Kept, frame);
                if (mode == DEINTERLACE_MODE_MOTION)
                    expected.push_back({oracle.Stretch(frames, c.Kept)[i], "field " + std::to_string(c.Kept) + " kept"});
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
        const MotionOracle oracle(format, kWidth, kHeight);
        const std::vector<const uint8_t*> frames = FramesOf(p.source, {0, 1, 2, 3, 4, 5});
        std::vector<ExpectedFrame> expected;
        for (int i = 0; i < 6; ++i) {
            const int kept = order == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? 1
                                                                           : (sampleFlags(i) & AM_VIDEO_FLAG_FIELD1FIRST) ? 0 : 1;
            const bool woven = (sampleFlags(i) & AM_VIDEO_FLAG_WEAVE) != 0;
            expected.push_back({oracle.Make(i > 0 ? frames[i - 1] : nullptr, frames[i], i < 5 ? frames[i + 1] : nullptr,
                                            kept, woven),
                                woven ? "woven" : "field " + std::to_string(kept) + " kept"});
        }
        ExpectSamples(p, expected);
    }
}

// After a flush, a discontinuity, a new type on a sample (the same size or a new one) and a
// Stop, the frames are what a fresh filter makes of them: nothing from before is used. The
// frame held when the stream breaks goes out first, with no frame after it; a flush drops it.
TEST_P(MotionMode, TheHistoryEndsWhereTheStreamBreaksOff) {
    const std::string format = GetParam();
    constexpr int kFrames = 6, kBreak = 3;
    const auto sameType = std::make_shared<CMediaType>(VideoType(format, kWidth, kHeight));
    struct Case {
        const char* Name;
        std::function<void(TestSourceConfig&)> Apply;
        bool HeldFrameDropped;  // a flush: frame kBreak - 1 never goes out
        bool SameGeometry;      // the frames before the break are of the size after it
    };
    const Case cases[] = {
        {"a flush and a new segment", [](TestSourceConfig& c) { c.flushAfterFrame = kBreak - 1; }, true, true},
        {"a discontinuity",
         [](TestSourceConfig& c) {
             c.sampleSettings = [](int i, TestSampleSettings& s) { s.discontinuity = i == 0 || i == kBreak; };
         },
         false, true},
        {"a type on a sample",
         [sameType](TestSourceConfig& c) {
             c.sampleSettings = [sameType](int i, TestSampleSettings& s) {
                 if (i == kBreak)
                     s.mediaType = sameType;
             };
         },
         false, true},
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
         },
         false, false},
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
        ASSERT_EQ(samples.size(), size_t(c.HeldFrameDropped ? kFrames - 1 : kFrames));
        const MotionOracle oracle(format, kWidth, kHeight);
        const std::vector<const uint8_t*> all = FramesOf(p.source, {0, 1, 2, 3, 4, 5});
        const std::vector<const uint8_t*> after = FramesOf(p.source, {3, 4, 5});
        const std::vector<std::vector<uint8_t>> fresh = oracle.Stretch(after);
        ASSERT_NE(fresh[0], oracle.Make(all[2], all[3], all[4], 0)) << "the break must show";
        const size_t first = samples.size() - 3;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(CompareFrame(fresh[i], samples[first + i].bytes.data(), samples[first + i].bytes.size(), kWidth,
                                   kHeight, 2 * kWidth),
                      "")
                << format << " frame " << kBreak + i << " after the break";
        if (!c.SameGeometry || c.HeldFrameDropped)
            continue;
        const std::vector<uint8_t> held = oracle.Make(all[1], all[2], nullptr, 0);
        EXPECT_EQ(CompareFrame(held, samples[2].bytes.data(), samples[2].bytes.size(), kWidth, kHeight, 2 * kWidth), "")
            << format << ": the frame held at the break, with none after it";
    }

    // A Stop: the second run starts afresh.
    Pipeline p(MotionSource(VideoType(format, kWidth, kHeight), format, 3), {});
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    p.sink->ClearRecords();
    p.RunUntilSourceDone();
    const std::vector<std::vector<uint8_t>> fresh = MotionOracle(format, kWidth, kHeight).Stretch(FramesOf(p.source, {0, 1, 2}));
    std::vector<ExpectedFrame> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back({fresh[i], "second run"});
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
    const std::vector<std::vector<uint8_t>> made =
        MotionOracle(format, kWidth, kHeight).Stretch(FramesOf(p.source, {0, 1, 3, 4}));
    std::vector<ExpectedFrame> expected;
    for (size_t i = 0; i < made.size(); ++i)
        expected.push_back({made[i], "output " + std::to_string(i) + ": frames 0, 1, 3 and 4 of the source"});
    ExpectSamples(p, expected);
}

// A flush that begins and ends while the input pin reads a sample, after its flushing check:
// that sample came before the flush, so it goes nowhere and is not remembered; the frame held
// then (frame 0) is dropped with it, and the frame after the flush is made without a frame
// before it.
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
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(p.FilterIn()->QueryInterface(IID_IMemInputPin, input.PutVoid()), S_OK);
    IBaseFilter* sink = p.sink;
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(p.filter.Base()->Pause(), S_OK);

    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size_t(bytes)));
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
    EXPECT_EQ(send(3, nullptr), S_OK);
    EXPECT_EQ(p.FilterIn()->EndOfStream(), S_OK);

    const MotionOracle oracle(format, kWidth, kHeight);
    const std::vector<uint8_t> afterFlush = oracle.Make(nullptr, frames[2].data(), frames[3].data(), 0);
    ASSERT_NE(afterFlush, oracle.Make(frames[1].data(), frames[2].data(), frames[3].data(), 0))
        << "the frame before must show";
    ExpectSamples(p, {{afterFlush, "the frame after the flush, made afresh"},
                      {oracle.Make(frames[2].data(), frames[3].data(), nullptr, 0), "the last, at the end of the stream"}});

    ASSERT_EQ(p.filter.Base()->Stop(), S_OK);
    ASSERT_EQ(sink->Stop(), S_OK);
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
        SeekRun run;
        RunSeekThroughSplitter(
            video, kTarget, [](FilterHandle& filter) { ASSERT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK); },
            std::string("motion_seek_") + format, &run);
        if (HasFatalFailure())
            return;
        const std::vector<GrabbedSample>& samples = run.Samples;
        const size_t seekStart = run.SeekStart;
        const int firstFrame = run.FirstFrame;
        ASSERT_GT(seekStart, 0u) << "no discontinuity after the first sample: no seek seen";
        ASSERT_EQ(samples.size() - seekStart, size_t(kFrames - firstFrame)) << "frames from " << firstFrame << " on";
        // Before the seek each frame went out once the frame after it had come; after it, the
        // frames from the one sought on are one stretch.
        const MotionOracle oracle(format, kWidth, kHeight);
        for (size_t i = 0; i < seekStart; ++i)
            EXPECT_EQ(CompareFrame(oracle.Make(i > 0 ? video.Frames[i - 1].data() : nullptr, video.Frames[i].data(),
                                               video.Frames[i + 1].data(), 0),
                                   samples[i].Data.data(), samples[i].Data.size(), kWidth, kHeight, 2 * kWidth),
                      "")
                << "frame " << i << " before the seek";
        std::vector<const uint8_t*> sought;
        for (int f = firstFrame; f < kFrames; ++f)
            sought.push_back(video.Frames[f].data());
        const std::vector<std::vector<uint8_t>> fromSeek = oracle.Stretch(sought);
        for (int f = firstFrame; f < kFrames; ++f) {
            const GrabbedSample& s = samples[seekStart + (f - firstFrame)];
            const std::vector<uint8_t>& expected = fromSeek[f - firstFrame];
            if (f == firstFrame && f > 0) {
                ASSERT_NE(expected, oracle.Make(video.Frames[f - 1].data(), video.Frames[f].data(),
                                                sought.size() > 1 ? sought[1] : nullptr, 0))
                    << "a stale history must show";
            }
            EXPECT_EQ(CompareFrame(expected, s.Data.data(), s.Data.size(), kWidth, kHeight, 2 * kWidth), "")
                << "frame " << f << " after the seek (" << seekStart << " samples before it)";
        }
    }
}

// The remembered frames on their own: the held frame is made with the one before it and the
// one arriving, the three buffers rotate (nothing is reallocated per frame), and a frame of
// another epoch than the held one starts afresh.
TEST(MotionHistoryObject, FramesRotateAndAnotherEpochStartsAfresh) {
    MotionHistory history;
    EXPECT_FALSE(history.Allocated());
    ASSERT_TRUE(history.Allocate(64));
    EXPECT_EQ(history.FrameBytes(), 64u);
    uint8_t* first = history.BeginFrame(7);
    EXPECT_FALSE(history.HoldsFrame()) << "a new history holds nothing";
    EXPECT_EQ(history.Held(), nullptr);
    EXPECT_EQ(history.Next(), nullptr);
    history.EndFrame();
    ASSERT_TRUE(history.HoldsFrame());
    EXPECT_EQ(history.Held(), first);
    EXPECT_EQ(history.HeldEpoch(), 7);
    EXPECT_EQ(history.Previous(), nullptr);
    EXPECT_EQ(history.Next(), nullptr) << "nothing has arrived after it";
    uint8_t* second = history.BeginFrame(7);
    EXPECT_NE(second, first);
    EXPECT_EQ(history.Held(), first);
    EXPECT_EQ(history.Next(), second);
    history.EndFrame();
    uint8_t* third = history.BeginFrame(7);
    EXPECT_EQ(history.Previous(), first);
    EXPECT_EQ(history.Held(), second);
    EXPECT_EQ(history.Next(), third);
    history.EndFrame();
    EXPECT_EQ(history.BeginFrame(7), first) << "three frames, rotated";
    history.EndFrame();

    EXPECT_NE(history.BeginFrame(8), nullptr);
    EXPECT_FALSE(history.HoldsFrame()) << "a frame of a later epoch drops the held one";
    EXPECT_EQ(history.Previous(), nullptr);
    history.EndFrame();
    history.BeginFrame(8);
    EXPECT_EQ(history.Previous(), nullptr) << "nor is the one before it remembered";
    EXPECT_NE(history.Held(), nullptr);
    history.EndFrame();
    EXPECT_NE(history.Previous(), nullptr) << "the frames of one epoch are";
    history.Drop();
    EXPECT_FALSE(history.HoldsFrame());
    EXPECT_EQ(history.Previous(), nullptr);

    history.Release();
    EXPECT_FALSE(history.Allocated());
    EXPECT_FALSE(history.Allocate(0));
}

}  // namespace

// The motion mode's look-ahead in real graphs: each frame is held until the frame after it
// arrives and then made with the frames on both sides of it. The filter runs a motion routine
// of the test's that writes into every byte of its picture which frames it was handed, so
// that every output says which frame it is and which neighbours it had, whatever the real
// rule does with them; the frames are uniform, each filled with its own tag.
#include <algorithm>
#include <memory>
#include <string>

#include "dil_motion.h"
#include "filter/frame_sizes.h"
#include "graph/graph_fixture.h"
#include "graph/pipeline.h"
#include "graph/seek_fixture.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr int kWidth = 64, kHeight = 48;

// Frame i is filled with the tag 1 + i mod 5: neighbours always differ, and 0 says none.
int TagOf(int frame) {
    return 1 + frame % 5;
}

// The largest byte of a frame: its tag, whatever bytes of a WorkFrame a conversion leaves at 0.
int TagIn(const uint8_t* frame, size_t bytes) {
    if (frame == nullptr)
        return 0;
    return *std::max_element(frame, frame + bytes);
}

// Every byte of the picture is 36 × the previous frame's tag + 6 × the current one's + the next
// one's: packed frames H lines of 2W bytes at the output pitch, WorkFrames whole (the packer
// then spreads the same byte over the output).
uint8_t MadeValue(const MotionFields& fields, size_t frameBytes) {
    return uint8_t(36 * TagIn(fields.Previous, frameBytes) + 6 * TagIn(fields.Current, frameBytes) +
                   TagIn(fields.Next, frameBytes));
}

void TaggingMotionPacked(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture&) {
    const uint8_t value = MadeValue(fields, size_t(record.Engine.ImageHeight) * 2 * record.Engine.ImageWidth);
    for (int y = 0; y < record.Engine.ImageHeight; ++y)
        std::fill_n(destination + size_t(y) * record.Engine.OutputPitch, 2 * record.Engine.ImageWidth, value);
}

void TaggingMotionWork(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                       const MotionPicture&) {
    const size_t frameBytes = size_t(record.Conversion.WorkLumaSize + 2 * record.Conversion.WorkChromaSize);
    std::fill(destination, destination + frameBytes, MadeValue(fields, frameBytes));
}

MotionRoutine SelectTagging(int32_t, const char* format, int32_t) {
    return IsPackedFormat(format) ? &TaggingMotionPacked : &TaggingMotionWork;
}

// What an output says of the frames it was made from (tags, 0 for none).
struct Made {
    int Previous, Current, Next;
    bool operator==(const Made& o) const { return Previous == o.Previous && Current == o.Current && Next == o.Next; }
};

std::ostream& operator<<(std::ostream& out, const Made& m) {
    return out << "{previous " << m.Previous << ", current " << m.Current << ", next " << m.Next << "}";
}

Made MadeOf(const uint8_t* bytes, size_t size) {
    const int value = size > 0 ? bytes[0] : 0;
    return {value / 36, value / 6 % 6, value % 6};
}

Made MadeOf(const RecordedSample& s) {
    return MadeOf(s.bytes.data(), s.bytes.size());
}

// Frame `frame` of a stream whose stretch runs from `first` to `last`.
Made InStretch(int frame, int first, int last) {
    return {frame > first ? TagOf(frame - 1) : 0, TagOf(frame), frame < last ? TagOf(frame + 1) : 0};
}

TestSourceConfig TaggedSource(const std::string& format, int frames) {
    TestSourceConfig config;
    config.format = format;
    config.width = kWidth;
    config.height = kHeight;
    config.frameCount = frames;
    config.fillFrame = [](int index, uint8_t* frame, size_t bytes) { std::fill(frame, frame + bytes, uint8_t(TagOf(index))); };
    return config;
}

void Configure(Pipeline& p, LONG rate) {
    ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    ASSERT_EQ(p.filter->SetOutputRate(rate), S_OK);
    DeinterlaceFilterProbe::SetMotionSelection(*p.filter, &SelectTagging);
}

int PerFrame(LONG rate) {
    return rate == DEINTERLACE_OUTPUT_RATE_FIELD ? 2 : 1;
}

// The frames each output should be of, in order, and what it was made with.
void ExpectMade(const std::vector<RecordedSample>& samples, const std::vector<Made>& frames, LONG rate,
                const std::string& what) {
    const size_t perFrame = size_t(PerFrame(rate));
    ASSERT_EQ(samples.size(), frames.size() * perFrame) << what;
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(MadeOf(samples[i]), frames[i / perFrame]) << what << ": output " << i;
}

struct Case {
    const char* Format;
    LONG Rate;
};

class LookAhead : public ::testing::TestWithParam<Case> {};

// Each frame goes out once the next has come, with both neighbours; the end of the stream
// delivers the held one (both pictures at the field rate) before the end goes downstream.
TEST_P(LookAhead, TheEndOfTheStreamDeliversTheHeldFrameFirst) {
    const Case c = GetParam();
    Pipeline p(TaggedSource(c.Format, 4), {});
    Configure(p, c.Rate);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectMade(p.sink->Samples(), {InStretch(0, 0, 3), InStretch(1, 0, 3), InStretch(2, 0, 3), InStretch(3, 0, 3)},
               c.Rate, "four frames");
    EXPECT_EQ(p.sink->EndOfStreamCount(), 1);
    EXPECT_EQ(p.sink->SamplesAtEndOfStream(), 4 * PerFrame(c.Rate)) << "the held frame went out before the end";
}

// A flush (with a new segment after it) drops the frame held then; so does a Stop, and the
// next run holds nothing of it.
TEST_P(LookAhead, AFlushAndAStopDropTheHeldFrame) {
    const Case c = GetParam();
    {
        TestSourceConfig config = TaggedSource(c.Format, 4);
        config.flushAfterFrame = 1;
        Pipeline p(config, {});
        Configure(p, c.Rate);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        ExpectMade(p.sink->Samples(), {InStretch(0, 0, 1), InStretch(2, 2, 3), InStretch(3, 2, 3)}, c.Rate,
                   "a flush after frame 1");
    }
    TestSourceConfig config = TaggedSource(c.Format, 3);
    config.endOfStream = false;
    Pipeline p(config, {});
    Configure(p, c.Rate);
    ASSERT_EQ(p.Connect(), S_OK);
    for (int run = 0; run < 2; ++run) {
        p.sink->ClearRecords();
        p.RunUntilSourceDone(30000, 200);
        ExpectMade(p.sink->Samples(), {InStretch(0, 0, 2), InStretch(1, 0, 2)}, c.Rate,
                   "a Stop after three frames, run " + std::to_string(run));
    }
}

// A discontinuity and a new type on a sample end the history, but the frame held then goes
// out first, with no frame after it.
TEST_P(LookAhead, ADiscontinuityAndATypeChangeDeliverTheHeldFrameFirst) {
    const Case c = GetParam();
    const auto sameType = std::make_shared<CMediaType>(VideoType(c.Format, kWidth, kHeight));
    for (bool discontinuity : {true, false}) {
        SCOPED_TRACE(discontinuity ? "a discontinuity" : "a type on a sample");
        TestSourceConfig config = TaggedSource(c.Format, 5);
        config.sampleSettings = [=](int i, TestSampleSettings& s) {
            if (discontinuity)
                s.discontinuity = i == 0 || i == 2;
            else if (i == 2)
                s.mediaType = sameType;
        };
        Pipeline p(config, {});
        Configure(p, c.Rate);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        ExpectMade(p.sink->Samples(),
                   {InStretch(0, 0, 1), InStretch(1, 0, 1), InStretch(2, 2, 4), InStretch(3, 2, 4), InStretch(4, 2, 4)},
                   c.Rate, "a break at frame 2");
    }
}

// Every output carries its own frame's times (split at their middle at the field rate), media
// times, sync point, discontinuity, preroll and type-specific flags, not those of the frame
// whose arrival let it go; on output samples with IMediaSample2 and one picture per frame,
// media times are not carried at all.
TEST_P(LookAhead, EveryOutputCarriesItsOwnFramesProperties) {
    const Case c = GetParam();
    for (bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "output samples without IMediaSample2" : "output samples with IMediaSample2");
        TestSourceConfig config = TaggedSource(c.Format, 4);
        config.sampleSettings = [](int i, TestSampleSettings& s) {
            s.start = 1000 + i * 400000;
            s.stop = s.start + 400000 - 2 * i;
            s.syncPoint = i != 1;
            s.discontinuity = i == 0;
            s.preroll = i == 2;
            s.setMediaTime = true;
            s.mediaStart = 50 + i;
            s.mediaStop = 51 + i;
            s.typeSpecificFlags = 0x100 * DWORD(i + 1);
        };
        TestSinkConfig sink;
        sink.basicSamplesOnly = basic;
        Pipeline p(config, sink);
        Configure(p, c.Rate);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        const int perFrame = PerFrame(c.Rate);
        ASSERT_EQ(samples.size(), size_t(4 * perFrame));
        for (int i = 0; i < 4 * perFrame; ++i) {
            const int n = i / perFrame, picture = i % perFrame;
            const RecordedSample& s = samples[size_t(i)];
            const REFERENCE_TIME start = 1000 + n * 400000, stop = start + 400000 - 2 * n;
            const REFERENCE_TIME middle = start + (stop - start) / 2;
            EXPECT_EQ(MadeOf(s).Current, TagOf(n)) << i;
            EXPECT_EQ(s.timeResult, S_OK) << i;
            EXPECT_EQ(s.start, perFrame == 1 || picture == 0 ? start : middle) << i;
            EXPECT_EQ(s.stop, perFrame == 1 || picture == 1 ? stop : middle) << i;
            EXPECT_EQ(s.syncPoint, n != 1 && picture == 0) << i;
            EXPECT_EQ(s.discontinuity, n == 0 && picture == 0) << i;
            EXPECT_EQ(s.preroll, n == 2) << i;
            if (perFrame == 1 && !basic) {
                EXPECT_EQ(s.mediaTimeResult, VFW_E_MEDIA_TIME_NOT_SET) << i;
            } else {
                EXPECT_EQ(s.mediaTimeResult, S_OK) << i;
                EXPECT_EQ(s.mediaStart, perFrame == 1 ? 50 + n : 2 * (50 + n) + picture) << i;
                EXPECT_EQ(s.mediaStop, perFrame == 1 ? 51 + n : 2 * (50 + n) + picture + 1) << i;
            }
            if (!basic) {
                ASSERT_TRUE(s.hasProperties) << i;
                EXPECT_EQ(s.typeSpecificFlags, 0x100 * DWORD(n + 1)) << i;
            }
        }
    }
}

// Tagged frames 32 pixels wide up to frame `at`, which carries the type of kWidth and is the
// first of that width.
TestSourceConfig WideningSource(const char* format, int frames, int at) {
    TestSourceConfig config = TaggedSource(format, frames);
    config.rawType = std::make_shared<CMediaType>(VideoType(format, 32, kHeight));
    const auto larger = std::make_shared<CMediaType>(VideoType(format, kWidth, kHeight));
    const long narrow = long(InputFrameBytes(format, 32, kHeight));
    config.sampleSettings = [=](int i, TestSampleSettings& s) {
        if (i < at)
            s.actualLength = narrow;
        if (i == at)
            s.mediaType = larger;
    };
    return config;
}

// A new size while a frame is held: the held frame goes out at the old size, with no frame
// after it and no type; the first frame of the new size carries the new output type and has
// no frame before it.
TEST_P(LookAhead, AFormatChangeWhileAFrameIsHeld) {
    const Case c = GetParam();
    Pipeline p(WideningSource(c.Format, 4, 2), {});
    Configure(p, c.Rate);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ExpectMade(samples, {InStretch(0, 0, 1), InStretch(1, 0, 1), InStretch(2, 2, 3), InStretch(3, 2, 3)}, c.Rate,
               "a new size at frame 2");
    const int perFrame = PerFrame(c.Rate);
    for (size_t i = 0; i < samples.size(); ++i) {
        const long width = int(i) < 2 * perFrame ? 32 : kWidth;
        EXPECT_EQ(samples[i].actual, 2 * width * kHeight) << i;
        EXPECT_EQ(samples[i].hasMediaType, int(i) == 2 * perFrame) << i;
    }
    ASSERT_TRUE(samples[size_t(2 * perFrame)].hasMediaType);
    EXPECT_EQ(Info(samples[size_t(2 * perFrame)].mediaType)->bmiHeader.biWidth, kWidth);
}

// A renderer that holds what it shows (the last two of four buffers) while the size grows:
// every frame comes out, one frame late, right at its size, and the stream does not abort.
TEST_P(LookAhead, ARendererThatHoldsSamples) {
    const Case c = GetParam();
    const TestSourceConfig config = WideningSource(c.Format, 8, 4);
    TestSinkConfig sink;
    sink.bufferCount = 4;
    sink.keepDelivered = true;
    sink.keepAtMost = 2;
    Pipeline p(config, sink);
    Configure(p, c.Rate);
    ASSERT_EQ(p.Connect(), S_OK);
    const std::vector<long> events = p.RunUntilSourceDone();
    EXPECT_EQ(std::find(events.begin(), events.end(), EC_ERRORABORT), events.end());
    for (HRESULT hr : p.source->DeliverResults())
        EXPECT_EQ(hr, S_OK);
    std::vector<Made> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(i < 4 ? InStretch(i, 0, 3) : InStretch(i, 4, 7));
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ExpectMade(samples, frames, c.Rate, "eight frames, the size growing at frame 4");
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i].actual, 2 * (int(i) < 4 * PerFrame(c.Rate) ? 32 : kWidth) * kHeight) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LookAhead,
    ::testing::Values(Case{"YUY2", DEINTERLACE_OUTPUT_RATE_FRAME}, Case{"UYVY", DEINTERLACE_OUTPUT_RATE_FIELD},
                      Case{"YV12", DEINTERLACE_OUTPUT_RATE_FRAME}, Case{"YV12", DEINTERLACE_OUTPUT_RATE_FIELD},
                      Case{"YVU9", DEINTERLACE_OUTPUT_RATE_FIELD}, Case{"Y41P", DEINTERLACE_OUTPUT_RATE_FRAME},
                      Case{"YUY2", DEINTERLACE_OUTPUT_RATE_FIELD}),
    [](const ::testing::TestParamInfo<Case>& info) {
        return std::string(info.param.Format) + (info.param.Rate == DEINTERLACE_OUTPUT_RATE_FIELD ? "_field" : "_frame");
    });

// A seek through File Source and the platform's AVI Splitter while the paused graph holds a
// frame: no output after the seek has a neighbour from before it, nor one before it a
// neighbour from after it.
TEST(LookAheadSeek, ThroughThePlatformsSplitterNoFrameMixesBothSides) {
    constexpr int kFrames = 12, kTarget = 7;
    for (LONG rate : {DEINTERLACE_OUTPUT_RATE_FRAME, DEINTERLACE_OUTPUT_RATE_FIELD}) {
        SCOPED_TRACE(rate == DEINTERLACE_OUTPUT_RATE_FIELD ? "field rate" : "frame rate");
        AviTestVideo video = RandomTestVideo("YUY2", kWidth, kHeight, kFrames, 5);
        for (int i = 0; i < kFrames; ++i)
            std::fill(video.Frames[i].begin(), video.Frames[i].end(), uint8_t(TagOf(i)));
        SeekRun run;
        RunSeekThroughSplitter(
            video, kTarget,
            [rate](FilterHandle& filter) {
                ASSERT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
                ASSERT_EQ(filter->SetOutputRate(rate), S_OK);
                DeinterlaceFilterProbe::SetMotionSelection(*filter, &SelectTagging);
            },
            "look_ahead_seek", &run);
        if (HasFatalFailure())
            return;
        const std::vector<GrabbedSample>& samples = run.Samples;
        const size_t seekStart = run.SeekStart;
        const int firstFrame = run.FirstFrame;
        const int perFrame = PerFrame(rate);
        ASSERT_GT(seekStart, 0u) << "no discontinuity after the first sample: no seek seen";
        ASSERT_EQ(samples.size() - seekStart, size_t(perFrame * (kFrames - firstFrame)));
        for (size_t i = 0; i < seekStart; ++i) {
            const int frame = int(i) / perFrame;
            EXPECT_EQ(MadeOf(samples[i].Data.data(), samples[i].Data.size()), InStretch(frame, 0, kFrames - 1))
                << "output " << i << " before the seek";
        }
        for (size_t i = seekStart; i < samples.size(); ++i) {
            const int frame = firstFrame + int(i - seekStart) / perFrame;
            EXPECT_EQ(MadeOf(samples[i].Data.data(), samples[i].Data.size()), InStretch(frame, firstFrame, kFrames - 1))
                << "output " << i << " after the seek (frame " << frame << ")";
        }
    }
}

}  // namespace

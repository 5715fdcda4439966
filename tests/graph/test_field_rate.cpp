// The field rate in real graphs: two progressive frames for each input frame, the field that
// comes first first, through our test source and sink and through the platform's AVI
// Splitter. The pictures are checked against the adaptive formula and the level-0 motion
// routine applied to the same frames; times, flags and media times against the split rule.
#include <algorithm>
#include <memory>
#include <thread>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "dil_motion.h"
#include "filter/frame_sizes.h"
#include "graph/expected_frames.h"
#include "graph/pipeline.h"
#include "graph/sample_grabber.h"
#include "graph/seek_fixture.h"

#ifndef AM_VIDEO_FLAG_WEAVE
#define AM_VIDEO_FLAG_WEAVE 0x00000008L
#endif

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr long kWidth = 64;
constexpr long kHeight = 48;

// Frames with a still part (the same bytes in every frame) and a part that changes from frame
// to frame, so that the motion mode both keeps woven lines and rebuilds them.
void StillAndMoving(int index, uint8_t* frame, size_t bytes) {
    uint32_t still = 12345, moving = 777u + 2654435761u * static_cast<uint32_t>(index + 1);
    for (size_t i = 0; i < bytes; ++i) {
        still = still * 1103515245u + 12345u;
        moving = moving * 1103515245u + 12345u;
        frame[i] = static_cast<uint8_t>((i % 97 < 40 ? moving : still) >> 16);
    }
}

TestSourceConfig FieldSource(const std::string& format, int frames, std::shared_ptr<CMediaType> type = nullptr) {
    TestSourceConfig config;
    config.format = format;
    config.width = kWidth;
    config.height = kHeight;
    config.frameCount = frames;
    config.fillFrame = StillAndMoving;
    config.rawType = std::move(type);
    return config;
}

void Configure(FilterHandle& filter, LONG mode, LONG order = DEINTERLACE_FIELD_ORDER_AUTO,
           LONG rate = DEINTERLACE_OUTPUT_RATE_FIELD) {
    ASSERT_EQ(filter->SetDeinterlaceMode(mode), S_OK);
    ASSERT_EQ(filter->SetFieldOrder(order), S_OK);
    ASSERT_EQ(filter->SetOutputRate(rate), S_OK);
}

// The motion mode's pictures of each frame, made by the level-0 routine from the same frames:
// picture 2n keeps the first field of frame n, picture 2n + 1 the other one, both with frame
// n - 1 before them and frame n + 1 after them (none before the frames in `fresh`, where the
// history starts again, and none after the frame before such a one or after the last).
std::vector<std::vector<uint8_t>> MotionPictures(const std::string& format, int width, int height,
                                                 const std::vector<const uint8_t*>& frames, int firstField,
                                                 const std::vector<int>& fresh = {0}) {
    EngineRecord record = {};
    FrameRoutine unused = nullptr;
    ConfigureEngineForLevel(record, 0, width, height, &unused, format.c_str(), 1);
    SetOutputPitch(record, 2 * width);
    const bool packed = format == "YUY2" || format == "UYVY";
    const MotionRoutine motion = MotionRoutineForLevel(0, format.c_str());
    std::vector<std::vector<uint8_t>> work;  // what the history holds of each frame
    if (packed) {
        for (const uint8_t* f : frames)
            work.emplace_back(f, f + InputFrameSize(format, width, height));
    } else {
        SetupPackerForLevel(record, 0, width, height, 2 * width);
        const FrameRoutine convert = ProgressiveConversionRoutine(format.c_str());
        for (const uint8_t* f : frames) {
            work.emplace_back(static_cast<size_t>(WorkFrameBytes(width, height)));
            convert(record, work.back().data(), f);
        }
    }
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<uint8_t> made(static_cast<size_t>(WorkFrameBytes(width, height)) + 2u * width * height);
    for (size_t n = 0; n < frames.size(); ++n) {
        const bool none = std::find(fresh.begin(), fresh.end(), int(n)) != fresh.end();
        const bool last = n + 1 == frames.size() || std::find(fresh.begin(), fresh.end(), int(n + 1)) != fresh.end();
        const MotionFields fields = {none ? nullptr : work[n - 1].data(), work[n].data(),
                                     last ? nullptr : work[n + 1].data()};
        for (int picture = 0; picture < 2; ++picture) {
            const MotionPicture kept = {firstField ^ picture, picture == 0 ? 1 : 0};
            std::vector<uint8_t> out(2u * width * height);
            if (packed) {
                motion(record, out.data(), fields, kept);
            } else {
                motion(record, made.data(), fields, kept);
                record.Packer.PackRoutine(record, out.data(), made.data());
            }
            pictures.push_back(std::move(out));
        }
    }
    return pictures;
}

std::vector<std::vector<uint8_t>> AdaptivePictures(const std::string& format, int width, int height,
                                                   const std::vector<const uint8_t*>& frames, int firstField) {
    std::vector<std::vector<uint8_t>> pictures;
    for (const uint8_t* f : frames)
        for (int picture = 0; picture < 2; ++picture)
            pictures.push_back(ExpectedAdaptiveFrame(format, width, height, firstField ^ picture, f));
    return pictures;
}

std::vector<const uint8_t*> SourceFrames(CTestSource* source, int from, int count) {
    std::vector<const uint8_t*> frames;
    for (int i = from; i < from + count; ++i)
        frames.push_back(source->Frame(i).data());
    return frames;
}

void ExpectPictures(const std::vector<std::vector<uint8_t>>& expected, const std::vector<RecordedSample>& samples,
                    size_t firstSample, const std::string& what) {
    ASSERT_GE(samples.size(), firstSample + expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const RecordedSample& s = samples[firstSample + i];
        EXPECT_EQ(CompareFrame(expected[i], s.bytes.data(), s.bytes.size(), kWidth, kHeight, 2 * kWidth), "")
            << what << ": picture " << i << " (frame " << i / 2 << (i % 2 ? ", later field)" : ", first field)");
    }
}

LONG RunOutputRate(FilterHandle& filter) {
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    EXPECT_EQ(filter->GetDeinterlaceStatus(&status), S_OK);
    return status.RunOutputRate;
}

REFERENCE_TIME ConnectedFrameTime(IPin* pin) {
    AM_MEDIA_TYPE type = {};
    if (pin->ConnectionMediaType(&type) != S_OK)
        return -1;
    const REFERENCE_TIME time = Info(type)->AvgTimePerFrame;
    FreeMediaType(type);
    return time;
}

// Each input sample's times are split at their middle; a start alone gives the second picture
// the output type's frame time later; no times stay none. Sync point and discontinuity go
// on the first of a pair, preroll on both, and media times n to n + 1 become 2n to 2n + 2.
TEST(FieldRateTimes, BothTimesAStartOnlyAndNoneWithTheirFlags) {
    for (bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "output samples without IMediaSample2" : "output samples with IMediaSample2");
        TestSourceConfig config = FieldSource("YUY2", 4);
        config.sampleSettings = [](int index, TestSampleSettings& s) {
            s.start = 1000 + index * 400000;
            s.stop = s.start + 400001;
            s.stopValid = index != 1;
            s.setTime = index != 2;
            s.syncPoint = index != 3;
            s.discontinuity = index == 0 || index == 3;
            s.preroll = index == 3;
            s.setMediaTime = true;
            s.mediaStart = 10 + index;
            s.mediaStop = 11 + index;
        };
        TestSinkConfig sinkConfig;
        sinkConfig.basicSamplesOnly = basic;
        Pipeline p(config, sinkConfig);
        Configure(p.filter, DEINTERLACE_MODE_ADAPTIVE);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(ConnectedFrameTime(p.FilterOut()), 333333 / 2) << "half the input's frame time";
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        EXPECT_EQ(RunOutputRate(p.filter), DEINTERLACE_OUTPUT_RATE_FIELD);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 8u) << "two outputs per input";
        for (int i = 0; i < 8; ++i) {
            const int n = i / 2, picture = i % 2;
            const RecordedSample& s = samples[i];
            const REFERENCE_TIME start = 1000 + n * 400000, middle = start + 200000, stop = start + 400001;
            if (n == 2) {
                EXPECT_EQ(s.timeResult, VFW_E_SAMPLE_TIME_NOT_SET) << i;
            } else if (n == 1) {
                EXPECT_EQ(s.timeResult, VFW_S_NO_STOP_TIME) << i;
                EXPECT_EQ(s.start, picture == 0 ? start : start + 333333 / 2) << i;
            } else {
                EXPECT_EQ(s.timeResult, S_OK) << i;
                EXPECT_EQ(s.start, picture == 0 ? start : middle) << i;
                EXPECT_EQ(s.stop, picture == 0 ? middle : stop) << i;
            }
            EXPECT_EQ(s.syncPoint, picture == 0 && n != 3) << i;
            EXPECT_EQ(s.discontinuity, picture == 0 && (n == 0 || n == 3)) << i;
            EXPECT_EQ(s.preroll, n == 3) << i;
            EXPECT_EQ(s.mediaTimeResult, S_OK) << i;
            EXPECT_EQ(s.mediaStart, 2 * (10 + n) + picture) << i;
            EXPECT_EQ(s.mediaStop, 2 * (10 + n) + picture + 1) << i;
            EXPECT_EQ(s.actual, 2 * kWidth * kHeight) << i;
        }
    }
}

struct PictureCase {
    const char* Format;
    LONG Mode;
};

class FieldRatePictures : public ::testing::TestWithParam<PictureCase> {};

// Every format, both field orders: picture 2n keeps the first field of frame n, picture
// 2n + 1 the later one.
TEST_P(FieldRatePictures, EachFrameGivesItsFirstFieldThenItsLaterField) {
    const PictureCase c = GetParam();
    for (LONG order : {DEINTERLACE_FIELD_ORDER_TOP_FIRST, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST}) {
        const int first = order == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? 1 : 0;
        SCOPED_TRACE(first ? "bottom field first" : "top field first");
        Pipeline p(FieldSource(c.Format, 4), {});
        Configure(p.filter, c.Mode, order);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 8u);
        const std::vector<const uint8_t*> frames = SourceFrames(p.source, 0, 4);
        ExpectPictures(c.Mode == DEINTERLACE_MODE_MOTION ? MotionPictures(c.Format, kWidth, kHeight, frames, first)
                                                         : AdaptivePictures(c.Format, kWidth, kHeight, frames, first),
                       samples, 0, c.Format);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FieldRatePictures,
    ::testing::Values(PictureCase{"YUY2", DEINTERLACE_MODE_MOTION}, PictureCase{"UYVY", DEINTERLACE_MODE_MOTION},
                      PictureCase{"YV12", DEINTERLACE_MODE_MOTION}, PictureCase{"YVU9", DEINTERLACE_MODE_MOTION},
                      PictureCase{"Y41P", DEINTERLACE_MODE_MOTION}, PictureCase{"YUY2", DEINTERLACE_MODE_ADAPTIVE},
                      PictureCase{"UYVY", DEINTERLACE_MODE_ADAPTIVE}, PictureCase{"YV12", DEINTERLACE_MODE_ADAPTIVE},
                      PictureCase{"YVU9", DEINTERLACE_MODE_ADAPTIVE}, PictureCase{"Y41P", DEINTERLACE_MODE_ADAPTIVE}),
    [](const ::testing::TestParamInfo<PictureCase>& info) {
        return std::string(info.param.Format) + (info.param.Mode == DEINTERLACE_MODE_MOTION ? "_motion" : "_adaptive");
    });

// A VIDEOINFOHEADER2 that says bottom field first is followed without a forced order.
TEST(FieldRatePictures, TheFieldOrderOfAVideoInfoHeader2) {
    auto type = std::make_shared<CMediaType>(VideoType2("YUY2", kWidth, kHeight, AMINTERLACE_IsInterlaced));
    Pipeline p(FieldSource("YUY2", 3, type), {});
    Configure(p.filter, DEINTERLACE_MODE_MOTION);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectPictures(MotionPictures("YUY2", kWidth, kHeight, SourceFrames(p.source, 0, 3), 1), p.sink->Samples(), 0,
                   "bottom field first from the type");
    EXPECT_EQ(p.sink->SampleCount(), 6u);
}

// Frames that are not interlaced (a progressive stream, a woven sample in a mixed one) have no
// second field to show: each is sent twice, so that the output rate stays constant.
TEST(FieldRatePictures, ProgressiveAndWovenFramesAreSentTwice) {
    struct Row {
        const char* what;
        DWORD flags;
        int woven;  // the frame that is woven, or -1 for all of them
    };
    const Row rows[] = {{"a progressive stream", 0, -1},
                        {"a woven sample", AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First |
                                               AMINTERLACE_DisplayModeBobOrWeave,
                         1}};
    for (const Row& row : rows) {
        for (LONG mode : {DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_MODE_MOTION}) {
            SCOPED_TRACE(std::string(row.what) + (mode == DEINTERLACE_MODE_MOTION ? ", motion" : ", adaptive"));
            for (const char* format : {"YUY2", "YV12"}) {
                auto type = std::make_shared<CMediaType>(VideoType2(format, kWidth, kHeight, row.flags));
                TestSourceConfig config = FieldSource(format, 3, type);
                const int woven = row.woven;
                config.sampleSettings = [woven](int index, TestSampleSettings& s) {
                    s.typeSpecificFlags = index == woven ? AM_VIDEO_FLAG_WEAVE | 0x4 : 0x4;
                };
                Pipeline p(config, {});
                Configure(p.filter, mode);
                ASSERT_EQ(p.Connect(), S_OK);
                EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
                const std::vector<RecordedSample> samples = p.sink->Samples();
                ASSERT_EQ(samples.size(), 6u) << format;
                const std::vector<const uint8_t*> frames = SourceFrames(p.source, 0, 3);
                const std::vector<std::vector<uint8_t>> interlaced =
                    mode == DEINTERLACE_MODE_MOTION ? MotionPictures(format, kWidth, kHeight, frames, 0)
                                                    : AdaptivePictures(format, kWidth, kHeight, frames, 0);
                for (int i = 0; i < 6; ++i) {
                    const bool progressive = woven < 0 || i / 2 == woven;
                    const std::vector<uint8_t> expected =
                        progressive ? ExpectedOutputFrame(format, kWidth, kHeight, QueryCpuLevel(), false, frames[i / 2])
                                    : interlaced[i];
                    EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), kWidth, kHeight,
                                           2 * kWidth),
                              "")
                        << format << " picture " << i;
                }
            }
        }
    }
}

// The blend keeps no field: it stays at the frame rate, and the status and the output type say so.
TEST(FieldRateModes, TheBlendStaysAtTheFrameRate) {
    Pipeline p(FieldSource("YUY2", 3), {});
    Configure(p.filter, DEINTERLACE_MODE_BLEND);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(ConnectedFrameTime(p.FilterOut()), 333333);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(p.sink->SampleCount(), 3u);
    EXPECT_EQ(RunOutputRate(p.filter), DEINTERLACE_OUTPUT_RATE_FRAME);
}

// The rate is read at the start: a filter connected at the frame rate and set to the field rate
// afterwards announces the halved frame time on its first sample.
TEST(FieldRateModes, ARateSetAfterConnectingTakesEffectAtTheStart) {
    Pipeline p(FieldSource("YUY2", 2), {});
    Configure(p.filter, DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_FIELD_ORDER_AUTO, DEINTERLACE_OUTPUT_RATE_FRAME);
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(ConnectedFrameTime(p.FilterOut()), 333333);
    ASSERT_EQ(p.filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 4u);
    ASSERT_TRUE(samples[0].hasMediaType);
    EXPECT_EQ(Info(samples[0].mediaType)->AvgTimePerFrame, 333333 / 2);
    EXPECT_FALSE(samples[1].hasMediaType);
    EXPECT_EQ(ConnectedFrameTime(p.FilterOut()), 333333 / 2);
}

// Set after connecting, with a downstream pin that refuses the halved frame time at the start:
// the stream goes on in the frame-rate type, and a sample with a start time only still gives
// its second picture half the input's frame time later, not the output type's whole one.
TEST(FieldRateModes, ASecondPictureIsHalfAnInputFrameLaterWhereDownstreamKeptTheFrameRate) {
    TestSourceConfig config = FieldSource("YUY2", 3);
    config.sampleSettings = [](int, TestSampleSettings& s) { s.stopValid = false; };
    TestSinkConfig sink;
    sink.accept = [](const CMediaType* type) -> HRESULT {
        const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->Format());
        return *type->FormatType() == FORMAT_VideoInfo && info != nullptr && info->AvgTimePerFrame == 333333 ? S_OK
                                                                                                              : S_FALSE;
    };
    Pipeline p(config, sink);
    Configure(p.filter, DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_FIELD_ORDER_AUTO, DEINTERLACE_OUTPUT_RATE_FRAME);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_EQ(p.filter->SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    EXPECT_EQ(ConnectedFrameTime(p.FilterOut()), 333333) << "the downstream pin kept the frame rate";
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(samples[i].hasMediaType) << i;
        EXPECT_EQ(samples[i].timeResult, VFW_S_NO_STOP_TIME) << i;
        EXPECT_EQ(samples[i].start, (i / 2) * 333333 + (i % 2) * (333333 / 2)) << "picture " << i;
    }
}

// A flush that begins and ends while the second picture of a pair is being made: that picture
// is not delivered. The motion mode makes frame 0's pair as frame 1 arrives, so the flush
// drops frame 1 too (held then), and its history starts again with frame 2, the last, whose
// pair goes out at the end of the stream.
TEST(FieldRateFlushing, AFlushWhileTheSecondPictureIsMadeDeliversNoSecond) {
    for (LONG mode : {DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_MODE_MOTION}) {
        SCOPED_TRACE(mode == DEINTERLACE_MODE_MOTION ? "motion" : "adaptive");
        TestSinkConfig sink;
        auto filterInput = std::make_shared<IPin*>(nullptr);
        sink.hookAtBuffer = 1;  // the second picture of frame 0
        sink.onWrite = [filterInput] {
            EXPECT_EQ((*filterInput)->BeginFlush(), S_OK);
            EXPECT_EQ((*filterInput)->EndFlush(), S_OK);
        };
        Pipeline p(FieldSource("YUY2", 3), sink);
        *filterInput = p.FilterIn();
        Configure(p.filter, mode);
        ASSERT_EQ(p.Connect(), S_OK);
        p.RunUntilSourceDone();
        const std::vector<RecordedSample> samples = p.sink->Samples();
        const std::vector<const uint8_t*> frames = SourceFrames(p.source, 0, 3);
        if (mode == DEINTERLACE_MODE_MOTION) {
            ASSERT_EQ(samples.size(), 3u) << "frame 0's second picture was cut short, frame 1 dropped";
            EXPECT_EQ(samples[0].start, 0);
            EXPECT_EQ(samples[1].start, 2 * 333333) << "the next sample is frame 2's first picture";
            const auto before = MotionPictures("YUY2", kWidth, kHeight, frames, 0);
            const auto after = MotionPictures("YUY2", kWidth, kHeight, {frames[2]}, 0);
            ExpectPictures({before[0]}, samples, 0, "before the flush");
            ExpectPictures(after, samples, 1, "after the flush, without frame 0 or 1");
        } else {
            ASSERT_EQ(samples.size(), 5u) << "frame 0's second picture was cut short";
            EXPECT_EQ(samples[0].start, 0);
            EXPECT_EQ(samples[1].start, 333333) << "the next sample is frame 1's first picture";
            const auto expected = AdaptivePictures("YUY2", kWidth, kHeight, frames, 0);
            ExpectPictures({expected[0]}, samples, 0, "before the flush");
            ExpectPictures({expected.begin() + 2, expected.end()}, samples, 1, "after the flush");
        }
    }
}

// The sink keeps its one buffer, so the second picture of each pair waits for it: a flush and
// then a Stop release that wait, and neither second picture is delivered. The motion mode
// makes a frame's pair as the next frame arrives: frame 0's as frame 1 comes, which the flush
// drops; the last frame's at the end of the stream.
TEST(FieldRateFlushing, AFlushAndAStopWhileTheSecondPictureWaitsForItsBuffer) {
    TestSinkConfig sink;
    sink.bufferCount = 1;
    sink.keepDelivered = true;
    Pipeline p(FieldSource("YUY2", 3), sink);
    Configure(p.filter, DEINTERLACE_MODE_MOTION);
    ASSERT_EQ(p.Connect(), S_OK);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink->WaitForSamples(1, 10000));
    Sleep(200);  // frame 0's second picture waits for the kept buffer
    ASSERT_EQ(p.FilterIn()->BeginFlush(), S_OK);
    ASSERT_EQ(p.FilterIn()->EndFlush(), S_OK);
    ASSERT_TRUE(p.sink->WaitForSamples(2, 10000));
    Sleep(200);  // frame 2's second picture waits
    IBaseFilter* filter = p.filter.Base();
    std::thread stopper([filter] { EXPECT_EQ(filter->Stop(), S_OK); });
    stopper.join();
    p.graph.Stop();
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[1].start, 2 * 333333) << "frame 2's first picture, not frame 0's second";
    EXPECT_EQ(p.sink->SamplesDuringFlush(), 0);
}

// A new size announced by a sample: both of its pictures have the new size, the first carries
// the new output type (with the halved frame time), the buffers are resized for both.
TEST(FieldRateFormatChange, BothPicturesOfTheFirstNewFrameHaveTheNewSize) {
    for (const char* format : {"YUY2", "YV12"}) {
        TestSourceConfig config = FieldSource(format, 4, std::make_shared<CMediaType>(VideoType(format, 32, 48)));
        auto larger = std::make_shared<CMediaType>(VideoType(format, kWidth, kHeight));
        const long smallBytes = static_cast<long>(InputFrameSize(format, 32, 48));
        config.sampleSettings = [=](int index, TestSampleSettings& s) {
            if (index < 2)
                s.actualLength = smallBytes;
            if (index == 2)
                s.mediaType = larger;
        };
        Pipeline p(config, {});
        Configure(p.filter, DEINTERLACE_MODE_ADAPTIVE);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 8u) << format;
        for (int i = 0; i < 8; ++i) {
            const long width = i < 4 ? 32 : kWidth;
            EXPECT_EQ(samples[i].actual, 2 * width * kHeight) << format << " " << i;
            EXPECT_EQ(samples[i].hasMediaType, i == 4) << format << " " << i;
        }
        ASSERT_TRUE(samples[4].hasMediaType);
        EXPECT_EQ(Info(samples[4].mediaType)->bmiHeader.biWidth, kWidth);
        EXPECT_EQ(Info(samples[4].mediaType)->AvgTimePerFrame, 333333 / 2);
        ExpectPictures(AdaptivePictures(format, kWidth, kHeight, SourceFrames(p.source, 2, 2), 0), samples, 4, format);
    }
}

// A seek through the platform's AVI Splitter while the first pair waits in the paused graph:
// nothing of the frames before it comes after it, the motion history starts at the new
// position, and every frame from there gives its two pictures.
TEST(FieldRatePeers, ASeekThroughTheAviSplitter) {
    constexpr int kFrames = 8, kSeekTo = 4;
    AviTestVideo video = RandomTestVideo("YUY2", kWidth, kHeight, kFrames, 99);
    for (int i = 0; i < kFrames; ++i)
        StillAndMoving(i, video.Frames[i].data(), video.Frames[i].size());
    SeekRun run;
    RunSeekThroughSplitter(video, kSeekTo, [](FilterHandle& filter) { Configure(filter, DEINTERLACE_MODE_MOTION); },
                           "fieldrate_seek", &run);
    if (HasFatalFailure())
        return;
    const std::vector<GrabbedSample>& samples = run.Samples;
    // The paused renderer held frame 0's first picture, so its second was never made; after the
    // seek the splitter starts a new segment, with a discontinuity, times counted from the new
    // position and a frame or so before it.
    const size_t first = run.SeekStart;
    EXPECT_LE(first, 1u) << "at most frame 0's first picture before the seek";
    const int startFrame = run.FirstFrame;
    ASSERT_EQ(samples.size() - first, size_t(2 * (kFrames - startFrame))) << "two pictures for each frame from the seek on";
    std::vector<const uint8_t*> frames;
    for (int i = startFrame; i < kFrames; ++i)
        frames.push_back(video.Frames[i].data());
    const REFERENCE_TIME frameTime = 333333;
    const auto expected = MotionPictures("YUY2", kWidth, kHeight, frames, 0);
    for (size_t i = 0; i < expected.size(); ++i) {
        const GrabbedSample& s = samples[first + i];
        EXPECT_EQ(CompareFrame(expected[i], s.Data.data(), s.Data.size(), kWidth, kHeight, 2 * kWidth), "")
            << "picture " << i << " after the seek";
        if (i % 2 == 1) {  // the pair splits the frame's times at their middle
            const GrabbedSample& before = samples[first + i - 1];
            EXPECT_EQ(s.Start, before.Stop) << i;
            EXPECT_EQ(before.Stop, before.Start + (s.Stop - before.Start) / 2) << i;
            EXPECT_NEAR(double(s.Stop - before.Start), double(frameTime), 1.0) << i;
        }
    }
}

}  // namespace

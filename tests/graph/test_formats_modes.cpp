// "NV12", "I420" and "IYUV" in the modes that keep a field, at the frame rate and at the field
// rate: for the same picture, exactly the frames that "YV12" gives, over streams long enough
// for the motion mode's history to show, and that history dropped at a flush as it is for
// "YV12". "YV12" itself is checked against the routines' rules by the mode's own tests; here
// the other layouts must reproduce it byte for byte.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "filter/frame_sizes.h"
#include "graph/expected_frames.h"
#include "graph/pipeline.h"
#include "support/frames.h"

#ifndef AM_VIDEO_FLAG_FIELD1FIRST
#define AM_VIDEO_FLAG_FIELD1FIRST 0x00000004L
#endif
#ifndef AM_VIDEO_FLAG_WEAVE
#define AM_VIDEO_FLAG_WEAVE 0x00000008L
#endif

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

constexpr int kFrames = 6;
const char* const kOtherLayouts[] = {"NV12", "I420", "IYUV"};

// A "YV12" stream of one random picture (luma, V and U planes) with a block that moves across
// every plane, two bytes of chroma and four of luma a frame, its content new in every frame:
// still parts that the history keeps woven and moving ones that it rebuilds.
struct Picture {
    int Width;
    long Height;  // negative: top-down frames
    std::vector<std::vector<uint8_t>> Frames;
};

Picture StillAndMoving(int width, long height) {
    const int lines = int(height < 0 ? -height : height);
    const size_t luma = size_t(width) * lines, chromaLine = size_t(width / 2), plane = luma >> 2;
    Picture picture{width, height, {}};
    const std::vector<uint8_t> still = MakeRandomFrame(InputFrameSize("YV12", width, lines), 4242);
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> frame = still;
        const std::vector<uint8_t> block = MakeRandomFrame(16 * 16, 77 + uint32_t(i));
        for (size_t y = 0; y < 16 && 8 + y < size_t(lines); ++y)
            for (size_t x = 0; x < 16 && 4 * size_t(i) + x < size_t(width); ++x)
                frame[(8 + y) * width + 4 * i + x] = block[y * 16 + x];
        for (size_t k = 0; k < 8 && 4 + k < size_t(lines / 2); ++k)
            for (size_t j = 0; j < 8 && 2 * size_t(i) + j < chromaLine; ++j) {
                const size_t at = (4 + k) * chromaLine + 2 * i + j;
                frame[luma + at] = block[k * 16 + j];               // V
                frame[luma + plane + at] = block[k * 16 + 8 + j];  // U
            }
        picture.Frames.push_back(std::move(frame));
    }
    return picture;
}

// The "YV12" frame in `format`'s layout: "I420"/"IYUV" with U before V, "NV12" with one plane
// of U, V pairs.
std::vector<uint8_t> InLayout(const std::string& format, const std::vector<uint8_t>& yv12, int width, int lines) {
    if (format == "YV12")
        return yv12;
    const size_t luma = size_t(width) * lines, plane = luma >> 2;
    std::vector<uint8_t> out(yv12);
    const uint8_t* v = &yv12[luma];
    const uint8_t* u = v + plane;
    for (size_t at = 0; at < plane; ++at) {
        if (format == "NV12") {
            out[luma + 2 * at] = u[at];
            out[luma + 2 * at + 1] = v[at];
        } else {
            out[luma + at] = u[at];
            out[luma + plane + at] = v[at];
        }
    }
    return out;
}

// How the stream says which field comes first.
struct Order {
    const char* Name;
    bool Info2;             // a VIDEOINFOHEADER2 with InterlaceFlags, else a VIDEOINFOHEADER
    DWORD InterlaceFlags;
    LONG Setting;
    bool SamplesCarryFlags;  // the frames alternate their first field; frame 3 is woven
};

const DWORD kPerSample = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave;

const Order kOrders[] = {
    {"top field first (a VIDEOINFOHEADER)", false, 0, DEINTERLACE_FIELD_ORDER_AUTO, false},
    {"bottom field first (a VIDEOINFOHEADER2)", true, AMINTERLACE_IsInterlaced, DEINTERLACE_FIELD_ORDER_AUTO, false},
    {"bottom field first forced over a VIDEOINFOHEADER", false, 0, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST, false},
    {"each sample's own first field, one woven", true, kPerSample, DEINTERLACE_FIELD_ORDER_AUTO, true},
};

struct Settings {
    LONG Mode;
    LONG Rate;
};

std::string Describe(const Settings& s) {
    const char* mode = s.Mode == DEINTERLACE_MODE_MOTION ? "motion" : s.Mode == DEINTERLACE_MODE_ADAPTIVE ? "adaptive" : "blend";
    return std::string(mode) + (s.Rate == DEINTERLACE_OUTPUT_RATE_FIELD ? " at the field rate" : " at the frame rate");
}

int PicturesPerFrame(const Settings& s) {
    return s.Rate == DEINTERLACE_OUTPUT_RATE_FIELD && s.Mode != DEINTERLACE_MODE_BLEND ? 2 : 1;
}

// What can break a stream: a sink that flushes the filter's input when it hands out buffer
// `FlushAtBuffer` (as the filter starts writing it), or the source's flush and new segment.
struct Breaks {
    int FlushAtBuffer = -1;
    int SourceFlushAfterFrame = -1;
    bool EveryDiscontinuity = false;  // every sample says the stream broke off before it
};

// Streams frames `from` to kFrames - 1 of the picture in `format` and returns what the sink got.
std::vector<RecordedSample> Stream(const std::string& format, const Picture& picture, const Order& order,
                                   const Settings& settings, const Breaks& breaks = {}, int from = 0) {
    const int lines = int(picture.Height < 0 ? -picture.Height : picture.Height);
    std::vector<std::vector<uint8_t>> laid;
    for (int i = from; i < kFrames; ++i)
        laid.push_back(InLayout(format, picture.Frames[i], picture.Width, lines));
    TestSourceConfig config;
    config.format = format;
    config.width = picture.Width;
    config.height = picture.Height;
    config.frameCount = kFrames - from;
    config.rawType = std::make_shared<CMediaType>(
        order.Info2 ? VideoType2(format, picture.Width, picture.Height, order.InterlaceFlags)
                    : VideoType(format, picture.Width, picture.Height));
    config.fillFrame = [laid](int i, uint8_t* frame, size_t bytes) {
        std::memcpy(frame, laid[i].data(), std::min(bytes, laid[i].size()));
    };
    const bool carry = order.SamplesCarryFlags, broken = breaks.EveryDiscontinuity;
    config.sampleSettings = [carry, broken, from](int i, TestSampleSettings& s) {
        const int frame = from + i;
        if (carry)
            s.typeSpecificFlags = (frame % 3 == 1 ? 0 : AM_VIDEO_FLAG_FIELD1FIRST) | (frame == 3 ? AM_VIDEO_FLAG_WEAVE : 0);
        if (broken)
            s.discontinuity = true;
    };
    config.flushAfterFrame = breaks.SourceFlushAfterFrame;
    TestSinkConfig sink;
    auto filterInput = std::make_shared<IPin*>(nullptr);
    if (breaks.FlushAtBuffer >= 0) {
        sink.hookAtBuffer = breaks.FlushAtBuffer;
        sink.onWrite = [filterInput] {
            EXPECT_EQ((*filterInput)->BeginFlush(), S_OK);
            EXPECT_EQ((*filterInput)->EndFlush(), S_OK);
        };
    }
    Pipeline p(config, sink);
    *filterInput = p.FilterIn();
    EXPECT_EQ(p.filter->SetDeinterlaceMode(settings.Mode), S_OK);
    EXPECT_EQ(p.filter->SetFieldOrder(order.Setting), S_OK);
    EXPECT_EQ(p.filter->SetOutputRate(settings.Rate), S_OK);
    EXPECT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Format(*p.filter), format == "IYUV" ? "I420" : format);
    p.RunUntilSourceDone();
    return p.sink->Samples();
}

void ExpectSameFrames(const std::vector<RecordedSample>& expected, const std::vector<RecordedSample>& actual,
                      const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].actual, expected[i].actual) << what << ", sample " << i;
        EXPECT_TRUE(actual[i].bytes == expected[i].bytes) << what << ", sample " << i << " differs from YV12's";
    }
}

class OtherLayouts : public ::testing::TestWithParam<std::pair<int, long>> {};

// Every mode and rate, every way of telling the field order: the three layouts give the
// frames of "YV12", and in the motion mode those frames are made with the history (the same
// stream with a break before every sample gives other frames).
TEST_P(OtherLayouts, GiveTheFramesOfYV12InEveryModeAndRate) {
    const Picture picture = StillAndMoving(GetParam().first, GetParam().second);
    const Settings runs[] = {
        {DEINTERLACE_MODE_BLEND, DEINTERLACE_OUTPUT_RATE_FRAME},
        {DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_OUTPUT_RATE_FRAME},
        {DEINTERLACE_MODE_ADAPTIVE, DEINTERLACE_OUTPUT_RATE_FIELD},
        {DEINTERLACE_MODE_MOTION, DEINTERLACE_OUTPUT_RATE_FRAME},
        {DEINTERLACE_MODE_MOTION, DEINTERLACE_OUTPUT_RATE_FIELD},
    };
    for (const Settings& settings : runs) {
        for (const Order& order : kOrders) {
            if (settings.Mode == DEINTERLACE_MODE_BLEND && order.Setting != DEINTERLACE_FIELD_ORDER_AUTO)
                continue;  // the blend keeps no field
            const std::string what = Describe(settings) + ", " + order.Name;
            SCOPED_TRACE(what);
            const std::vector<RecordedSample> yv12 = Stream("YV12", picture, order, settings);
            const size_t perFrame = size_t(PicturesPerFrame(settings));
            ASSERT_EQ(yv12.size(), kFrames * perFrame);
            if (settings.Mode == DEINTERLACE_MODE_MOTION) {
                Breaks everySample;
                everySample.EveryDiscontinuity = true;
                const std::vector<RecordedSample> alone = Stream("YV12", picture, order, settings, everySample);
                ASSERT_EQ(alone.size(), yv12.size());
                for (size_t i = perFrame; i < yv12.size(); ++i)
                    if (!order.SamplesCarryFlags || i / perFrame != 3) {  // a woven frame is only copied
                        ASSERT_NE(alone[i].bytes, yv12[i].bytes) << "sample " << i << " must show its history";
                    }
            }
            for (const char* format : kOtherLayouts)
                ExpectSameFrames(yv12, Stream(format, picture, order, settings), format);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OtherLayouts, ::testing::Values(std::make_pair(88, 36L), std::make_pair(46, -30L)),
                         [](const ::testing::TestParamInfo<std::pair<int, long>>& info) {
                             const long h = info.param.second;
                             return std::to_string(info.param.first) + "x" + (h < 0 ? "minus" : "") +
                                    std::to_string(h < 0 ? -h : h);
                         });

// A flush ends the motion mode's history for every layout: the frames after it are what a
// fresh filter makes of them, whether the flush comes between two frames with a new segment
// or alone while a frame (or one picture of its pair) is being made, in which case that
// frame's pictures from there on are not delivered. Frame 2 is held until frame 3 arrives:
// a flush between them drops it, and a flush while it is made (as frame 3 arrives) drops
// frame 3, held then, too.
TEST(OtherLayoutsFlush, TheFramesAfterAFlushAreThoseOfAFreshFilter) {
    const Picture picture = StillAndMoving(88, 36);
    const Order& order = kOrders[0];
    struct Case {
        const char* Name;
        LONG Rate;
        Breaks Break;
        int DeliveredOfFrame2;  // pictures of frame 2 that go downstream
        int FreshFrom;          // the first frame made afresh
    };
    const auto flushAt = [](int buffer) {
        Breaks b;
        b.FlushAtBuffer = buffer;
        return b;
    };
    const auto sourceFlush = [] {
        Breaks b;
        b.SourceFlushAfterFrame = 2;
        return b;
    };
    const Case cases[] = {
        {"a flush and a new segment after frame 2", DEINTERLACE_OUTPUT_RATE_FRAME, sourceFlush(), 0, 3},
        {"a flush and a new segment after frame 2", DEINTERLACE_OUTPUT_RATE_FIELD, sourceFlush(), 0, 3},
        {"a flush while frame 2 is made", DEINTERLACE_OUTPUT_RATE_FRAME, flushAt(2), 0, 4},
        {"a flush while frame 2's first picture is made", DEINTERLACE_OUTPUT_RATE_FIELD, flushAt(4), 0, 4},
        {"a flush while frame 2's second picture is made", DEINTERLACE_OUTPUT_RATE_FIELD, flushAt(5), 1, 4},
    };
    for (const Case& c : cases) {
        const Settings settings = {DEINTERLACE_MODE_MOTION, c.Rate};
        SCOPED_TRACE(std::string(c.Name) + ", " + Describe(settings));
        const size_t perFrame = size_t(PicturesPerFrame(settings));
        const std::vector<RecordedSample> whole = Stream("YV12", picture, order, settings);
        const std::vector<RecordedSample> fresh = Stream("YV12", picture, order, settings, {}, c.FreshFrom);
        ASSERT_EQ(whole.size(), kFrames * perFrame);
        ASSERT_EQ(fresh.size(), size_t(kFrames - c.FreshFrom) * perFrame);
        ASSERT_NE(fresh[0].bytes, whole[size_t(c.FreshFrom) * perFrame].bytes)
            << "the first frame made afresh must show whether it had a history";
        std::vector<RecordedSample> expected(whole.begin(), whole.begin() + long(2 * perFrame) + c.DeliveredOfFrame2);
        expected.insert(expected.end(), fresh.begin(), fresh.end());
        for (const char* format : {"YV12", "NV12", "I420", "IYUV"})
            ExpectSameFrames(expected, Stream(format, picture, order, settings, c.Break), format);
    }
}

}  // namespace

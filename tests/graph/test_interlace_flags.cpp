// Input described by a VIDEOINFOHEADER2: which frames are deinterlaced follows its interlace
// flags (a progressive stream is left alone, a stream whose samples say it themselves is
// deinterlaced sample by sample), in real graphs through our own source filter.
#include "cpu/cpu.h"
#include "graph/expected_frames.h"
#include "graph/pipeline.h"

#ifndef AM_VIDEO_FLAG_WEAVE
#define AM_VIDEO_FLAG_WEAVE 0x00000008L
#endif

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

TestSourceConfig SourceOf(const CMediaType& type, const char* format, int frames) {
    TestSourceConfig config;
    config.format = format;
    config.width = 96;
    config.height = 48;
    config.frameCount = frames;
    config.seed = 77;
    config.rawType = std::make_shared<CMediaType>(type);
    return config;
}

// Frame i came out deinterlaced or not, as `deinterlaced(i)` says.
template <typename Deinterlaced>
void ExpectFrames(Pipeline& p, const char* format, Deinterlaced deinterlaced) {
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), size_t(p.source->Config().frameCount));
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool d = deinterlaced(int(i));
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(format, 96, 48, QueryCpuLevel(), d, p.source->Frame(int(i)).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 96, 48, 192), "")
            << format << " frame " << i << (d ? " deinterlaced" : " left progressive");
    }
}

struct FlagCase {
    const char* Name;
    DWORD Flags;
    bool Deinterlaced;  // for samples without AM_VIDEO_FLAG_WEAVE
};

class InterlaceFlags : public ::testing::TestWithParam<const char*> {};

TEST_P(InterlaceFlags, EachCombinationDeinterlacesWhatIsInterlaced) {
    const FlagCase cases[] = {
        {"progressive", 0, false},
        {"progressive, field 1 first", AMINTERLACE_Field1First, false},
        {"interlaced, bob only", AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOnly, true},
        {"interlaced, weave only", AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeWeaveOnly, true},
        {"interlaced, field 1 first", AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First, true},
        {"interlaced, each sample says", AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave, true},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Pipeline p(SourceOf(VideoType2(GetParam(), 96, 48, c.Flags), GetParam(), 3), {});
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        ExpectFrames(p, GetParam(), [&](int) { return c.Deinterlaced; });
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(p.FilterOut()->ConnectionMediaType(&connected), S_OK);
        EXPECT_TRUE(connected.formattype == FORMAT_VideoInfo) << "the output stays one VIDEOINFOHEADER type";
        EXPECT_EQ(Info(connected)->bmiHeader.biWidth, 96);
        EXPECT_EQ(Info(connected)->AvgTimePerFrame, 333333);
        FreeMediaType(connected);
    }
}

// A mixed stream (film material): woven samples are progressive frames, the others interlaced.
TEST_P(InterlaceFlags, AMixedStreamDeinterlacesOnlyTheSamplesThatAreNotWoven) {
    const DWORD flags = AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave;
    TestSourceConfig config = SourceOf(VideoType2(GetParam(), 96, 48, flags), GetParam(), 6);
    config.sampleSettings = [](int index, TestSampleSettings& settings) {
        settings.typeSpecificFlags = index % 2 == 0 ? AM_VIDEO_FLAG_WEAVE : 0;
    };
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    ExpectFrames(p, GetParam(), [](int i) { return i % 2 != 0; });
}

// The weave flag means nothing where the type does not say that samples carry it, and a
// VIDEOINFOHEADER type is deinterlaced as always.
TEST_P(InterlaceFlags, TheWeaveFlagCountsOnlyWhereTheTypeSaysSo) {
    for (const CMediaType& type : {VideoType2(GetParam(), 96, 48, AMINTERLACE_IsInterlaced), VideoType(GetParam(), 96, 48)}) {
        TestSourceConfig config = SourceOf(type, GetParam(), 2);
        config.sampleSettings = [](int, TestSampleSettings& settings) { settings.typeSpecificFlags = AM_VIDEO_FLAG_WEAVE; };
        Pipeline p(config, {});
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        ExpectFrames(p, GetParam(), [](int) { return true; });
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, InterlaceFlags, ::testing::Values("YUY2", "YV12", "Y41P"));

// The refusals of a VIDEOINFOHEADER apply to a VIDEOINFOHEADER2: a short block, impossible
// sizes; nothing is recorded.
TEST(VideoInfo2, ShortBlocksAndImpossibleSizesAreRefused) {
    FilterHandle filter;
    ASSERT_EQ(AcceptInputType(*filter, Addr(VideoType("YUY2", 352, 288))), S_OK);
    CMediaType shortBlock = VideoType2("YUY2", 720, 480, AMINTERLACE_IsInterlaced);
    shortBlock.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER2) - 1);
    CMediaType noBlock = VideoType2("YV12", 720, 480, 0);
    noBlock.ResetFormatBuffer();
    const CMediaType refused[] = {shortBlock, noBlock, VideoType2("YUY2", 0, 480, 0), VideoType2("YV12", 720, 0, 0),
                                  VideoType2("YUY2", 46341, 46341, 0), VideoType2("YV12", -720, 480, 0)};
    for (const CMediaType& type : refused) {
        EXPECT_EQ(AcceptInputType(*filter, &type), E_INVALIDARG);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*filter), 352);
    }
    CMediaType accepted = VideoType2("Y41P", 720, 480, AMINTERLACE_IsInterlaced);
    EXPECT_EQ(AcceptInputType(*filter, &accepted), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Format(*filter), "Y41P");
    EXPECT_EQ(DeinterlaceFilterProbe::Width(*filter), 720);
}

// The adaptive mode in a real graph, every format: the kept field's lines as they are, the
// other field's bytes by the adaptive rule; a VIDEOINFOHEADER2 that says the bottom field
// comes first keeps the bottom field.
class AdaptiveMode : public ::testing::TestWithParam<const char*> {};

TEST_P(AdaptiveMode, FramesFollowTheRuleWithTheFieldThatComesFirst) {
    struct Case {
        const char* Name;
        CMediaType Type;
        int KeptField;
    };
    const Case cases[] = {
        {"VIDEOINFOHEADER", VideoType(GetParam(), 96, 48), 0},
        {"top field first", VideoType2(GetParam(), 96, 48, AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First), 0},
        {"bottom field first", VideoType2(GetParam(), 96, 48, AMINTERLACE_IsInterlaced), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Pipeline p(SourceOf(c.Type, GetParam(), 3), {});
        ASSERT_EQ(p.filter->SetDeinterlaceMode(DEINTERLACE_MODE_ADAPTIVE), S_OK);
        ASSERT_EQ(p.Connect(), S_OK);
        EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
        const std::vector<RecordedSample> samples = p.sink->Samples();
        ASSERT_EQ(samples.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> expected =
                ExpectedAdaptiveFrame(GetParam(), 96, 48, c.KeptField, p.source->Frame(i).data());
            EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), 96, 48, 192), "")
                << GetParam() << " frame " << i;
        }
        DeinterlaceStatus status = {};
        status.cbSize = sizeof status;
        ASSERT_EQ(p.filter->GetDeinterlaceStatus(&status), S_OK);
        EXPECT_EQ(status.RunMode, DEINTERLACE_MODE_ADAPTIVE);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AdaptiveMode, ::testing::Values("YUY2", "UYVY", "YV12", "YVU9", "Y41P"));

}  // namespace

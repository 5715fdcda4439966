// The planar formats in real graphs: "NV12", "I420" and "IYUV" negotiated like "YV12" and giving
// the "YV12" frames of the same picture, and every planar format on the one-pass road of the
// blend mode, through our test source and, where it delivers the format, the platform's AVI
// Splitter.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "filter/frame_sizes.h"
#include "graph/expected_frames.h"
#include "graph/graph_fixture.h"
#include "graph/pipeline.h"
#include "graph/sample_grabber.h"
#include "support/avi_test_writer.h"
#include "support/frames.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The same random 4:2:0 picture in "YV12" layout and in `format` ("I420", "IYUV", "NV12").
std::vector<uint8_t> InLayout(const std::string& format, const std::vector<uint8_t>& yv12, int w, int h) {
    const size_t luma = size_t(w) * h, plane = luma >> 2, stride = size_t(w / 2);
    std::vector<uint8_t> out(yv12);
    const uint8_t* v = &yv12[luma];
    const uint8_t* u = v + plane;
    for (size_t k = 0; k < size_t(h / 2); ++k)
        for (size_t j = 0; j < stride; ++j) {
            const size_t at = k * stride + j;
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

struct Case {
    const char* Format;
    long Width, Height;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.Format) + "_" + std::to_string(info.param.Width) + "x" +
           (info.param.Height < 0 ? "minus" : "") + std::to_string(std::labs(info.param.Height));
}

// Streams three frames of `format`, each the "YV12" frame `frames[i]` in that layout, and
// returns the output frames (H lines of 2W bytes at the pitch 2W).
std::vector<RecordedSample> Stream(const std::string& format, long w, long h, const std::vector<uint8_t>* frames,
                                   LONG mode, bool* onePass) {
    TestSourceConfig config;
    config.format = format;
    config.width = w;
    config.height = h;
    config.frameCount = 3;
    const long lines = h < 0 ? -h : h;
    const std::vector<uint8_t> laid[3] = {
        format == "YV12" ? frames[0] : InLayout(format, frames[0], int(w), int(lines)),
        format == "YV12" ? frames[1] : InLayout(format, frames[1], int(w), int(lines)),
        format == "YV12" ? frames[2] : InLayout(format, frames[2], int(w), int(lines)),
    };
    config.fillFrame = [laid](int i, uint8_t* frame, size_t bytes) {
        std::memcpy(frame, laid[i % 3].data(), std::min(bytes, laid[i % 3].size()));
    };
    Pipeline p(config, {});
    EXPECT_EQ(p.filter->SetDeinterlaceMode(mode), S_OK);
    EXPECT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(DeinterlaceFilterProbe::Format(*p.filter), format == "IYUV" ? "I420" : format);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    *onePass = DeinterlaceFilterProbe::OnePassRoutine(*p.filter) != nullptr;
    return p.sink->Samples();
}

// Every mode: "I420", "IYUV" and "NV12" come out as the "YV12" frames of the same picture, and
// all of them as the formulas of this processor's level say.
class SamePicture : public ::testing::TestWithParam<Case> {};

TEST_P(SamePicture, GivesTheFramesOfYV12InEveryMode) {
    const Case c = GetParam();
    const int w = int(c.Width), h = int(c.Height < 0 ? -c.Height : c.Height);
    std::vector<uint8_t> frames[3];
    for (int i = 0; i < 3; ++i)
        frames[i] = MakeRandomFrame(InputFrameSize("YV12", w, h), uint32_t(w * 31 + h + i));
    const int level = QueryCpuLevel();
    for (const LONG mode : {DEINTERLACE_MODE_BLEND, DEINTERLACE_MODE_ADAPTIVE}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        bool yv12OnePass = false, onePass = false;
        const std::vector<RecordedSample> yv12 = Stream("YV12", c.Width, c.Height, frames, mode, &yv12OnePass);
        const std::vector<RecordedSample> other = Stream(c.Format, c.Width, c.Height, frames, mode, &onePass);
        ASSERT_EQ(yv12.size(), 3u);
        ASSERT_EQ(other.size(), 3u);
        EXPECT_EQ(onePass, yv12OnePass);
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> expected = mode == DEINTERLACE_MODE_BLEND
                                                      ? ExpectedOutputFrame("YV12", w, h, level, true, frames[i].data())
                                                      : ExpectedAdaptiveFrame("YV12", w, h, 0, frames[i].data());
            EXPECT_EQ(CompareFrame(expected, yv12[i].bytes.data(), yv12[i].bytes.size(), w, h, 2 * w), "")
                << "YV12 frame " << i;
            EXPECT_EQ(other[i].bytes, yv12[i].bytes) << c.Format << " frame " << i << " differs from YV12's";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SamePicture,
                         ::testing::Values(Case{"NV12", 720, 480}, Case{"I420", 720, 480}, Case{"IYUV", 720, 480},
                                           Case{"NV12", 714, 98}, Case{"I420", 46, -30}, Case{"NV12", 2, 2},
                                           Case{"IYUV", 46, 2}),
                         CaseName);

// Every planar format in the blend mode runs the one-pass form where the level has one, and
// its frames are those of the two-pass road (the formulas); tails of every step width, odd
// heights and top-down frames. The formulas here cover neither odd widths nor "Y41P" frames
// of partial blocks or odd heights: the core tests compare those with the two-pass road.
class OnePassInAGraph : public ::testing::TestWithParam<Case> {};

TEST_P(OnePassInAGraph, FramesEqualTheFormulas) {
    const Case c = GetParam();
    TestSourceConfig config;
    config.format = c.Format;
    config.width = c.Width;
    config.height = c.Height;
    config.frameCount = 3;
    config.seed = uint32_t(c.Width * 7 + c.Height);
    Pipeline p(config, {});
    ASSERT_EQ(p.Connect(), S_OK);
    EXPECT_EQ(p.RunToEnd(), EC_COMPLETE);
    const int level = QueryCpuLevel();
    const char* format = std::strcmp(c.Format, "IYUV") == 0 ? "I420" : c.Format;
    EXPECT_EQ(DeinterlaceFilterProbe::OnePassRoutine(*p.filter),
              OnePassRoutineForLevel(level, format, QueryVectorBytes()));
    const long h = c.Height < 0 ? -c.Height : c.Height;
    const std::vector<RecordedSample> samples = p.sink->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(c.Format, int(c.Width), int(h), level, true, p.source->Frame(i).data());
        EXPECT_EQ(CompareFrame(expected, samples[i].bytes.data(), samples[i].bytes.size(), int(c.Width), int(h),
                               2 * c.Width),
                  "")
            << "frame " << i << " at level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OnePassInAGraph,
                         ::testing::Values(Case{"YV12", 720, 480}, Case{"NV12", 1920, 1080}, Case{"I420", 720, 480},
                                           Case{"YVU9", 720, 480}, Case{"Y41P", 720, 480}, Case{"YV12", 734, 30},
                                           Case{"NV12", 720, -482}, Case{"YVU9", 724, 44}, Case{"Y41P", 712, 10},
                                           Case{"Y41P", 16, 2}, Case{"YVU9", 12, 4}, Case{"IYUV", 46, 2}),
                         CaseName);

// The refusals of "YV12" hold for the other 4:2:0 subtypes on both format blocks, and with
// deinterlacing off none of them is accepted.
TEST(FourTwoZeroNegotiation, RefusalsOfYV12) {
    for (const char* format : {"NV12", "I420", "IYUV"}) {
        SCOPED_TRACE(format);
        FilterHandle filter;
        EXPECT_EQ(AcceptInputType(*filter, Addr(VideoType(format, 720, 480))), S_OK);
        EXPECT_EQ(AcceptInputType(*filter, Addr(VideoType2(format, 714, -97, AMINTERLACE_IsInterlaced))), S_OK);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*filter), 714);
        CMediaType shortBlock = VideoType2(format, 720, 480, 0);
        shortBlock.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER2) - 1);
        const CMediaType refused[] = {shortBlock,
                                      VideoType(format, 0, 480),
                                      VideoType2(format, 720, 0, 0),
                                      VideoType(format, -720, 480),
                                      VideoType2(format, 720, LONG(0x80000000), 0),
                                      VideoType(format, 46341, 46341)};
        for (const CMediaType& type : refused)
            EXPECT_EQ(filter->CheckInputType(&type), E_INVALIDARG);
        EXPECT_EQ(DeinterlaceFilterProbe::Width(*filter), 714) << "a refusal recorded nothing";
        ASSERT_EQ(filter->SetDeinterlaceEnabled(0), S_OK);
        EXPECT_EQ(filter->CheckInputType(Addr(VideoType(format, 720, 480))), E_INVALIDARG);
    }
}

// File Source -> AVI Splitter -> filter -> Sample Grabber -> Null Renderer, for the planar
// formats that the platform's splitter delivers; one it does not is said, not passed.
TEST(FourTwoZeroPlatformPeers, SplitterDeliversAndTheFramesAreYV12s) {
    const int w = 720, h = 480;
    const int level = QueryCpuLevel();
    for (const char* format : {"NV12", "I420", "IYUV", "YV12", "YVU9", "Y41P"}) {
        SCOPED_TRACE(format);
        const AviTestVideo video = RandomTestVideo(format, w, h, 3, 4242);
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        const std::string path = std::string(folder) + "morvath_formats_" + std::to_string(GetCurrentProcessId()) +
                                 "_" + format + ".avi";
        ASSERT_TRUE(WriteAviTestFile(path, video));
        const std::wstring widePath(path.begin(), path.end());
        GrabberCallback callback;
        HRESULT built;
        {
            ComPtr<IGraphBuilder> graph = NewGraph();
            ASSERT_TRUE(graph);
            FilterHandle filter;
            built = BuildPeerChain(graph.Get(), filter.Base(), widePath, &callback);
            if (SUCCEEDED(built)) {
                EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE);
            }
            graph->RemoveFilter(filter.Base());
        }
        DeleteFileA(path.c_str());
        if (FAILED(built)) {
            std::printf("skipped %s: the platform's AVI Splitter does not deliver it (0x%08lx)\n", format,
                        static_cast<unsigned long>(built));
            continue;
        }
        const std::vector<GrabbedSample> samples = callback.Take();
        ASSERT_EQ(samples.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(CompareFrame(ExpectedOutputFrame(format, w, h, level, true, video.Frames[i].data()),
                                   samples[i].Data.data(), samples[i].Data.size(), w, h, 2 * w),
                      "")
                << "frame " << i;
    }
}

}  // namespace

// The platform's own filters around ours: File Source (Async) -> AVI Splitter -> filter ->
// Sample Grabber -> Null Renderer, for uncompressed AVI files written by the test, each
// output frame compared with what the byte formulas give for this processor's level.

#include <mutex>
#include <random>

#include "cpu/cpu.h"
#include "filter/filter_fixture.h"
#include "graph/expected_frames.h"
#include "graph/graph_fixture.h"
#include "graph/sample_grabber.h"
#include "support/avi_test_writer.h"


namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

struct PeerCase {
    const char* Format;
    int Width, Height;
};

std::string TempAviPath(const PeerCase& c) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "morvath_peer_" + std::to_string(GetCurrentProcessId()) + "_" + c.Format + "_" + std::to_string(c.Width) + "x" +
           std::to_string(c.Height) + ".avi";
}

class PlatformPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PlatformPeers, SplitterToSampleGrabberFrameByFrame) {
    const PeerCase c = GetParam();
    constexpr int kFrames = 4;
    const AviTestVideo video = RandomTestVideo(c.Format, c.Width, c.Height, kFrames, c.Width * 31 + c.Height);
    const std::string path = TempAviPath(c);
    ASSERT_TRUE(WriteAviTestFile(path, video)) << path;
    const std::wstring widePath(path.begin(), path.end());

    GrabberCallback callback;
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        FilterHandle filter;
        ASSERT_TRUE(graph);
        ASSERT_EQ(BuildPeerChain(graph.Get(), filter.Base(), widePath, &callback), S_OK);
        EXPECT_EQ(DeinterlaceFilterProbe::Format(*filter), c.Format);

        EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE);
        EXPECT_FALSE(DeinterlaceFilterProbe::HoldsWorkFrame(*filter)) << "stopped: the work frame is given back";
        graph->RemoveFilter(filter.Base());
    }
    DeleteFileA(path.c_str());

    const std::vector<GrabbedSample> samples = callback.Take();
    ASSERT_EQ(samples.size(), size_t{kFrames}) << "one output per input";
    const int level = QueryCpuLevel();
    for (int i = 0; i < kFrames; ++i) {
        const GrabbedSample& s = samples[i];
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(c.Format, c.Width, c.Height, level, true, video.Frames[i].data());
        EXPECT_EQ(CompareFrame(expected, s.Data.data(), s.Data.size(), c.Width, c.Height, 2 * c.Width), "")
            << "frame " << i << " at level " << level;
        EXPECT_EQ(s.TimeResult, S_OK);
        // Key frames from the splitter, the first one after a discontinuity: carried over. The
        // data length stays as the platform's allocator set it, the whole frame.
        EXPECT_TRUE(s.SyncPoint) << "frame " << i;
        EXPECT_EQ(s.Discontinuity, i == 0) << "frame " << i;
        EXPECT_EQ(s.ActualLength, 2 * c.Width * c.Height) << "frame " << i;
        // The splitter stamps frame i at i / 30 s and gives it a duration of 333333.
        EXPECT_EQ(s.Start, i * 10000000LL / 30) << "frame " << i;
        EXPECT_EQ(s.Stop, s.Start + 333333) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlatformPeers,
                         ::testing::Values(PeerCase{"YUY2", 720, 480}, PeerCase{"UYVY", 720, 480},
                                           PeerCase{"YV12", 720, 480}, PeerCase{"YUY2", 718, 241},
                                           PeerCase{"UYVY", 724, 7}, PeerCase{"YV12", 712, 96}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                             return std::string(info.param.Format) + "_" + std::to_string(info.param.Width) + "x" +
                                    std::to_string(info.param.Height);
                         });

}  // namespace

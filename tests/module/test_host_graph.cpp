// A host of this build's architecture (i686 or x86-64) as players build their graphs: the
// filter co-created by class identifier from the registered module, between the platform's
// File Source (Async) -> AVI Splitter and Sample Grabber -> Null Renderer, each frame checked
// against the byte formulas of this processor's level. (COM is initialised for the whole
// program by test_module.cpp's environment.)
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "graph/expected_frames.h"
#include "graph/graph_fixture.h"
#include "graph/sample_grabber.h"
#include "morvath.h"
#include "support/avi_test_writer.h"


namespace {

// The file that the process loaded Morvath.ax from: the registry view of this architecture
// must name this architecture's module.
std::wstring LoadedModulePath() {
    HMODULE module = GetModuleHandleW(L"Morvath.ax");
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0)
        return L"";
    return path;
}

struct HostCase {
    const char* Format;
    int Width, Height;
};

class HostGraph : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostGraph, CoCreatedFilterBetweenThePlatformsFilters) {
    const HostCase c = GetParam();
    constexpr int kFrames = 3;
    const AviTestVideo video = RandomTestVideo(c.Format, c.Width, c.Height, kFrames, c.Width * 7 + c.Height);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "morvath_host_" + std::to_string(sizeof(void*) * 8) + "_" +
                             std::to_string(GetCurrentProcessId()) + "_" + c.Format + ".avi";
    ASSERT_TRUE(WriteAviTestFile(path, video)) << path;
    const std::wstring widePath(path.begin(), path.end());

    GrabberCallback keeper;
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IBaseFilter> filter = NewFilter(CLSID_DeinterlaceFilter);
        ASSERT_TRUE(graph);
        ASSERT_TRUE(filter) << "is this architecture's Morvath.ax registered?";
        const std::wstring loaded = LoadedModulePath();
        EXPECT_EQ(lstrcmpiW(loaded.c_str(), MORVATH_AX_PATH), 0)
            << "a " << sizeof(void*) * 8 << "-bit host loaded the filter from "
            << std::string(loaded.begin(), loaded.end());
        ASSERT_EQ(BuildPeerChain(graph.Get(), filter.Get(), widePath, &keeper), S_OK);
        EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE);
    }
    DeleteFileA(path.c_str());

    const std::vector<GrabbedSample> samples = keeper.Take();
    ASSERT_EQ(samples.size(), size_t{kFrames}) << "one output per input";
    const int level = QueryCpuLevel();
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<uint8_t> expected =
            ExpectedOutputFrame(c.Format, c.Width, c.Height, level, true, video.Frames[i].data());
        EXPECT_EQ(CompareFrame(expected, samples[i].Data.data(), samples[i].Data.size(), c.Width, c.Height,
                               2 * c.Width),
                  "")
            << c.Format << " frame " << i << " at level " << level;
        EXPECT_EQ(samples[i].Start, i * 10000000LL / 30) << "frame " << i;
    }
}

// The formats the platform's splitter delivers; widths off the 16-pixel unit reach the tails.
INSTANTIATE_TEST_SUITE_P(Formats, HostGraph,
                         ::testing::Values(HostCase{"YUY2", 720, 480}, HostCase{"UYVY", 92, 37},
                                           HostCase{"YV12", 200, 64}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.Format) + "_" + std::to_string(info.param.Width) + "x" +
                                    std::to_string(info.param.Height);
                         });

}  // namespace

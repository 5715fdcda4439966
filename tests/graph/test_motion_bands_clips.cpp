// ffmpeg-made clips through the platform's File Source and AVI Splitter, in the motion mode:
// pictures made in bands on three threads equal those made in one call on one thread, at both
// rates, for interlaced video (the motion rule), telecined film and progressive frames (clean
// weaves, which replace the bands' picture) and the planar road.
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "graph/graph_fixture.h"
#include "graph/sample_grabber.h"

namespace {

const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

std::wstring ClipPath(const char* name) {
    const std::string path = std::string("Z:") + MORVATH_FIELD_MATCH_CLIPS + "/" + name;
    std::wstring wide(path.begin(), path.end());
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    return wide;
}

struct ClipPictures {
    std::vector<std::vector<uint8_t>> outputs;
    LONG woven = 0;
    LONG split = 0;
    LONG lastBands = 0;
};

ClipPictures RunClip(const char* name, const char* threads, LONG rate) {
    SetEnvironmentVariableA("MORVATH_THREADS", threads);
    ClipPictures run;
    GrabberCallback callback;
    FilterHandle filter;
    // The clips' 320 x 240 pictures split on any machine (the filter's own threshold is higher
    // where workers cannot watch for jobs).
    DeinterlaceFilterProbe::SetLeastSplitBytes(*filter, 64 * 1024);
    EXPECT_EQ(filter->SetDeinterlaceMode(DEINTERLACE_MODE_MOTION), S_OK);
    EXPECT_EQ(filter->SetOutputRate(rate), S_OK);
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        EXPECT_EQ(BuildPeerChain(graph.Get(), filter.Base(), ClipPath(name), &callback), S_OK) << name;
        EXPECT_EQ(RunToCompletion(graph.Get()), EC_COMPLETE) << name;
        graph->RemoveFilter(filter.Base());
    }
    SetEnvironmentVariableA("MORVATH_THREADS", nullptr);
    DeinterlaceStatus status = {};
    status.cbSize = sizeof status;
    EXPECT_EQ(filter->GetDeinterlaceStatus(&status), S_OK);
    run.woven = status.WovenPictures;
    run.split = DeinterlaceFilterProbe::SplitPictures(*filter);
    run.lastBands = DeinterlaceFilterProbe::LastBands(*filter);
    for (const GrabbedSample& s : callback.Take())
        run.outputs.push_back(s.Data);
    return run;
}

TEST(MotionBandsClips, ThreeThreadsGiveTheOneThreadBytes) {
    struct Clip {
        const char* name;
        bool woven;  // the field matcher weaves its pictures
    };
    for (const Clip clip : {Clip{"bff.avi", false}, Clip{"film.avi", true}, Clip{"progressive.avi", true},
                            Clip{"film_i420.avi", true}, Clip{"bff_i420.avi", false}})
        for (LONG rate : {DEINTERLACE_OUTPUT_RATE_FRAME, DEINTERLACE_OUTPUT_RATE_FIELD}) {
            const std::string what = std::string(clip.name) + (rate == DEINTERLACE_OUTPUT_RATE_FIELD ? " field" : " frame");
            const ClipPictures one = RunClip(clip.name, "1", rate);
            const ClipPictures three = RunClip(clip.name, "3", rate);
            EXPECT_EQ(one.split, 0) << what;
            EXPECT_EQ(three.lastBands, 3) << what;
            EXPECT_EQ(size_t(three.split), three.outputs.size()) << what << ": every picture in bands, woven or not";
            EXPECT_EQ(three.woven, one.woven) << what;
            EXPECT_EQ(clip.woven, one.woven > 0) << what;
            ASSERT_EQ(three.outputs.size(), one.outputs.size()) << what;
            ASSERT_FALSE(one.outputs.empty()) << what;
            for (size_t n = 0; n < one.outputs.size(); ++n)
                EXPECT_TRUE(three.outputs[n] == one.outputs[n]) << what << ": picture " << n;
        }
}

}  // namespace

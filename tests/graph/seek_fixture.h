// A seek through the platform's File Source and AVI Splitter: the clip is written as an AVI
// file, played into the filter and a Sample Grabber with no clock, sought while the graph is
// paused (the paused renderer holds the first sample, so a little of the stream has gone
// through), and run to its end.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "graph/graph_fixture.h"
#include "graph/pipeline.h"
#include "graph/sample_grabber.h"
#include "support/avi_test_writer.h"

struct SeekRun {
    std::vector<GrabbedSample> Samples;  // everything the grabber saw, in order
    // The first sample after the seek: the last one marked as a discontinuity.
    size_t SeekStart = 0;
    // The frame it was made of: the splitter starts a frame or so before the one sought, its
    // times counted from the position sought (negative for the frames before it).
    int FirstFrame = -1;
};

// `configure` sets the filter up before the graph is built; `name` keeps the files of
// concurrent runs apart. Failures are reported through the test's assertions.
inline void RunSeekThroughSplitter(const AviTestVideo& video, int targetFrame,
                                   const std::function<void(FilterHandle&)>& configure, const std::string& name,
                                   SeekRun* run) {
    constexpr REFERENCE_TIME kFrameTime = 333333;  // the splitter's clips are 30 frames a second
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path =
        std::string(folder) + "morvath_" + name + "_" + std::to_string(GetCurrentProcessId()) + ".avi";
    ASSERT_TRUE(WriteAviTestFile(path, video)) << path;
    const std::wstring widePath(path.begin(), path.end());

    GrabberCallback callback;
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        FilterHandle filter;
        configure(filter);
        ASSERT_EQ(BuildPeerChain(graph.Get(), filter.Base(), widePath, &callback), S_OK);
        ComPtr<IMediaFilter> mediaFilter = graph.As<IMediaFilter>(IID_IMediaFilter);
        ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
        ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>(IID_IMediaSeeking);
        ComPtr<IMediaEvent> events = graph.As<IMediaEvent>(IID_IMediaEvent);
        ASSERT_TRUE(mediaFilter && control && seeking && events);
        ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state = State_Stopped;
        control->GetState(5000, &state);
        ASSERT_EQ(state, State_Paused);
        LONGLONG target = targetFrame * 10000000LL / 30;
        ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        long code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        StopOrDie(control.Get());
        graph->RemoveFilter(filter.Base());
    }
    DeleteFileA(path.c_str());

    run->Samples = callback.Take();
    size_t after = run->Samples.size();
    while (after > 1 && !run->Samples[after - 1].Discontinuity)
        --after;
    ASSERT_GT(after, 0u) << "no samples";
    run->SeekStart = after - 1;
    const REFERENCE_TIME start = run->Samples[run->SeekStart].Start;
    run->FirstFrame = targetFrame + int((start + (start < 0 ? -kFrameTime / 2 : kFrameTime / 2)) / kFrameTime);
    ASSERT_TRUE(run->FirstFrame >= 0 && run->FirstFrame <= targetFrame) << "the seek began at " << start;
}

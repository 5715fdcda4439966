// The adaptive deinterlace on whole frames (packed 4:2:2, and the in-place pass over a 4:2:0
// WorkFrame's luma), beside the blend and memcpy rows of bench_blend.cpp in the same run, and
// ffmpeg's bwdif through libavfilter on a planar 4:2:2 frame of the same byte count, one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "Preproc/DIntrlce/clrcv.h"
#include "bench_bwdif.h"
#include "bench_cpu.h"
#include "bench_frames.h"
#include "cpu/cpu.h"
#include "dil_adaptive.h"
#include "dil_adaptive_walk.h"

namespace {


void RunAdaptiveFrame(benchmark::State& state, FrameRoutine routine, int width, int height, int copies) {
    EngineRecord record = PackedFrameRecord(width, height);
    SetKeptField(record, 0);
    const size_t bytes = PackedFrameBytes(width, height);
    std::vector<Bytes> sources, destinations;
    for (int i = 0; i < copies; ++i) {
        sources.push_back(MakeFrame(bytes, 1 + 2 * i));
        destinations.push_back(MakeFrame(bytes, 2 + 2 * i));
    }
    size_t next = 0;
    for (auto _ : state) {
        routine(record, destinations[next].get(), sources[next].get());
        next = (next + 1) % sources.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

using WorkFramePass = void (*)(const EngineRecord&, uint8_t*);

// The pass rewrites the other field in place; the same frame again is still a full pass,
// since every decision is made afresh from the kept lines.
void RunAdaptiveWorkFrame(benchmark::State& state, WorkFramePass pass, int width, int height) {
    EngineRecord record{};
    SetConversionGeometry(record, width, height, width, height);
    SetKeptField(record, 0);
    // A 4:2:0 frame has 12 bits a pixel: 720 x 480 gives 345600 * 12 / 8 = 518400 bytes. The cast
    // comes first so that the whole product is computed in size_t, and the division comes last so
    // that nothing is rounded early.
    const Bytes work = MakeFrame(static_cast<size_t>(width) * height * 12 / 8, 9);
    for (auto _ : state) {
        pass(record, work.get());
        benchmark::ClobberMemory();
    }
    // Only the luma bytes are counted. At 1920 x 1080 that is 2073600 a pass, half of what a
    // packed row counts for the same picture, so compare times rather than byte rates between the
    // two kinds of row.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(width) * height);
}

}  // namespace

// bwdif, parity tff, every frame, one thread: mode=send_frame gives one frame out per frame in,
// mode=send_field two. It holds a frame back (it looks at the next one), so after a priming
// frame each frame pushed yields its one or two.
void RunBwdif(benchmark::State& state, int width, int height, bool fieldRate) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext *source = nullptr, *sink = nullptr, *bwdif = nullptr;
    graph->nb_threads = 1;
    const std::string arguments = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                                  ":pix_fmt=" + std::to_string(AV_PIX_FMT_YUV422P) + ":time_base=1/30:pixel_aspect=1/1";
    bool ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments.c_str(), nullptr,
                                           graph) >= 0 &&
              avfilter_graph_create_filter(&bwdif, avfilter_get_by_name("bwdif"), "bwdif",
                                           fieldRate ? "mode=send_field:parity=tff:deint=all" : "mode=send_frame:parity=tff:deint=all", nullptr, graph) >= 0 &&
              avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           graph) >= 0 &&
              avfilter_link(source, 0, bwdif, 0) >= 0 && avfilter_link(bwdif, 0, sink, 0) >= 0 &&
              avfilter_graph_config(graph, nullptr) >= 0;
    std::vector<AVFrame*> frames;
    for (int i = 0; ok && i < 4; ++i) {
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV422P;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 64) >= 0;
        for (int p = 0; ok && p < 3; ++p) {
            const int planeWidth = p == 0 ? width : width / 2;
            const Bytes fill = MakeFrame(static_cast<size_t>(planeWidth) * height, 11 + 4 * i + p);
            for (int y = 0; y < height; ++y)
                std::copy(fill.get() + y * planeWidth, fill.get() + (y + 1) * planeWidth,
                          frame->data[p] + y * frame->linesize[p]);
        }
        frames.push_back(frame);
    }
    AVFrame* out = av_frame_alloc();
    int64_t pts = 0;
    auto push = [&] {
        AVFrame* frame = frames[pts % frames.size()];
        frame->pts = pts++;
        return av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
    };
    ok = ok && push();
    if (!ok) {
        state.SkipWithError("libavfilter could not set up bwdif");
    } else {
        const int outputs = fieldRate ? 2 : 1;
        for (auto _ : state) {
            bool gave = push();
            for (int k = 0; gave && k < outputs; ++k) {
                gave = av_buffersink_get_frame(sink, out) >= 0;
                av_frame_unref(out);
            }
            if (!gave) {
                state.SkipWithError("bwdif gave no frame");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(PackedFrameBytes(width, height)));
    }
    av_frame_free(&out);
    for (AVFrame* frame : frames)
        av_frame_free(&frame);
    avfilter_graph_free(&graph);
}

namespace {

// What the level-2 selection picks on this processor, as SelectedBlend does for the blend.
FrameRoutine SelectedAdaptive() { return AdaptiveRoutineForLevel(CpuLevelSse, "YUY2", QueryVectorBytes()); }

// The value is not used for anything; the variable exists so that its initialiser runs and
// registers the rows at start-up.
const bool kRegistered = [] {
    struct Named {
        const char* name;
        FrameRoutine routine;
        bool needs3DNowExt, needsAvx2;
    };
    const Named packed[] = {{"AdaptiveFramePlain", AdaptiveFramePlain, false, false},
                            {"AdaptiveFrameMmx", AdaptiveFrameMmx, false, false},
                            {"AdaptiveFrameSse", AdaptiveFrameSse, false, false},
                            {"AdaptiveFrameSse2", AdaptiveFrameSse2, false, false},
                            {"AdaptiveFrameAvx2", AdaptiveFrameAvx2, false, true},
                            {"AdaptiveFrame3DNowExt", AdaptiveFrame3DNowExt, true, false},
                            {"SelectedAdaptive", SelectedAdaptive(), false, false}};
    struct NamedPass {
        const char* name;
        WorkFramePass pass;
        bool needsAvx2;
    };
    const NamedPass passes[] = {{"AdaptiveWorkFramePlain", AdaptiveWorkFrame<AdaptivePlanePlain>, false},
                                {"AdaptiveWorkFrameMmx", AdaptiveWorkFrame<AdaptivePlaneMmx>, false},
                                {"AdaptiveWorkFrameSse", AdaptiveWorkFrame<AdaptivePlaneSse>, false},
                                {"AdaptiveWorkFrameSse2", AdaptiveWorkFrame<AdaptivePlaneSse2>, false},
                                {"AdaptiveWorkFrameAvx2", AdaptiveWorkFrame<AdaptivePlaneAvx2>, true}};
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
        // The closures run after this initialiser has returned and its tables are gone. Capturing
        // by value copies the entry and the sizes into each closure; a capture by reference would
        // dangle.
        for (const Named& entry : packed)
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                // Each condition reads "not needed, or present", so a row without a requirement
                // passes at once. The check is made when the row runs, so the row stays registered
                // on a processor that lacks the extension.
                if (SkippedWithout(state, !entry.needs3DNowExt || Has3DNowExt(), "3DNow! extensions") ||
                    SkippedWithout(state, !entry.needsAvx2 || HasAvx2(), "AVX2"))
                    return;
                RunAdaptiveFrame(state, entry.routine, width, height, 1);
            });
        for (const NamedPass& entry : passes)
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                if (SkippedWithout(state, !entry.needsAvx2 || HasAvx2(), "AVX2"))
                    return;
                RunAdaptiveWorkFrame(state, entry.pass, width, height);
            });
        benchmark::RegisterBenchmark(("libavfilter_bwdif" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunBwdif(state, width, height, false); });
        benchmark::RegisterBenchmark(("libavfilter_bwdif_field" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunBwdif(state, width, height, true); });
    }
    // From memory: 16 frame pairs of 1920 x 1080, as the blend's "/memory" rows.
    const std::pair<const char*, FrameRoutine> fromMemory[] = {{"AdaptiveFrameSse", AdaptiveFrameSse},
                                                               {"AdaptiveFrameSse2", AdaptiveFrameSse2},
                                                               {"AdaptiveFrameAvx2", AdaptiveFrameAvx2},
                                                               {"SelectedAdaptive", SelectedAdaptive()}};
    for (const auto& entry : fromMemory) {
        // This table has no flag column, so the AVX2 row is recognised by its function pointer.
        // Without AVX2 the row is not registered at all, unlike the rows above.
        if (entry.second == AdaptiveFrameAvx2 && !HasAvx2())
            continue;
        benchmark::RegisterBenchmark((std::string(entry.first) + "/1920x1080/memory").c_str(),
                                     [=](benchmark::State& state) { RunAdaptiveFrame(state, entry.second, 1920, 1080, 16); });
    }
    return true;
}();

}  // namespace

// The motion-adaptive deinterlace on packed 4:2:2 frames with history, as the filter runs it
// (the frame before as Previous, the frame after as Next): the routine selected for this
// processor, one picture per frame (SelectedMotion) and both pictures of each frame
// (SelectedMotionFieldRate), beside the libavfilter_bwdif rows of bench_adaptive.cpp in the same
// run; every form alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_cpu.h"
#include "bench_frames.h"
#include "cpu/cpu.h"
#include "dil_motion.h"

namespace {

// Each iteration makes the picture(s) of the next frame of a cycle of `copies` frames (at least
// three, so that Previous and Next are always other frames); bytes processed count the input
// frame.
void RunMotion(benchmark::State& state, MotionRoutine routine, int width, int height, int copies, bool fieldRate) {
    EngineRecord record = PackedFrameRecord(width, height);
    const size_t bytes = PackedFrameBytes(width, height);
    std::vector<Bytes> frames, destinations;
    for (int i = 0; i < copies; ++i) {
        frames.push_back(MakeFrame(bytes, 21 + 2 * i));
        destinations.push_back(MakeFrame(bytes, 22 + 2 * i));
    }
    const Bytes second = MakeFrame(bytes, 5);
    const size_t count = frames.size();
    size_t n = 1;
    for (auto _ : state) {
        const MotionFields fields{frames[n - 1].get(), frames[n].get(), frames[(n + 1) % count].get()};
        routine(record, destinations[n].get(), fields, MotionPicture{0, 1});
        if (fieldRate)
            routine(record, second.get(), fields, MotionPicture{1, 0});
        n = n + 1 < count ? n + 1 : 1;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// What the filter would select on this processor.
MotionRoutine SelectedMotion() { return MotionRoutineForLevel(QueryCpuLevel(), "YUY2", QueryVectorBytes()); }

const bool kRegistered = [] {
    struct Named {
        const char* name;
        MotionRoutine routine;
        bool needsAvx2;
    };
    const Named forms[] = {{"MotionFramePlain", MotionFramePlain, false},
                           {"MotionFrameSse2", MotionFrameSse2, false},
                           {"MotionFrameAvx2", MotionFrameAvx2, true}};
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
        benchmark::RegisterBenchmark(("SelectedMotion" + suffix).c_str(), [=](benchmark::State& state) {
            RunMotion(state, SelectedMotion(), width, height, 3, false);
        });
        benchmark::RegisterBenchmark(("SelectedMotionFieldRate" + suffix).c_str(), [=](benchmark::State& state) {
            RunMotion(state, SelectedMotion(), width, height, 3, true);
        });
        for (const Named& entry : forms)
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                if (SkippedWithout(state, !entry.needsAvx2 || HasAvx2(), "AVX2"))
                    return;
                RunMotion(state, entry.routine, width, height, 3, false);
            });
    }
    // From memory: a cycle of 16 frames of 1920 x 1080, as the blend's "/memory" rows.
    benchmark::RegisterBenchmark("SelectedMotion/1920x1080/memory", [](benchmark::State& state) {
        RunMotion(state, SelectedMotion(), 1920, 1080, 16, false);
    });
    return true;
}();

}  // namespace

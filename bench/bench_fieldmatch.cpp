// Field matching on packed 4:2:2 frames, as the motion mode runs it with the frame before and
// the frame after: the choice alone (SelectedFieldMatch: the weaves it measures on frames
// that never weave cleanly, the worst case), the motion rule with the frame after
// (SelectedMotionLookAhead), and both (SelectedMotionMatched), beside SelectedMotion of
// bench_motion.cpp in the same run; the field-order evidence of one pair
// (SelectedOrderEvidence: measured only until the order is sure, after a start or a break, and
// only where the type states no order); every form of the comb count alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_cpu.h"
#include "bench_frames.h"
#include "cpu/cpu.h"
#include "dil_fieldmatch.h"
#include "dil_fieldmatch_decision.h"
#include "dil_motion.h"

namespace {

struct Run {
    bool match;
    bool motion;
    bool evidence;
};

// Each iteration makes the picture of frame n of a cycle of three random frames (never a
// clean weave), with the frames before and after it.
void RunMatched(benchmark::State& state, const FieldMatchRoutines& routines, MotionRoutine motion, int width,
                int height, Run run) {
    EngineRecord record = PackedFrameRecord(width, height);
    const size_t bytes = PackedFrameBytes(width, height);
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(MakeFrame(bytes, 31 + 2 * i));
    const Bytes destination = MakeFrame(bytes, 9);
    FieldMatcher matcher;
    matcher.Configure(routines, FieldMatchPlaneOf(record, "YUY2"));
    FieldOrderDetector detector;
    detector.Reset();
    size_t n = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        const MotionFields fields{frames[(n + 2) % 3].get(), frames[n].get(), frames[(n + 1) % 3].get()};
        MatchChoice choice = MatchNone;
        if (run.evidence)
            detector.Add(matcher.Evidence(fields.Current, fields.Next), bytes / 2);
        if (run.match)
            choice = matcher.Choose(fields, 0, true);
        if (choice != MatchNone) {
            WeavePackedFrame(record, destination.get(), fields.Current, FieldMatcher::OtherFrame(fields, choice), 0);
            ++matched;
        } else if (run.motion) {
            motion(record, destination.get(), fields, MotionPicture{0, 1});
        }
        n = (n + 1) % 3;
        benchmark::ClobberMemory();
    }
    state.counters["matched"] = static_cast<double>(matched);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Each iteration counts the combing of one weave.
void RunComb(benchmark::State& state, CombRoutine comb, int width, int height) {
    const EngineRecord record = PackedFrameRecord(width, height);
    const size_t bytes = PackedFrameBytes(width, height);
    const Bytes kept = MakeFrame(bytes, 3), other = MakeFrame(bytes, 4);
    const FieldMatchPlane plane = FieldMatchPlaneOf(record, "YUY2");
    uint64_t sum = 0;
    for (auto _ : state) {
        sum += comb(plane, kept.get(), other.get(), 0).Combed;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

const FieldMatchRoutines& SelectedMatch() { return FieldMatchRoutinesForLevel(QueryCpuLevel(), QueryVectorBytes()); }
MotionRoutine SelectedMotionRoutine() { return MotionRoutineForLevel(QueryCpuLevel(), "YUY2", QueryVectorBytes()); }

const bool kRegistered = [] {
    struct Named {
        const char* name;
        CombRoutine routine;
        bool needsAvx2;
    };
    const Named forms[] = {{"CombFieldsPlain", CombFieldsPlain, false},
                           {"CombFieldsSse2", CombFieldsSse2, false},
                           {"CombFieldsAvx2", CombFieldsAvx2, true}};
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
        benchmark::RegisterBenchmark(("SelectedFieldMatch" + suffix).c_str(), [=](benchmark::State& state) {
            RunMatched(state, SelectedMatch(), SelectedMotionRoutine(), width, height, Run{true, false, false});
        });
        benchmark::RegisterBenchmark(("SelectedMotionLookAhead" + suffix).c_str(), [=](benchmark::State& state) {
            RunMatched(state, SelectedMatch(), SelectedMotionRoutine(), width, height, Run{false, true, false});
        });
        benchmark::RegisterBenchmark(("SelectedMotionMatched" + suffix).c_str(), [=](benchmark::State& state) {
            RunMatched(state, SelectedMatch(), SelectedMotionRoutine(), width, height, Run{true, true, false});
        });
        benchmark::RegisterBenchmark(("SelectedOrderEvidence" + suffix).c_str(), [=](benchmark::State& state) {
            RunMatched(state, SelectedMatch(), SelectedMotionRoutine(), width, height, Run{false, false, true});
        });
        for (const Named& entry : forms)
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                if (SkippedWithout(state, !entry.needsAvx2 || HasAvx2(), "AVX2"))
                    return;
                RunComb(state, entry.routine, width, height);
            });
    }
    return true;
}();

}  // namespace

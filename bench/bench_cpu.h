// What this processor offers the benchmarked routines, and the skip of a row that needs more.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "cpu/cpu.h"

inline CpuFeatures DetectedFeatures() {
    CpuFeatures features{};
    DetectCpuFeatures(features);
    return features;
}
inline bool HasSse() {
    const CpuFeatures f = DetectedFeatures();
    return f.HasMmx && f.HasSse;
}
inline bool HasAvx2() {
    const CpuFeatures f = DetectedFeatures();
    return f.HasSse2 && f.HasAvx2;
}
inline bool Has3DNowExt() {
    const CpuFeatures f = DetectedFeatures();
    return f.HasMmx && f.Has3DNow && f.Has3DNowExt;
}

// True, with the row marked skipped for want of `what`, when `available` is false.
inline bool SkippedWithout(benchmark::State& state, bool available, const char* what) {
    if (available)
        return false;
    state.SkipWithError((std::string("no ") + what + " on this processor").c_str());
    return true;
}

// What the test machine's processor offers, read once, and the checks that tables of routine
// forms name to say which forms this processor can run.
#pragma once

#include "cpu/cpu.h"

// Local to each test file, like the helpers beside them: the disassembly checks of the core
// test program read functions named like routine forms (HasSse, ...) as routines.
namespace {

inline const CpuFeatures& Features() {
    static const CpuFeatures features = [] {
        CpuFeatures f{};
        DetectCpuFeatures(f);
        return f;
    }();
    return features;
}

inline bool Always(const CpuFeatures&) { return true; }
inline bool HasMmx(const CpuFeatures& f) { return f.HasMmx; }
inline bool HasSse(const CpuFeatures& f) { return f.HasMmx && f.HasSse; }
inline bool HasSse2(const CpuFeatures& f) { return f.HasSse2; }
inline bool HasAvx2(const CpuFeatures& f) { return f.HasSse2 && f.HasAvx2; }
inline bool Has3DNowExt(const CpuFeatures& f) { return f.HasMmx && f.Has3DNow && f.Has3DNowExt; }

}  // namespace

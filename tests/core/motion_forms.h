// The forms of the motion-adaptive routine family that the core tests run: the plain form,
// which defines the bytes, and the wide bodies, each with the processor features it needs.
#pragma once

#include <ostream>

#include "core/cpu_features.h"
#include "dil_motion.h"

struct MotionForm {
    const char* name;
    MotionRoutine packed, uyvy, planar, y41p;  // "YUY2", "UYVY", "YV12"/"YVU9" and "Y41P" WorkFrames
    bool (*available)(const CpuFeatures&);
};
inline void PrintTo(const MotionForm& f, std::ostream* os) { *os << f.name; }

// The plain form first, then the wide bodies.
inline const MotionForm kMotionForms[] = {
    {"Plain", MotionFramePlain, MotionUyvyFramePlain, MotionWorkFramePlain, MotionY41PWorkFramePlain, Always},
    {"Sse2", MotionFrameSse2, MotionUyvyFrameSse2, MotionWorkFrameSse2, MotionY41PWorkFrameSse2, HasSse2},
    {"Avx2", MotionFrameAvx2, MotionUyvyFrameAvx2, MotionWorkFrameAvx2, MotionY41PWorkFrameAvx2, HasAvx2},
};
inline const MotionForm& kMotionPlain = kMotionForms[0];

// The plain adaptive deinterlace (no SIMD instruction: it also runs at level 0), the kept
// field, the composed planar conversions, and the choice of the adaptive routine.
#include "dil_adaptive.h"

#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "dil_adaptive_walk.h"

namespace {

void AdaptiveLinePlain(uint8_t* out, const uint8_t* current, const uint8_t* above, const uint8_t* below,
                       size_t bytes) {
    AdaptiveTail(out, current, above, below, 0, bytes);
}

using PlaneRoutine = void (*)(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);

template <PlaneRoutine plane>
void AdaptiveWorkFrame(const EngineRecord& record, uint8_t* workFrame) {
    const ConversionState& c = record.Conversion;
    if (c.CopyWidth <= 0 || c.CopyLines <= 1)
        return;
    plane(TopDownPlaneStarts(c, workFrame).Y, c.WorkWidth, c.CopyWidth, c.CopyLines, record.Engine.KeptField);
}

// "Y41P" is walked bottom-up: source line s sits on the copy region's line CopyLines - 1 - s.
template <PlaneRoutine plane>
void AdaptiveY41PWorkFrame(const EngineRecord& record, uint8_t* workFrame) {
    const ConversionState& c = record.Conversion;
    if (c.CopyWidth <= 0 || c.CopyLines <= 1)
        return;
    uint8_t* const first = BottomUpPlaneStarts(c, workFrame).Y - static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth;
    plane(first, c.WorkWidth, c.CopyWidth, c.CopyLines, (record.Engine.KeptField ^ (c.CopyLines - 1)) & 1);
}

}  // namespace

void SetKeptField(EngineRecord& record, int32_t bottomFieldFirst) {
    record.Engine.KeptField = bottomFieldFirst != 0 ? 1 : 0;
}

void AdaptiveFramePlain(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLinePlain>(record.Engine, destination, source);
}

void AdaptivePlanePlain(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLinePlain>(plane, stride, width, lines, keptParity);
}

void AdaptiveWorkFramePlain(const EngineRecord& record, uint8_t* workFrame) {
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void AdaptiveWorkFrameMmx(const EngineRecord& record, uint8_t* workFrame) {
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void AdaptiveWorkFrameSse(const EngineRecord& record, uint8_t* workFrame) {
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}

void ConvertYV12AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void ConvertYV12AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertYV12AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}
void ConvertYVU9AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void ConvertYVU9AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertYVU9AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}
void ConvertY41PAdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PProgressive(record, workFrame, source);
    AdaptiveY41PWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void ConvertY41PAdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PProgressive(record, workFrame, source);
    AdaptiveY41PWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertY41PAdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PProgressive(record, workFrame, source);
    AdaptiveY41PWorkFrame<AdaptivePlaneSse>(record, workFrame);
}

FrameRoutine AdaptiveRoutineForLevel(int32_t cpuLevel, const char* format) {
    // The 8-byte forms need MMX (1 and up); pminub, pmaxub and pavgb are in SSE and in the
    // 3DNow! extensions alike, but planar frames at level 4 keep to MMX as the conversions do.
    const bool mmx = cpuLevel == CpuLevelMmx || cpuLevel == CpuLevel3DNow;
    if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0) {
        if (cpuLevel == CpuLevelSse)
            return AdaptiveFrameSse;
        if (cpuLevel == CpuLevel3DNowExt)
            return AdaptiveFrame3DNowExt;
        return mmx ? AdaptiveFrameMmx : AdaptiveFramePlain;
    }
    const bool planarMmx = mmx || cpuLevel == CpuLevel3DNowExt;
    if (std::strcmp(format, "YV12") == 0)
        return cpuLevel == CpuLevelSse ? ConvertYV12AdaptiveSse : planarMmx ? ConvertYV12AdaptiveMmx : ConvertYV12AdaptivePlain;
    if (std::strcmp(format, "YVU9") == 0)
        return cpuLevel == CpuLevelSse ? ConvertYVU9AdaptiveSse : planarMmx ? ConvertYVU9AdaptiveMmx : ConvertYVU9AdaptivePlain;
    if (std::strcmp(format, "Y41P") == 0)
        return cpuLevel == CpuLevelSse ? ConvertY41PAdaptiveSse : planarMmx ? ConvertY41PAdaptiveMmx : ConvertY41PAdaptivePlain;
    return nullptr;
}

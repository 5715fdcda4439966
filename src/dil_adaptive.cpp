// The plain adaptive deinterlace (no SIMD instruction: it also runs at level 0), the kept
// field, the composed planar conversions, and the choice of the adaptive routine.
#include "dil_adaptive.h"

#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "routine_table.h"
#include "dil_adaptive_walk.h"

namespace {

// Has the signature the walk templates expect, so it can be passed as their line routine just as
// the SIMD lines are.
void AdaptiveLinePlain(uint8_t* out, const uint8_t* current, const uint8_t* above, const uint8_t* below,
                       size_t bytes) {
    // Starting at 0 gives the whole line to the byte-by-byte code that the 8-byte forms use only
    // for their remainder: for 21 bytes they enter it at 16, this form at 0.
    AdaptiveTail(out, current, above, below, 0, bytes);
}

}  // namespace

void SetKeptField(EngineRecord& record, int32_t bottomFieldFirst) {
    // Stores exactly 0 or 1 whatever non-zero value comes in (2 and -1 both give 1), because the
    // field is used as a line parity.
    record.Engine.KeptField = bottomFieldFirst != 0 ? 1 : 0;
}

// Needs no _mm_empty after the walk, unlike the MMX form, as no MMX register is touched.
void AdaptiveFramePlain(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLinePlain>(record.Engine, destination, source);
}

void AdaptivePlanePlain(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLinePlain>(plane, stride, width, lines, keptParity);
}

// The order matters: the conversion fills the WorkFrame, then the pass rewrites its luma in place.
// Swapped, the pass would filter old contents and the conversion would overwrite the result.
void ConvertYV12AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
// Only the luma pass differs from the plain form. AdaptivePlaneMmx clears the MMX state itself
// before returning, so nothing has to be cleared here.
void ConvertYV12AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertYV12AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}
// Shares AdaptiveWorkFrame with YV12: the pass touches luma alone, so the different chroma layout
// does not matter to it.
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

namespace {

// The routines of one form, for the selection.
struct AdaptiveForm {
    // The rows below fill these by position, and all share one type, so a swapped pair would still
    // compile and silently run the wrong conversion.
    FrameRoutine packed, yv12, yvu9, y41p, nv12, i420;
};

// The 8-byte forms need MMX (1 and up); pminub, pmaxub and pavgb are in SSE and in the 3DNow!
// extensions alike. Packed frames have a 3DNow! form; planar ones keep to MMX there, as the
// conversions do.
constexpr AdaptiveForm kMmxForm{AdaptiveFrameMmx,       ConvertYV12AdaptiveMmx, ConvertYVU9AdaptiveMmx,
                                ConvertY41PAdaptiveMmx, ConvertNV12AdaptiveMmx, ConvertI420AdaptiveMmx};
// Only level 2 has a row for each width. The level 4 row differs from kMmxForm in its packed
// routine alone.
constexpr RoutineRow<AdaptiveForm> kAdaptiveRows[] = {
    {CpuLevelAny, VectorBytesMmx,
     {AdaptiveFramePlain, ConvertYV12AdaptivePlain, ConvertYVU9AdaptivePlain, ConvertY41PAdaptivePlain,
      ConvertNV12AdaptivePlain, ConvertI420AdaptivePlain}},
    {CpuLevelMmx, VectorBytesMmx, kMmxForm},
    {CpuLevelSse, VectorBytesMmx,
     {AdaptiveFrameSse, ConvertYV12AdaptiveSse, ConvertYVU9AdaptiveSse, ConvertY41PAdaptiveSse,
      ConvertNV12AdaptiveSse, ConvertI420AdaptiveSse}},
    {CpuLevelSse, VectorBytesSse2,
     {AdaptiveFrameSse2, ConvertYV12AdaptiveSse2, ConvertYVU9AdaptiveSse2, ConvertY41PAdaptiveSse2,
      ConvertNV12AdaptiveSse2, ConvertI420AdaptiveSse2}},
    {CpuLevelSse, VectorBytesAvx2,
     {AdaptiveFrameAvx2, ConvertYV12AdaptiveAvx2, ConvertYVU9AdaptiveAvx2, ConvertY41PAdaptiveAvx2,
      ConvertNV12AdaptiveAvx2, ConvertI420AdaptiveAvx2}},
    {CpuLevel3DNow, VectorBytesMmx, kMmxForm},
    {CpuLevel3DNowExt, VectorBytesMmx,
     {AdaptiveFrame3DNowExt, ConvertYV12AdaptiveMmx, ConvertYVU9AdaptiveMmx, ConvertY41PAdaptiveMmx,
      ConvertNV12AdaptiveMmx, ConvertI420AdaptiveMmx}},
};

}  // namespace

// The format must be a terminated string, since it goes straight to strcmp.
FrameRoutine AdaptiveRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes) {
    const AdaptiveForm& form = PickRoutines(kAdaptiveRows, cpuLevel, vectorBytes);
    // One routine serves both byte orders: each byte is compared only with those in the same
    // column of the neighbouring lines, so luma never meets chroma.
    if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0)
        return form.packed;
    // From here on the routines write to the WorkFrame, not to the output, though the pointer type
    // is the same; the caller has to pass the matching destination.
    if (std::strcmp(format, "YV12") == 0)
        return form.yv12;
    if (std::strcmp(format, "YVU9") == 0)
        return form.yvu9;
    if (std::strcmp(format, "Y41P") == 0)
        return form.y41p;
    if (std::strcmp(format, "NV12") == 0)
        return form.nv12;
    if (std::strcmp(format, "I420") == 0)
        return form.i420;
    // Null reports an unknown name, never a weak processor, as level 0 still gets the plain forms.
    // Case counts, so "yuy2" ends here too.
    return nullptr;
}

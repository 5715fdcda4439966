// Adaptive deinterlacing: the lines of one field are kept, and each byte of the other field
// is kept where it lies between its neighbours above and below and rebuilt from them where
// it combs. Packed 4:2:2 frames are done on their way to the output (every byte alike, luma
// and chroma); planar and 4:1:1 frames in place on the WorkFrame's luma plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dil_kni.h"

// The byte rule, the same in every form. For a byte C of a line of the other field, with A
// the byte above and B the byte below in the kept lines (for a line with only one kept
// neighbour, A = B = that neighbour):
//   lo = max(min(A, B) - t, 0), hi = min(max(A, B) + t, 255)
//   result = C where lo <= C <= hi, else (A + B + 1) >> 1
// A line of the other field with no kept neighbour at all (one line, bottom field kept) is
// left as it is. Kept lines are copied unchanged.
constexpr unsigned kAdaptiveTolerance = 2;

// Which field the next adaptive call keeps: the bottom one when bottomFieldFirst is non-zero
// (lines 1, 3, ...), else the top one (lines 0, 2, ...). ConfigureEngine leaves the field as
// it finds it (0 in a zeroed record), so call this after it at every start of streaming.
void SetKeptField(EngineRecord& record, int32_t bottomFieldFirst);

// Packed 4:2:2 frames: FrameRoutines with the blend's contract (EngineState geometry, H lines
// of 2W bytes read, written at OutputPitch, bytes past 2W untouched, MMX state cleared).
void AdaptiveFramePlain(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void AdaptiveFrameMmx(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void AdaptiveFrameSse(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void AdaptiveFrame3DNowExt(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
// The SSE form's 16-byte (SSE2) and 32-byte (AVX2) bodies: the same bytes, no MMX register
// (nothing to clear), vzeroupper after the ymm use.
void AdaptiveFrameSse2(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void AdaptiveFrameAvx2(const EngineRecord& record, uint8_t* destination, const uint8_t* source);

// One plane in place: `lines` lines of `width` bytes, `stride` bytes apart; lines whose index
// has the parity keptParity are the kept ones and are never written. Decisions read only the
// kept lines and the line itself, so working in place gives the same bytes as a copy.
void AdaptivePlanePlain(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);
void AdaptivePlaneMmx(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);
void AdaptivePlaneSse(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);
void AdaptivePlaneSse2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);
void AdaptivePlaneAvx2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity);

// Source conversions (FrameRoutine into the WorkFrame, the reads and writes of the
// progressive conversions): every luma line copied, chroma as in the plain set, then the
// in-place pass of the form. "Y41P" lands bottom-up, so its kept work lines are those of the
// kept source lines (work line CopyLines - 1 - s holds source line s).
void ConvertYV12AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);

// The adaptive FrameRoutine for a processor level and an input format name (compared
// exactly): "YUY2" and "UYVY" get AdaptiveFrame*, "YV12", "YVU9" and "Y41P" ConvertXAdaptive*
// (then packed as usual), "NV12" and "I420" theirs (clrcv.h); null for any other name. Levels as for the blend: 1 and 3 MMX,
// 2 SSE, 4 the 3DNow! form for packed frames and MMX for planar ones, any other plain. At
// level 2 a vectorBytes of VectorBytesSse2 or VectorBytesAvx2 picks the Sse2 or Avx2 body;
// any other width, and every other level, ignores it.
FrameRoutine AdaptiveRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes = VectorBytesMmx);

// The SIMD forms of the adaptive deinterlace: MMX (the min, max and rounding average built
// from saturating subtractions and masks), SSE and the 3DNow! extensions (pminub, pmaxub,
// pavgb), and the SSE form's 16-byte (SSE2) and 32-byte (AVX2) bodies. Every form gives
// exactly the bytes of AdaptiveByte; no prefetch, no non-temporal store (the frame's next
// lines are read right after, so the lines stay in cache).
#include <cstddef>
#include <cstdint>

#include "simd_targets.h"  // first: the intrinsic headers with their instruction sets

#include "dil_adaptive.h"
#include "dil_adaptive_walk.h"

namespace {

__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Load8(const uint8_t* p) {
    return *reinterpret_cast<const __m64_u*>(p);
}

__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE void Store8(uint8_t* p, __m64 value) {
    *reinterpret_cast<__m64_u*>(p) = value;
}

// C where keep is all ones, else the average.
__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Select(__m64 keep, __m64 current, __m64 average) {
    return _mm_or_si64(_mm_and_si64(keep, current), _mm_andnot_si64(keep, average));
}

// All ones in each byte where lo <= C <= hi: both saturating differences are zero there.
__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Inside(__m64 current, __m64 lo, __m64 hi) {
    const __m64 outside = _mm_or_si64(_mm_subs_pu8(lo, current), _mm_subs_pu8(current, hi));
    return _mm_cmpeq_pi8(outside, _mm_setzero_si64());
}

__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 StepMmx(__m64 a, __m64 c, __m64 b, __m64 tolerance,
                                                                    __m64 lowBitsClear) {
    const __m64 excess = _mm_subs_pu8(a, b);              // A - B where A > B, else 0
    const __m64 low = _mm_sub_pi8(a, excess);             // min(A, B)
    const __m64 high = _mm_add_pi8(b, excess);            // max(A, B)
    // (A + B + 1) >> 1 = (A | B) - ((A ^ B) >> 1); the mask keeps the shift inside each byte.
    const __m64 halfDifference = _mm_srli_si64(_mm_and_si64(_mm_xor_si64(a, b), lowBitsClear), 1);
    const __m64 average = _mm_sub_pi8(_mm_or_si64(a, b), halfDifference);
    return Select(Inside(c, _mm_subs_pu8(low, tolerance), _mm_adds_pu8(high, tolerance)), c, average);
}

__attribute__((target("mmx"))) void AdaptiveLineMmx(uint8_t* out, const uint8_t* current, const uint8_t* above,
                                                    const uint8_t* below, size_t bytes) {
    const __m64 tolerance = _mm_set1_pi8(static_cast<char>(kAdaptiveTolerance));
    const __m64 lowBitsClear = _mm_set1_pi8(static_cast<char>(0xFE));
    const size_t units = bytes & ~size_t{7};
    size_t i = 0;
    for (; i < units; i += 8)
        Store8(out + i, StepMmx(Load8(above + i), Load8(current + i), Load8(below + i), tolerance, lowBitsClear));
    // The 8-byte units stop at bytes - bytes mod 8; the rest is finished byte by byte.
    AdaptiveTail(out, current, above, below, i, bytes);
}

// pminub, pmaxub and pavgb are SSE integer instructions and 3DNow! extensions alike; the
// builtins are checked against the function they are finally inlined into, so the shared
// body carries the common "mmx" target only.
using Bytes8 = char __attribute__((vector_size(8)));

__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Min8(__m64 x, __m64 y) {
    return reinterpret_cast<__m64>(__builtin_ia32_pminub(reinterpret_cast<Bytes8>(x), reinterpret_cast<Bytes8>(y)));
}
__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Max8(__m64 x, __m64 y) {
    return reinterpret_cast<__m64>(__builtin_ia32_pmaxub(reinterpret_cast<Bytes8>(x), reinterpret_cast<Bytes8>(y)));
}
__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE __m64 Average8(__m64 x, __m64 y) {
    return reinterpret_cast<__m64>(__builtin_ia32_pavgb(reinterpret_cast<Bytes8>(x), reinterpret_cast<Bytes8>(y)));
}

__attribute__((target("mmx"))) MORVATH_ADAPTIVE_INLINE void AveragingLine(uint8_t* out, const uint8_t* current,
                                                                         const uint8_t* above, const uint8_t* below,
                                                                         size_t bytes) {
    const __m64 tolerance = _mm_set1_pi8(static_cast<char>(kAdaptiveTolerance));
    const size_t units = bytes & ~size_t{7};
    size_t i = 0;
    for (; i < units; i += 8) {
        const __m64 a = Load8(above + i), c = Load8(current + i), b = Load8(below + i);
        const __m64 lo = _mm_subs_pu8(Min8(a, b), tolerance);
        const __m64 hi = _mm_adds_pu8(Max8(a, b), tolerance);
        Store8(out + i, Select(Inside(c, lo, hi), c, Average8(a, b)));
    }
    // The 8-byte units stop at bytes - bytes mod 8; the rest is finished byte by byte.
    AdaptiveTail(out, current, above, below, i, bytes);
}

__attribute__((target("mmx,sse"))) void AdaptiveLineSse(uint8_t* out, const uint8_t* current, const uint8_t* above,
                                                        const uint8_t* below, size_t bytes) {
    AveragingLine(out, current, above, below, bytes);
}

__attribute__((target("mmx,3dnow,3dnowa"))) void AdaptiveLine3DNowExt(uint8_t* out, const uint8_t* current,
                                                                      const uint8_t* above, const uint8_t* below,
                                                                      size_t bytes) {
    AveragingLine(out, current, above, below, bytes);
}

// --- The wide bodies ----------------------------------------------------------------------
// Lines of at least one vector: steps of one vector from byte 0, then one last vector ending
// at the line's end, overlapping the step before it; lines shorter than a vector (16 bytes for
// both bodies: the 32-byte one hands them to the 16-byte one) are done byte by byte. In place
// (out == current) the overlap reads bytes the step before already wrote; that gives the same
// bytes, since the rule keeps its own result: the average of A and B lies between them.

__attribute__((target("mmx,sse2"))) MORVATH_ADAPTIVE_INLINE __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("mmx,sse2"))) MORVATH_ADAPTIVE_INLINE void StepSse2(uint8_t* out, const uint8_t* current,
                                                                         const uint8_t* above, const uint8_t* below) {
    const __m128i tolerance = _mm_set1_epi8(static_cast<char>(kAdaptiveTolerance));
    const __m128i a = Load16(above), c = Load16(current), b = Load16(below);
    const __m128i lo = _mm_subs_epu8(_mm_min_epu8(a, b), tolerance);
    const __m128i hi = _mm_adds_epu8(_mm_max_epu8(a, b), tolerance);
    const __m128i keep = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, lo), c), _mm_cmpeq_epi8(_mm_min_epu8(c, hi), c));
    const __m128i result = _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, _mm_avg_epu8(a, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

__attribute__((target("mmx,sse2"))) void AdaptiveLineSse2(uint8_t* out, const uint8_t* current, const uint8_t* above,
                                                          const uint8_t* below, size_t bytes) {
    constexpr size_t kVector = 16;
    if (bytes < kVector) {
        AdaptiveTail(out, current, above, below, 0, bytes);
        return;
    }
    size_t i = 0;
    for (; bytes - i >= kVector; i += kVector)
        StepSse2(out + i, current + i, above + i, below + i);
    if (i < bytes) {
        const size_t last = bytes - kVector;
        StepSse2(out + last, current + last, above + last, below + last);
    }
}

__attribute__((target("mmx,avx2"))) MORVATH_ADAPTIVE_INLINE __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("mmx,avx2"))) MORVATH_ADAPTIVE_INLINE void StepAvx2(uint8_t* out, const uint8_t* current,
                                                                         const uint8_t* above, const uint8_t* below) {
    const __m256i tolerance = _mm256_set1_epi8(static_cast<char>(kAdaptiveTolerance));
    const __m256i a = Load32(above), c = Load32(current), b = Load32(below);
    const __m256i lo = _mm256_subs_epu8(_mm256_min_epu8(a, b), tolerance);
    const __m256i hi = _mm256_adds_epu8(_mm256_max_epu8(a, b), tolerance);
    const __m256i keep =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(c, lo), c), _mm256_cmpeq_epi8(_mm256_min_epu8(c, hi), c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(_mm256_avg_epu8(a, b), c, keep));
}

__attribute__((target("mmx,avx2"))) void AdaptiveLineAvx2(uint8_t* out, const uint8_t* current, const uint8_t* above,
                                                          const uint8_t* below, size_t bytes) {
    constexpr size_t kVector = 32;
    if (bytes < kVector) {
        AdaptiveLineSse2(out, current, above, below, bytes);
        return;
    }
    size_t i = 0;
    for (; bytes - i >= kVector; i += kVector)
        StepAvx2(out + i, current + i, above + i, below + i);
    if (i < bytes) {
        const size_t last = bytes - kVector;
        StepAvx2(out + last, current + last, above + last, below + last);
    }
}

// The plane walks (plain code calling the line of the body) inlined into each wide entry
// point, so that every routine that runs the 32-byte line ends with its own vzeroupper.
MORVATH_ADAPTIVE_INLINE void PlaneSse2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines,
                                       int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLineSse2>(plane, stride, width, lines, keptParity);
}

MORVATH_ADAPTIVE_INLINE void PlaneAvx2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines,
                                       int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLineAvx2>(plane, stride, width, lines, keptParity);
}

}  // namespace

MORVATH_SIMD_ENTRY("mmx")
void AdaptiveFrameMmx(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLineMmx>(record.Engine, destination, source);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse")
void AdaptiveFrameSse(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLineSse>(record.Engine, destination, source);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,3dnow,3dnowa")
void AdaptiveFrame3DNowExt(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLine3DNowExt>(record.Engine, destination, source);
    _m_femms();
}

MORVATH_SIMD_ENTRY("mmx")
void AdaptivePlaneMmx(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLineMmx>(plane, stride, width, lines, keptParity);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse")
void AdaptivePlaneSse(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    WalkAdaptivePlane<AdaptiveLineSse>(plane, stride, width, lines, keptParity);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void AdaptiveFrameSse2(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLineSse2>(record.Engine, destination, source);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void AdaptiveFrameAvx2(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkAdaptiveFrame<AdaptiveLineAvx2>(record.Engine, destination, source);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void AdaptivePlaneSse2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    PlaneSse2(plane, stride, width, lines, keptParity);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void AdaptivePlaneAvx2(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines, int32_t keptParity) {
    PlaneAvx2(plane, stride, width, lines, keptParity);
    _mm256_zeroupper();
}

// The conversions themselves are plain code; the pass after them is the body's.
MORVATH_SIMD_ENTRY("mmx,sse2")
void ConvertYV12AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<PlaneSse2>(record, workFrame);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void ConvertYV12AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<PlaneAvx2>(record, workFrame);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void ConvertYVU9AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Progressive(record, workFrame, source);
    AdaptiveWorkFrame<PlaneSse2>(record, workFrame);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void ConvertYVU9AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Progressive(record, workFrame, source);
    AdaptiveWorkFrame<PlaneAvx2>(record, workFrame);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void ConvertY41PAdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PProgressive(record, workFrame, source);
    AdaptiveY41PWorkFrame<PlaneSse2>(record, workFrame);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void ConvertY41PAdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PProgressive(record, workFrame, source);
    AdaptiveY41PWorkFrame<PlaneAvx2>(record, workFrame);
    _mm256_zeroupper();
}

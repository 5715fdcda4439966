// Vertical 1-2-1 blend of packed 4:2:2 frames in four variants (plain, MMX, SSE, 3DNow! with
// extensions), and the SSE variant's 16-byte (SSE2) and 32-byte (AVX2) bodies. All share one
// frame walk; they differ in their byte arithmetic and their unit of work, and each finishes
// the pixels its units leave with its own byte result.
#include "dil_kni.h"

#include <cstddef>
#include <cstring>

#include "dil_kni_average.h"
#include "dil_kni_walk.h"

namespace {

// Scalar byte results of the variants, also used to finish the lines of the SIMD variants.
MORVATH_ALWAYS_INLINE uint8_t PlainByte(unsigned above, unsigned middle, unsigned below) {
    return static_cast<uint8_t>((above + 2 * middle + below) >> 2);
}

MORVATH_ALWAYS_INLINE uint8_t HalvingByte(unsigned above, unsigned middle, unsigned below) {
    return static_cast<uint8_t>((((above >> 1) + (below >> 1)) >> 1) + (middle >> 1));
}

MORVATH_ALWAYS_INLINE void PlainLine(uint8_t* out, const uint8_t* above, size_t width) {
    const size_t lineBytes = 2 * width;
    const uint8_t* middle = above + lineBytes;
    const uint8_t* below = middle + lineBytes;
    // One pixel pair (4 bytes) a step; an odd width leaves one pixel (2 bytes) after the pairs.
    const size_t pairBytes = (width >> 1) * 4;
    size_t i = 0;
    for (; i < pairBytes; i += 4) {
        out[i + 0] = PlainByte(above[i + 0], middle[i + 0], below[i + 0]);
        out[i + 1] = PlainByte(above[i + 1], middle[i + 1], below[i + 1]);
        out[i + 2] = PlainByte(above[i + 2], middle[i + 2], below[i + 2]);
        out[i + 3] = PlainByte(above[i + 3], middle[i + 3], below[i + 3]);
    }
    for (; i < lineBytes; ++i)
        out[i] = PlainByte(above[i], middle[i], below[i]);
}

// Halves each byte: the mask clears every low bit first, so the 64-bit shift moves no bit
// into the neighbouring byte.
MORVATH_SIMD_INLINE("mmx") __m64 HalveBytes(__m64 value, __m64 lowBitsClear) {
    return _mm_srli_si64(_mm_and_si64(value, lowBitsClear), 1);
}

__attribute__((target("mmx"))) void HalvingLineMmx(uint8_t* out, const uint8_t* above, size_t width) {
    const size_t lineBytes = 2 * width;
    const uint8_t* middle = above + lineBytes;
    const uint8_t* below = middle + lineBytes;
    const __m64 lowBitsClear = _mm_set1_pi8(static_cast<char>(0xFE));
    const size_t unitBytes = (width >> 2) * 8;
    size_t i = 0;
    for (; i < unitBytes; i += 8) {
        const __m64 outer = _mm_add_pi8(HalveBytes(LoadMmx(above + i), lowBitsClear),
                                        HalveBytes(LoadMmx(below + i), lowBitsClear));
        StoreMmx(out + i, _mm_add_pi8(HalveBytes(outer, lowBitsClear), HalveBytes(LoadMmx(middle + i), lowBitsClear)));
    }
    // The 8-byte units stop at 8 * (W >> 2); the last W mod 4 pixels are finished byte by byte.
    for (; i < lineBytes; ++i)
        out[i] = HalvingByte(above[i], middle[i], below[i]);
}

struct PrefetchNonTemporal {
    static void Issue(const uint8_t* address) { PrefetchNta(address); }
};

// Written out: the compiler's prefetch builtin becomes the SSE prefetcht0 wherever it assumes
// SSE prefetches exist (always on x86-64), and a 3DNow! processor without SSE has only this one.
struct Prefetch3DNow {
    static void Issue(const uint8_t* address) { __asm__ __volatile__("prefetch %a0" : : "p"(address)); }
};

// The 8-byte averaging lines of BlendFrameSse and BlendFrame3DNowExt differ only in their
// prefetch: one per 32-byte unit, 32 bytes past the unit's start on the line below.
template <class Prefetcher>
struct BelowNextUnit {
    static constexpr bool kStream = false;
    static void Prefetch(const uint8_t*, const uint8_t*, const uint8_t* below) { Prefetcher::Issue(below + 32); }
};

__attribute__((target("mmx,sse"))) void AveragingLineSse(uint8_t* out, const uint8_t* above, size_t width) {
    const size_t lineBytes = 2 * width;
    AverageLine8<BelowNextUnit<PrefetchNonTemporal>>(out, above, above + lineBytes, above + 2 * lineBytes, lineBytes);
}

__attribute__((target("mmx,3dnow,3dnowa"))) void AveragingLine3DNowExt(uint8_t* out, const uint8_t* above,
                                                                      size_t width) {
    const size_t lineBytes = 2 * width;
    AverageLine8<BelowNextUnit<Prefetch3DNow>>(out, above, above + lineBytes, above + 2 * lineBytes, lineBytes);
}

// The wide bodies' stores and prefetches, as measured by scripts/bench (README, Benchmarks).
using WideBlendPolicy = PlainStoresNoPrefetch;

__attribute__((target("mmx,sse2"))) void AveragingLineSse2(uint8_t* out, const uint8_t* above, size_t width) {
    const size_t lineBytes = 2 * width;
    AverageLine16<WideBlendPolicy>(out, above, above + lineBytes, above + 2 * lineBytes, lineBytes);
}

__attribute__((target("mmx,avx2"))) void AveragingLineAvx2(uint8_t* out, const uint8_t* above, size_t width) {
    const size_t lineBytes = 2 * width;
    AverageLine32<WideBlendPolicy>(out, above, above + lineBytes, above + 2 * lineBytes, lineBytes);
}

}  // namespace

void BlendFramePlain(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<PlainLine>(record.Engine, destination, source);
}

MORVATH_SIMD_ENTRY("mmx")
void BlendFrameMmx(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<HalvingLineMmx>(record.Engine, destination, source);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse")
void BlendFrameSse(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<AveragingLineSse>(record.Engine, destination, source);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void BlendFrameSse2(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<AveragingLineSse2>(record.Engine, destination, source);
    if (WideBlendPolicy::kStream)
        _mm_sfence();
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void BlendFrameAvx2(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<AveragingLineAvx2>(record.Engine, destination, source);
    if (WideBlendPolicy::kStream)
        _mm_sfence();
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,3dnow,3dnowa")
void BlendFrame3DNowExt(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<AveragingLine3DNowExt>(record.Engine, destination, source);
    _m_femms();
}

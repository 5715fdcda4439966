// Vertical 1-2-1 blend of packed 4:2:2 frames in four variants (plain, MMX, SSE, 3DNow! with
// extensions). All four share one frame walk; they differ in their byte arithmetic and their
// unit of work, and each finishes the pixels its units leave with its own byte result.
#include "dil_kni.h"

#include <cstddef>
#include <cstring>

#include <mm3dnow.h>
#include <mmintrin.h>
#include <xmmintrin.h>

// Instruction sets are enabled per function: the i686 build compiles this file at the plain
// baseline, so only functions carrying a target attribute may contain SIMD instructions.
// Entry points also realign the stack, since the streaming threads of other modules
// guarantee only 4-byte alignment on 32-bit Windows.
#if defined(__i386__)
#define MORVATH_SIMD_ENTRY(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define MORVATH_SIMD_ENTRY(isa) __attribute__((target(isa)))
#endif
#define MORVATH_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace {

// One interior line: writes 2 * width bytes at out from the source lines above, middle
// (above + 2 * width) and below (middle + 2 * width).
using LineBlend = void (*)(uint8_t* out, const uint8_t* above, size_t width);

// Copies line 0, blends lines 1 to H - 2, copies line H - 1 when H > 1; nothing for H <= 0.
// The source advances by 2W bytes a line, the destination by the pitch. The walk carries no
// target, so the plain routine shares it; a SIMD line function keeps its own target and is
// reached by a direct call (which the compiler may still fold into the SIMD entry point).
template <LineBlend blendLine>
MORVATH_ALWAYS_INLINE void WalkFrame(const EngineState& engine, uint8_t* destination, const uint8_t* source) {
    const int32_t height = engine.ImageHeight;
    if (height <= 0)
        return;
    const size_t width = engine.ImageWidth > 0 ? static_cast<size_t>(engine.ImageWidth) : 0;
    const size_t lineBytes = 2 * width;
    const ptrdiff_t pitch = engine.OutputPitch;

    std::memcpy(destination, source, lineBytes);
    for (int32_t y = 1; y < height - 1; ++y)
        blendLine(destination + y * pitch, source + static_cast<size_t>(y - 1) * lineBytes, width);
    if (height > 1)
        std::memcpy(destination + (height - 1) * pitch, source + static_cast<size_t>(height - 1) * lineBytes,
                    lineBytes);
}

// Scalar byte results of the variants, also used to finish the lines of the SIMD variants.
MORVATH_ALWAYS_INLINE uint8_t PlainByte(unsigned above, unsigned middle, unsigned below) {
    return static_cast<uint8_t>((above + 2 * middle + below) >> 2);
}

MORVATH_ALWAYS_INLINE uint8_t HalvingByte(unsigned above, unsigned middle, unsigned below) {
    return static_cast<uint8_t>((((above >> 1) + (below >> 1)) >> 1) + (middle >> 1));
}

MORVATH_ALWAYS_INLINE unsigned RoundingAverage(unsigned x, unsigned y) { return (x + y + 1) >> 1; }

// The outer lines are averaged first; the other order rounds differently.
MORVATH_ALWAYS_INLINE uint8_t AveragingByte(unsigned above, unsigned middle, unsigned below) {
    return static_cast<uint8_t>(RoundingAverage(RoundingAverage(above, below), middle));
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

// 8-byte loads and stores that need no alignment (movq).
__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE __m64 Load8(const uint8_t* p) {
    return *reinterpret_cast<const __m64_u*>(p);
}

__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE void Store8(uint8_t* p, __m64 value) {
    *reinterpret_cast<__m64_u*>(p) = value;
}

// Halves each byte: the mask clears every low bit first, so the 64-bit shift moves no bit
// into the neighbouring byte.
__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE __m64 HalveBytes(__m64 value, __m64 lowBitsClear) {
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
        const __m64 outer = _mm_add_pi8(HalveBytes(Load8(above + i), lowBitsClear),
                                        HalveBytes(Load8(below + i), lowBitsClear));
        Store8(out + i, _mm_add_pi8(HalveBytes(outer, lowBitsClear), HalveBytes(Load8(middle + i), lowBitsClear)));
    }
    // The 8-byte units stop at 8 * (W >> 2); the last W mod 4 pixels are finished byte by byte.
    for (; i < lineBytes; ++i)
        out[i] = HalvingByte(above[i], middle[i], below[i]);
}

// pavgb is an SSE integer instruction and one of the 3DNow! extensions alike. The builtin is
// checked against the instruction sets of the function it is finally inlined into, so the
// shared averaging body below can carry the common "mmx" target only.
__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE __m64 AverageBytes(__m64 x, __m64 y) {
    using Bytes8 = char __attribute__((vector_size(8)));
    return reinterpret_cast<__m64>(__builtin_ia32_pavgb(reinterpret_cast<Bytes8>(x), reinterpret_cast<Bytes8>(y)));
}

__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE void AveragingStep(uint8_t* out, const uint8_t* above,
                                                                        const uint8_t* middle, const uint8_t* below) {
    Store8(out, AverageBytes(AverageBytes(Load8(above), Load8(below)), Load8(middle)));
}

struct PrefetchNonTemporal {
    static MORVATH_ALWAYS_INLINE void Issue(const uint8_t* address) {
        _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_NTA);
    }
};

// Written out: the compiler's prefetch builtin becomes the SSE prefetcht0 wherever it assumes
// SSE prefetches exist (always on x86-64), and a 3DNow! processor without SSE has only this one.
struct Prefetch3DNow {
    static MORVATH_ALWAYS_INLINE void Issue(const uint8_t* address) { __asm__ __volatile__("prefetch %a0" : : "p"(address)); }
};

// The averaging line of BlendFrameSse and BlendFrame3DNowExt, which differ only in their
// prefetch: 32-byte units of four 8-byte steps, each unit prefetching the next unit of the
// line below, then one 16-byte unit when W has bit 3 set.
template <class Prefetch>
__attribute__((target("mmx"))) MORVATH_ALWAYS_INLINE void AveragingLine(uint8_t* out, const uint8_t* above,
                                                                        size_t width) {
    const size_t lineBytes = 2 * width;
    const uint8_t* middle = above + lineBytes;
    const uint8_t* below = middle + lineBytes;
    size_t i = 0;
    for (size_t units = width >> 4; units != 0; --units, i += 32) {
        Prefetch::Issue(below + i + 32);
        AveragingStep(out + i + 0, above + i + 0, middle + i + 0, below + i + 0);
        AveragingStep(out + i + 8, above + i + 8, middle + i + 8, below + i + 8);
        AveragingStep(out + i + 16, above + i + 16, middle + i + 16, below + i + 16);
        AveragingStep(out + i + 24, above + i + 24, middle + i + 24, below + i + 24);
    }
    if ((width & 8) != 0) {
        AveragingStep(out + i + 0, above + i + 0, middle + i + 0, below + i + 0);
        AveragingStep(out + i + 8, above + i + 8, middle + i + 8, below + i + 8);
        i += 16;
    }
    // The units stop at 2 * (W - W mod 8) bytes; the last W mod 8 pixels are finished byte by byte.
    for (; i < lineBytes; ++i)
        out[i] = AveragingByte(above[i], middle[i], below[i]);
}

__attribute__((target("mmx,sse"))) void AveragingLineSse(uint8_t* out, const uint8_t* above, size_t width) {
    AveragingLine<PrefetchNonTemporal>(out, above, width);
}

__attribute__((target("mmx,3dnow,3dnowa"))) void AveragingLine3DNowExt(uint8_t* out, const uint8_t* above,
                                                                      size_t width) {
    AveragingLine<Prefetch3DNow>(out, above, width);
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

MORVATH_SIMD_ENTRY("mmx,3dnow,3dnowa")
void BlendFrame3DNowExt(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    WalkFrame<AveragingLine3DNowExt>(record.Engine, destination, source);
    _m_femms();
}

// The SSE conversions: blending. The work line of source line y (in the walk's order) is
// B(source line y - 1, y, y + 1), centred on its own line, for 1 <= y <= N - 2; the lines of
// source lines 0 and N - 1, which lack a neighbour, are copies of them, as in the packed
// blends. "YV12" copies every chroma line; "Y41P" takes each line pair's chroma from the
// blend centred on its second line, or T of the pair when that line is the frame's last.
//
// Each conversion has three bodies with the same bytes: 8-byte MMX registers (the Sse forms),
// 16-byte SSE2 and 32-byte AVX2 registers. The luma lines are the averaging kernels of
// dil_kni_average.h; the columns past the last vector are finished with the same B.
//
// The bodies are written once here for any store and prefetch choice (ConversionStores): the
// module instantiates them with the choice it ships (clrcvKNI.cpp), the benchmark with others
// to show what streaming stores and prefetches cost or gain; the choice changes speed only,
// never a byte. Prefetches are prefetchnta (the line above, then the line below, then the
// middle one), streamed stores movntq for the luma. An sfence before returning makes streamed
// stores visible to the packer and to other threads, and emms leaves the floating-point unit
// usable wherever MMX registers were used.
#pragma once

#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "Preproc/DIntrlce/clrcvLayout.h"

namespace BlendingConversions {

// The planar luma lines' policy for the averaging kernels (dil_kni_average.h).
template <bool kStreamLuma, bool kPrefetch, ptrdiff_t kDistance>
struct LumaPolicy {
    static constexpr bool kStream = kStreamLuma;
    static void Prefetch(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
        if (kPrefetch) {
            PrefetchNta(a + kDistance);
            PrefetchNta(c + kDistance);
            PrefetchNta(m + kDistance);
        }
    }
};

// Where the conversions stream their stores and prefetch, for the 8-byte bodies (narrow) and
// the 16- and 32-byte ones (wide); bytes never depend on it. The narrow luma prefetches 96
// bytes ahead per 32-byte step, the wide 256, "Y41P" 72 per 16-pixel unit. The wide "Y41P"
// bodies blend through a buffer on the stack and never prefetch.
template <bool kNarrowStreamStores, bool kNarrowPrefetches, bool kWideStreamStores, bool kWidePrefetches>
struct ConversionStores {
    static constexpr bool kNarrowStream = kNarrowStreamStores;
    static constexpr bool kNarrowPrefetch = kNarrowPrefetches;
    static constexpr bool kWideStream = kWideStreamStores;
    using NarrowLuma = LumaPolicy<kNarrowStreamStores, kNarrowPrefetches, 96>;
    using WideLuma = LumaPolicy<kWideStreamStores, kWidePrefetches, 256>;
};

constexpr ptrdiff_t kY41PPrefetchDistance = 72;

// One line of blended luma from three planar source lines, at each width.
template <class Stores>
__attribute__((target("mmx,sse"))) void BlendPlanarLine8(uint8_t* out, const uint8_t* a, const uint8_t* m,
                                                         const uint8_t* c, int32_t width) {
    AverageLine8<typename Stores::NarrowLuma>(out, a, m, c, static_cast<size_t>(width));
}

template <class Stores>
__attribute__((target("mmx,sse2"))) void BlendPlanarLine16(uint8_t* out, const uint8_t* a, const uint8_t* m,
                                                       const uint8_t* c, int32_t width) {
    AverageLine16<typename Stores::WideLuma>(out, a, m, c, static_cast<size_t>(width));
}

template <class Stores>
__attribute__((target("mmx,avx2"))) void BlendPlanarLine32(uint8_t* out, const uint8_t* a, const uint8_t* m,
                                                       const uint8_t* c, int32_t width) {
    AverageLine32<typename Stores::WideLuma>(out, a, m, c, static_cast<size_t>(width));
}

using PlanarLine = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c, int32_t width);

// The blended luma of one planar source line, or its copy at the top and bottom edges of
// the frame: B(v, v, v) = v, so the edge line is blended with itself and gets the same
// units, tail, prefetches and stores as every other line.
template <PlanarLine blendLine>
MORVATH_ALWAYS_INLINE void BlendPlanarLumaLine(uint8_t* out, const uint8_t* line, int32_t y, int32_t lines,
                                               ptrdiff_t sourceStride, int32_t width) {
    if (y == 0 || y == lines - 1)
        blendLine(out, line, line, line, width);
    else
        blendLine(out, line - sourceStride, line, line + sourceStride, width);
}

// Sixteen pixels of "Y41P" (two blocks, 24 bytes) blended from three lines. Bytes b0..b23:
//   block 0: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7, block 1 the same from b12 on.
struct Y41PUnit {
    __m64 Luma0;    // Y0..Y7 of block 0
    __m64 Luma1;    // Y0..Y7 of block 1
    __m64 U;        // U0 U0 U4 U4 U0' U0' U4' U4'
    __m64 V;        // V0 V0 V4 V4 V0' V0' V4' V4'
};

// Separates the three blended 8-byte groups of two blocks.
MORVATH_SIMD_INLINE("mmx,sse") Y41PUnit SeparateY41PUnit(__m64 g0, __m64 g1, __m64 g2) {
    const __m64 lowBytes = _mm_set_pi32(0x00FF00FF, 0x00FF00FF);
    const __m64 lowDword = _mm_set_pi32(0, -1);
    const __m64 highDword = _mm_set_pi32(-1, 0);
    Y41PUnit unit;
    // words of g0 >> 8: Y0 Y1 Y2 Y3 -> packed: Y0 Y1 Y2 Y3 0 0 0 0
    const __m64 oddOfG0 = _mm_packs_pu16(_mm_srli_pi16(g0, 8), _mm_setzero_si64());
    // g1 << 32: 0 0 0 0 Y4 Y5 Y6 Y7 -> with the above: Y0 .. Y7
    unit.Luma0 = _mm_or_si64(oddOfG0, _mm_slli_si64(g1, 32));

    // words of g1 >> 8: Y5 Y7 Y0' Y1'; of g2 >> 8: Y2' Y3' Y5' Y7' -> packed: Y5 Y7 Y0' Y1' Y2' Y3' Y5' Y7'
    const __m64 oddOfG1G2 = _mm_packs_pu16(_mm_srli_pi16(g1, 8), _mm_srli_pi16(g2, 8));
    // words 1, 2 to the bottom: Y0' Y1' Y2' Y3' (upper half dropped by the mask)
    const __m64 firstFour = _mm_and_si64(_mm_shuffle_pi16(oddOfG1G2, _MM_SHUFFLE(3, 3, 2, 1)), lowDword);
    // g2's upper half: 0 0 0 0 Y4' Y5' Y6' Y7' -> with the above: Y0' .. Y7'
    unit.Luma1 = _mm_or_si64(firstFour, _mm_and_si64(g2, highDword));

    // even bytes as words: g0 -> U0 V0 U4 V4; g1 -> Y4 Y6 U0' V0'; g2 -> U4' V4' Y4' Y6'
    const __m64 chroma0 = _mm_and_si64(g0, lowBytes);
    const __m64 evenOfG1 = _mm_and_si64(g1, lowBytes);
    const __m64 evenOfG2 = _mm_and_si64(g2, lowBytes);
    // g2's words swapped by halves: Y4' Y6' U4' V4'; upper halves joined: U0' V0' U4' V4'
    const __m64 chroma1 = _mm_unpackhi_pi32(evenOfG1, _mm_shuffle_pi16(evenOfG2, _MM_SHUFFLE(1, 0, 3, 2)));
    // packed: U0 V0 U4 V4 U0' V0' U4' V4'
    const __m64 chroma = _mm_packs_pu16(chroma0, chroma1);
    // U as words: U0 U4 U0' U4'; V as words: V0 V4 V0' V4'
    const __m64 uWords = _mm_and_si64(chroma, lowBytes);
    const __m64 vWords = _mm_srli_pi16(chroma, 8);
    // each word's byte copied into its upper byte: U0 U0 U4 U4 U0' U0' U4' U4' (and V alike)
    unit.U = _mm_or_si64(uWords, _mm_slli_pi16(uWords, 8));
    unit.V = _mm_or_si64(vWords, _mm_slli_pi16(vWords, 8));
    return unit;
}

MORVATH_SIMD_INLINE("mmx,sse") void StoreY41PUnit(uint8_t* out, uint8_t* u, uint8_t* v, const Y41PUnit& unit,
                                                   bool stream) {
    if (stream) {
        StreamMmx(out, unit.Luma0);
        StreamMmx(out + 8, unit.Luma1);
    } else {
        StoreMmx(out, unit.Luma0);
        StoreMmx(out + 8, unit.Luma1);
    }
    if (u != nullptr) {
        StoreMmx(u, unit.U);
        StoreMmx(v, unit.V);
    }
}

// The pixels of a "Y41P" line past its last whole unit, one at a time with the same B.
MORVATH_ALWAYS_INLINE void FinishY41PLine(uint8_t* out, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* m,
                                          const uint8_t* c, int32_t width, int32_t units) {
    const int32_t readable = Y41PReadableBytes(width);
    for (int32_t x = 16 * units; x < width; ++x) {
        const int32_t byte = Y41PLumaByte(x, readable);
        out[x] = byte < 0 ? 0 : BlendB(a[byte], m[byte], c[byte]);
    }
    if (u != nullptr) {
        for (int32_t j = 8 * units; j < (width >> 1); ++j) {
            const int32_t byte = Y41PChromaByte(j);
            u[j] = BlendB(a[byte], m[byte], c[byte]);
            v[j] = BlendB(a[byte + 2], m[byte + 2], c[byte + 2]);
        }
    }
}

// One "Y41P" line triple: blended luma into `out`, and, when `u` is not null, the blended
// chroma of each pixel pair into `u` and `v`. The 8-byte body blends each unit's three
// groups in MMX registers.
template <class Stores>
__attribute__((target("mmx,sse"))) void BlendY41PLine8(uint8_t* out, uint8_t* u, uint8_t* v, const uint8_t* a,
                                                       const uint8_t* m, const uint8_t* c, int32_t width) {
    const int32_t units = width >> 4;
    for (int32_t n = 0; n < units; ++n) {
        const ptrdiff_t in = 24 * n;
        if (Stores::kNarrowPrefetch) {
            PrefetchNta(a + in + kY41PPrefetchDistance);
            PrefetchNta(c + in + kY41PPrefetchDistance);
            PrefetchNta(m + in + kY41PPrefetchDistance);
        }
        const Y41PUnit unit = SeparateY41PUnit(BlendBMmxAt(a + in, m + in, c + in),
                                               BlendBMmxAt(a + in + 8, m + in + 8, c + in + 8),
                                               BlendBMmxAt(a + in + 16, m + in + 16, c + in + 16));
        StoreY41PUnit(out + 16 * n, u ? u + 8 * n : nullptr, u ? v + 8 * n : nullptr, unit, Stores::kNarrowStream);
    }
    FinishY41PLine(out, u, v, a, m, c, width, units);
}

// The wide bodies blend the source bytes of up to kY41PChunkUnits units at once into a
// buffer on the stack with the wide kernel, then separate each unit's groups from it in MMX
// registers: the separation's word shuffles exist for 8-byte registers only.
constexpr int32_t kY41PChunkUnits = 8;

using BlendBytes = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c, size_t bytes);

inline __attribute__((target("mmx,sse2"))) void BlendBytes16(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                  size_t bytes) {
    AverageLine16<PlainStoresNoPrefetch>(out, a, m, c, bytes);
}

inline __attribute__((target("mmx,avx2"))) void BlendBytes32(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                  size_t bytes) {
    AverageLine32<PlainStoresNoPrefetch>(out, a, m, c, bytes);
}

template <class Stores, BlendBytes blendBytes>
MORVATH_SIMD_INLINE("mmx,sse") void BlendY41PLineWide(uint8_t* out, uint8_t* u, uint8_t* v, const uint8_t* a,
                                             const uint8_t* m, const uint8_t* c, int32_t width) {
    alignas(32) uint8_t blended[24 * kY41PChunkUnits];
    const int32_t units = width >> 4;
    for (int32_t first = 0; first < units; first += kY41PChunkUnits) {
        const int32_t count = units - first < kY41PChunkUnits ? units - first : kY41PChunkUnits;
        const ptrdiff_t in = 24 * first;
        blendBytes(blended, a + in, m + in, c + in, 24 * static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            const int32_t n = first + k;
            const uint8_t* g = blended + 24 * k;
            const Y41PUnit unit = SeparateY41PUnit(LoadMmx(g), LoadMmx(g + 8), LoadMmx(g + 16));
            StoreY41PUnit(out + 16 * n, u ? u + 8 * n : nullptr, u ? v + 8 * n : nullptr, unit, Stores::kWideStream);
        }
    }
    FinishY41PLine(out, u, v, a, m, c, width, units);
}

template <class Stores>
__attribute__((target("mmx,sse,sse2"))) void BlendY41PLine16(uint8_t* out, uint8_t* u, uint8_t* v,
                                                             const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                             int32_t width) {
    BlendY41PLineWide<Stores, BlendBytes16>(out, u, v, a, m, c, width);
}

template <class Stores>
__attribute__((target("mmx,sse,sse2,avx2"))) void BlendY41PLine32(uint8_t* out, uint8_t* u, uint8_t* v,
                                                             const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                             int32_t width) {
    BlendY41PLineWide<Stores, BlendBytes32>(out, u, v, a, m, c, width);
}

using Y41PLine = void (*)(uint8_t* out, uint8_t* u, uint8_t* v, const uint8_t* a, const uint8_t* m,
                          const uint8_t* c, int32_t width);

// "YV12", "I420" and "NV12": the same luma, the chroma taken through the source's layout.
template <PlanarLine blendLine, class Layout>
MORVATH_ALWAYS_INLINE void ConvertYV12Body(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = Layout::Planes(c, source);
    const ptrdiff_t workStride = c.WorkWidth;
    const ptrdiff_t sourceStride = c.SourceWidth;
    const ptrdiff_t workChromaStride = c.WorkWidth >> 1;
    const size_t chromaBytes = static_cast<size_t>(width >> 1);

    uint8_t* luma = work.Y;
    const uint8_t* in = planes.Y;
    for (int32_t y = 0; y < lines; ++y) {
        BlendPlanarLumaLine<blendLine>(luma, in, y, lines, sourceStride, width);
        if ((y & 1) == 0 && y + 1 < lines) {
            // The chroma line of source lines y and y + 1: all N >> 1 of them.
            const int32_t k = y >> 1;
            CopyChromaLine<Layout>(work.U + k * workChromaStride, work.V + k * workChromaStride, planes, c, k,
                                   chromaBytes);
        }
        luma += workStride;
        in += sourceStride;
    }
}

template <PlanarLine blendLine>
MORVATH_ALWAYS_INLINE void ConvertYVU9Body(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = YVU9SourcePlanes(c, source);
    uint8_t* luma = work.Y;
    const uint8_t* in = planes.Y;
    for (int32_t y = 0; y < lines; ++y) {
        BlendPlanarLumaLine<blendLine>(luma, in, y, lines, c.SourceWidth, width);
        luma += c.WorkWidth;
        in += c.SourceWidth;
    }
    ConvertYVU9Chroma(c, workFrame, source);
}

// Walks the WorkFrame bottom-up: source line y lands y lines above the last line. The
// WorkFrame chroma lines hold the source line pairs (2j, 2j + 1), or (2j + 1, 2j + 2) with an
// odd N, whose source line 0 then lands on the unpaired last line and has no chroma line of
// its own. A pair's chroma is that of the blend centred on its second line, written while that
// line's luma is blended; the last pair, whose second line is the frame's last and is copied,
// takes T of its two lines instead.
template <Y41PLine blendLine>
MORVATH_ALWAYS_INLINE void ConvertY41PBody(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    const ptrdiff_t workStride = c.WorkWidth;
    const ptrdiff_t lineBytes = Y41PLineBytes(c);
    const ptrdiff_t chromaStride = c.WorkWidth >> 1;
    uint8_t* luma = BottomUpPlaneStarts(c, workFrame).Y;
    const uint8_t* in = Y41PSourceStart(c, source);

    // The edge lines are blended with themselves: B(v, v, v) = v gives their luma unchanged.
    blendLine(luma, nullptr, nullptr, in, in, in, width);
    if (lines == 1)
        return;

    const PlaneStarts chroma = Y41PChromaWalkStarts(c, workFrame);
    uint8_t* u = chroma.U;
    uint8_t* v = chroma.V;
    const int32_t secondOfPair = (lines & 1) ? 0 : 1;  // parity of a pair's second line
    for (int32_t y = 1; y < lines - 1; ++y) {
        const uint8_t* line = in + y * lineBytes;
        uint8_t* out = luma - y * workStride;
        const bool withChroma = (y & 1) == secondOfPair;
        blendLine(out, withChroma ? u : nullptr, v, line - lineBytes, line, line + lineBytes, width);
        if (withChroma) {
            u -= chromaStride;
            v -= chromaStride;
        }
    }
    const uint8_t* last = in + (lines - 1) * lineBytes;
    blendLine(luma - (lines - 1) * workStride, nullptr, nullptr, last, last, last, width);
    // The last pair: T of source lines N - 2 and N - 1, each sample over its pixel pairs.
    for (int32_t j = 0; j < (width >> 1); ++j) {
        const int32_t byte = Y41PChromaByte(j);
        u[j] = AverageT(last[byte - lineBytes], last[byte]);
        v[j] = AverageT(last[byte + 2 - lineBytes], last[byte + 2]);
    }
}

// Whole conversions, each the body of the entry point of its name (ConvertYV12Sse and so on),
// whose instruction sets the entry must carry. The 8-byte and the "Y41P" bodies always fence;
// the wide planar ones when they stream.
// Layout: ChromaYV12, ChromaI420 or ChromaNV12, where the source keeps its chroma.
template <class Stores, class Layout = ChromaYV12>
MORVATH_SIMD_INLINE("mmx,sse") void ConvertYV12SseWith(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Body<BlendPlanarLine8<Stores>, Layout>(record, workFrame, source);
    _mm_sfence();
    _mm_empty();
}

template <class Stores, class Layout = ChromaYV12>
MORVATH_SIMD_INLINE("mmx,sse2") void ConvertYV12Sse2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Body<BlendPlanarLine16<Stores>, Layout>(record, workFrame, source);
    if (Stores::kWideStream)
        _mm_sfence();
}

template <class Stores, class Layout = ChromaYV12>
MORVATH_SIMD_INLINE("mmx,avx2") void ConvertYV12Avx2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYV12Body<BlendPlanarLine32<Stores>, Layout>(record, workFrame, source);
    if (Stores::kWideStream)
        _mm_sfence();
    _mm256_zeroupper();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,sse") void ConvertYVU9SseWith(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Body<BlendPlanarLine8<Stores>>(record, workFrame, source);
    _mm_sfence();
    _mm_empty();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,sse2") void ConvertYVU9Sse2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Body<BlendPlanarLine16<Stores>>(record, workFrame, source);
    if (Stores::kWideStream)
        _mm_sfence();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,avx2") void ConvertYVU9Avx2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertYVU9Body<BlendPlanarLine32<Stores>>(record, workFrame, source);
    if (Stores::kWideStream)
        _mm_sfence();
    _mm256_zeroupper();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,sse") void ConvertY41PSseWith(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PBody<BlendY41PLine8<Stores>>(record, workFrame, source);
    _mm_sfence();
    _mm_empty();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,sse,sse2") void ConvertY41PSse2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PBody<BlendY41PLine16<Stores>>(record, workFrame, source);
    _mm_sfence();
    _mm_empty();
}

template <class Stores>
MORVATH_SIMD_INLINE("mmx,sse,sse2,avx2") void ConvertY41PAvx2With(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertY41PBody<BlendY41PLine32<Stores>>(record, workFrame, source);
    _mm_sfence();
    _mm_empty();
    _mm256_zeroupper();
}

}  // namespace BlendingConversions

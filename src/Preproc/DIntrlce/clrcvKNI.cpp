// The SSE conversions: blending. The work line of source line y (in the walk's order) is
// B(source line y - 1, y, y + 1), centred on its own line, for 1 <= y <= N - 2; the lines of
// source lines 0 and N - 1, which lack a neighbour, are copies of them, as in the packed
// blends. "YV12" copies every chroma line; "Y41P" takes each line pair's chroma from the
// blend centred on its second line, or T of the pair when that line is the frame's last.
//
// The luma runs in units of 16 pixels, two units per step, then a single unit when the count
// is odd; the columns past the last unit are finished byte by byte with the same B. Prefetches
// (prefetchnta: the line above, then the line below, then the middle one) and the
// non-temporal luma stores (movntq) are speed measures only; an sfence before returning makes
// those stores visible to the packer and to other threads, and emms leaves the floating-point
// unit usable.
#include <cstddef>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "Preproc/DIntrlce/clrcvLayout.h"

// The benchmark builds this file a second time without the prefetches or the non-temporal
// stores, in a namespace of its own, to show what they cost or gain.
#if defined(CLRCV_BENCH_WITHOUT_PREFETCH_AND_STREAMING)
#define CLRCV_PREFETCH(p) ((void)(p))
#define CLRCV_STREAM(p, v) StoreMmx((p), (v))
namespace WithoutPrefetchAndStreaming {
#elif defined(CLRCV_BENCH_WITHOUT_STREAMING)
#define CLRCV_PREFETCH(p) PrefetchNta(p)
#define CLRCV_STREAM(p, v) StoreMmx((p), (v))
namespace WithoutStreaming {
#else
#define CLRCV_PREFETCH(p) PrefetchNta(p)
#define CLRCV_STREAM(p, v) StreamMmx((p), (v))
#endif

namespace {

constexpr ptrdiff_t kPlanarPrefetchDistance = 96;  // bytes ahead, per 32-pixel step
constexpr ptrdiff_t kY41PPrefetchDistance = 72;    // bytes ahead, per 16-pixel unit

// One line of blended luma from three planar source lines.
CLRCV_SSE_INLINE void BlendPlanarLine(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                      int32_t width) {
    const int32_t units = width >> 4;
    int32_t x = 0;
    for (int32_t pair = 0; pair < (units >> 1); ++pair, x += 32) {
        CLRCV_PREFETCH(a + x + kPlanarPrefetchDistance);
        CLRCV_PREFETCH(c + x + kPlanarPrefetchDistance);
        CLRCV_PREFETCH(m + x + kPlanarPrefetchDistance);
        CLRCV_STREAM(out + x, BlendBMmxAt(a + x, m + x, c + x));
        CLRCV_STREAM(out + x + 8, BlendBMmxAt(a + x + 8, m + x + 8, c + x + 8));
        CLRCV_STREAM(out + x + 16, BlendBMmxAt(a + x + 16, m + x + 16, c + x + 16));
        CLRCV_STREAM(out + x + 24, BlendBMmxAt(a + x + 24, m + x + 24, c + x + 24));
    }
    if (units & 1) {
        CLRCV_STREAM(out + x, BlendBMmxAt(a + x, m + x, c + x));
        CLRCV_STREAM(out + x + 8, BlendBMmxAt(a + x + 8, m + x + 8, c + x + 8));
        x += 16;
    }
    for (; x < width; ++x)
        out[x] = BlendB(a[x], m[x], c[x]);
}

CLRCV_MMX_INLINE void CopyChromaLine(uint8_t* out, const uint8_t* in, int32_t bytes) {
    int32_t i = 0;
    for (; i + 8 <= bytes; i += 8)
        StoreMmx(out + i, LoadMmx(in + i));
    for (; i < bytes; ++i)
        out[i] = in[i];
}

// The blended luma of one planar source line, or its copy at the top and bottom edges of
// the frame: B(v, v, v) = v, so the edge line is blended with itself and gets the same
// units, tail, prefetches and stores as every other line.
CLRCV_SSE_INLINE void BlendPlanarLumaLine(uint8_t* out, const uint8_t* line, int32_t y, int32_t lines,
                                          ptrdiff_t sourceStride, int32_t width) {
    if (y == 0 || y == lines - 1)
        BlendPlanarLine(out, line, line, line, width);
    else
        BlendPlanarLine(out, line - sourceStride, line, line + sourceStride, width);
}

// Sixteen pixels of "Y41P" (two blocks, 24 bytes) blended from three lines. Bytes b0..b23:
//   block 0: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7, block 1 the same from b12 on.
struct Y41PUnit {
    __m64 Luma0;    // Y0..Y7 of block 0
    __m64 Luma1;    // Y0..Y7 of block 1
    __m64 U;        // U0 U0 U4 U4 U0' U0' U4' U4'
    __m64 V;        // V0 V0 V4 V4 V0' V0' V4' V4'
};

CLRCV_SSE_INLINE Y41PUnit BlendY41PUnit(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    const __m64 lowBytes = _mm_set_pi32(0x00FF00FF, 0x00FF00FF);
    const __m64 lowDword = _mm_set_pi32(0, -1);
    const __m64 highDword = _mm_set_pi32(-1, 0);

    // g0 = U0 Y0 V0 Y1 U4 Y2 V4 Y3; g1 = Y4 Y5 Y6 Y7 U0' Y0' V0' Y1'; g2 = U4' Y2' V4' Y3' Y4' Y5' Y6' Y7'
    const __m64 g0 = BlendBMmxAt(a, m, c);
    const __m64 g1 = BlendBMmxAt(a + 8, m + 8, c + 8);
    const __m64 g2 = BlendBMmxAt(a + 16, m + 16, c + 16);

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

// One "Y41P" line triple: blended luma into `out`, and, when `u` is not null, the blended
// chroma of each pixel pair into `u` and `v`.
CLRCV_SSE_INLINE void BlendY41PLine(uint8_t* out, uint8_t* u, uint8_t* v, const uint8_t* a,
                                    const uint8_t* m, const uint8_t* c, int32_t width) {
    const int32_t units = width >> 4;
    for (int32_t n = 0; n < units; ++n) {
        const ptrdiff_t in = 24 * n;
        CLRCV_PREFETCH(a + in + kY41PPrefetchDistance);
        CLRCV_PREFETCH(c + in + kY41PPrefetchDistance);
        CLRCV_PREFETCH(m + in + kY41PPrefetchDistance);
        const Y41PUnit unit = BlendY41PUnit(a + in, m + in, c + in);
        CLRCV_STREAM(out + 16 * n, unit.Luma0);
        CLRCV_STREAM(out + 16 * n + 8, unit.Luma1);
        if (u != nullptr) {
            StoreMmx(u + 8 * n, unit.U);
            StoreMmx(v + 8 * n, unit.V);
        }
    }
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

}  // namespace

CLRCV_SSE_ROUTINE void ConvertYV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = YV12SourcePlanes(c, source);
    const ptrdiff_t workStride = c.WorkWidth;
    const ptrdiff_t sourceStride = c.SourceWidth;
    const ptrdiff_t workChromaStride = c.WorkWidth >> 1;
    const ptrdiff_t sourceChromaStride = c.SourceWidth >> 1;

    uint8_t* luma = work.Y;
    const uint8_t* in = planes.Y;
    for (int32_t y = 0; y < lines; ++y) {
        BlendPlanarLumaLine(luma, in, y, lines, sourceStride, width);
        if ((y & 1) == 0 && y + 1 < lines) {
            // The chroma line of source lines y and y + 1: all N >> 1 of them.
            const int32_t k = y >> 1;
            CopyChromaLine(work.U + k * workChromaStride, planes.U + k * sourceChromaStride, width >> 1);
            CopyChromaLine(work.V + k * workChromaStride, planes.V + k * sourceChromaStride, width >> 1);
        }
        luma += workStride;
        in += sourceStride;
    }
    _mm_sfence();
    _mm_empty();
}

CLRCV_SSE_ROUTINE void ConvertYVU9Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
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
        BlendPlanarLumaLine(luma, in, y, lines, c.SourceWidth, width);
        luma += c.WorkWidth;
        in += c.SourceWidth;
    }
    ConvertYVU9Chroma(c, workFrame, source);
    _mm_sfence();
    _mm_empty();
}

// Walks the WorkFrame bottom-up: source line y lands y lines above the last line. The
// WorkFrame chroma lines hold the source line pairs (2j, 2j + 1), or (2j + 1, 2j + 2) with an
// odd N, whose source line 0 then lands on the unpaired last line and has no chroma line of
// its own. A pair's chroma is that of the blend centred on its second line, written while that
// line's luma is blended; the last pair, whose second line is the frame's last and is copied,
// takes T of its two lines instead.
CLRCV_SSE_ROUTINE void ConvertY41PSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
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
    BlendY41PLine(luma, nullptr, nullptr, in, in, in, width);
    if (lines == 1) {
        _mm_sfence();
        _mm_empty();
        return;
    }

    const PlaneStarts chroma = Y41PChromaWalkStarts(c, workFrame);
    uint8_t* u = chroma.U;
    uint8_t* v = chroma.V;
    const int32_t secondOfPair = (lines & 1) ? 0 : 1;  // parity of a pair's second line
    for (int32_t y = 1; y < lines - 1; ++y) {
        const uint8_t* line = in + y * lineBytes;
        uint8_t* out = luma - y * workStride;
        const bool withChroma = (y & 1) == secondOfPair;
        BlendY41PLine(out, withChroma ? u : nullptr, v, line - lineBytes, line, line + lineBytes, width);
        if (withChroma) {
            u -= chromaStride;
            v -= chromaStride;
        }
    }
    const uint8_t* last = in + (lines - 1) * lineBytes;
    BlendY41PLine(luma - (lines - 1) * workStride, nullptr, nullptr, last, last, last, width);
    // The last pair: T of source lines N - 2 and N - 1, each sample over its pixel pairs.
    for (int32_t j = 0; j < (width >> 1); ++j) {
        const int32_t byte = Y41PChromaByte(j);
        u[j] = AverageT(last[byte - lineBytes], last[byte]);
        v[j] = AverageT(last[byte + 2 - lineBytes], last[byte + 2]);
    }
    _mm_sfence();
    _mm_empty();
}

#if defined(CLRCV_BENCH_WITHOUT_PREFETCH_AND_STREAMING) || defined(CLRCV_BENCH_WITHOUT_STREAMING)
}  // namespace
#endif

// The blend mode's planar road in one pass: each pair of output lines 2k and 2k + 1 is made
// from the source lines it depends on and written as "YUY2" at once, so the frame crosses
// memory once, source in and output out, with no WorkFrame between them. Every byte is the one
// that the conversion of the same set followed by the packer writes:
// - luma: the plain set keeps the even source lines and rebuilds the odd ones as M of the
//   lines above and below (the last odd line repeats the one above); the blending set makes
//   line y B(y - 1, y, y + 1), copying the first and last lines;
// - chroma: the WorkFrame chroma line of the pair, as the conversion of the format fills it
//   ("YVU9" samples spread over 2 x 2 pixels, 128 where no whole sample reaches);
// - edges as the packer makes them: an odd H's last line takes the chroma of the pair above,
//   an odd W's last pixel the U on its left, 128 where there is none.
// The vector steps cover whole steps of 16 or 32 pixels whose chroma lies inside the chroma
// line; the scalar finish of each line pair starts where they stop.
#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "Preproc/DIntrlce/clrcvLayout.h"
#include "cpu/cpu.h"
#include "routine_table.h"

namespace {

struct Frame {
    int32_t Width;
    int32_t Height;
    ptrdiff_t Pitch;
    const uint8_t* Source;
    int32_t LumaSize;  // W * H, which the filter's size checks keep inside 32 bits
};

MORVATH_ALWAYS_INLINE Frame FrameOf(const PackerState& packer, const uint8_t* source) {
    Frame f;
    f.Width = packer.PackWidth;
    f.Height = packer.PackHeight;
    f.Pitch = packer.PackPitch;
    f.Source = source;
    f.LumaSize = static_cast<int32_t>(static_cast<uint32_t>(f.Width) * static_cast<uint32_t>(f.Height));
    return f;
}

// One pixel pair of "YUY2": Y0 U Y1 V.
MORVATH_ALWAYS_INLINE void StorePair(uint8_t* out, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
    out[0] = y0;
    out[1] = u;
    out[2] = y1;
    out[3] = v;
}

// --- Chroma of a line pair ---------------------------------------------------------------
// Each layout names the chroma of output line pair k (the WorkFrame chroma line k): its
// scalar bytes U(j), V(j) for pixel pair j < W >> 1, how many pixels the vector steps may
// cover, and the U V pairs of 16 or 32 pixels in vector registers.
struct ChromaRow {
    const uint8_t* U;
    const uint8_t* V;
    bool Neutral;  // no source sample reaches this line: 128 throughout
};

// The 32-byte steps put 32 pixels as two 32-byte stores, pixels 0-15 and 16-31; the byte
// unpacks that interleave luma and chroma work within 128-bit lanes, so both come in
// quadword order 0 2 | 1 3: luma 0-7 16-23 | 8-15 24-31, and the U V pairs of pixels likewise.
// Given the U and the V of 16 pixel pairs, their pairs in that order: quarters 0 2 | 1 3 of
// each, then interleaved.
MORVATH_SIMD_INLINE("mmx,avx2") __m256i PairsInPutOrder(__m128i u, __m128i v) {
    const __m256i quarters = _mm256_setr_epi32(0, 2, 0, 0, 1, 3, 0, 0);
    return _mm256_unpacklo_epi8(_mm256_permutevar8x32_epi32(_mm256_castsi128_si256(u), quarters),
                                _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(v), quarters));
}

// "YV12" and "I420": one plane each, W >> 1 samples a line.
template <bool kUFirst>
struct SeparatePlanes {
    static ChromaRow Row(const Frame& f, int32_t k) {
        const ptrdiff_t stride = f.Width >> 1;
        const uint8_t* first = f.Source + f.LumaSize + k * stride;
        const uint8_t* second = first + (f.LumaSize >> 2);
        ChromaRow row;
        row.U = kUFirst ? first : second;
        row.V = kUFirst ? second : first;
        row.Neutral = false;
        return row;
    }
    static int32_t VectorPixels(const Frame& f, const ChromaRow&) { return f.Width; }
    static uint8_t U(const Frame&, const ChromaRow& r, int32_t j) { return r.U[j]; }
    static uint8_t V(const Frame&, const ChromaRow& r, int32_t j) { return r.V[j]; }
    // U0 V0 .. U7 V7 of pixels x to x + 15
    MORVATH_SIMD_INLINE("mmx,sse2") __m128i Pairs8(const ChromaRow& r, int32_t x) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.U + (x >> 1))),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.V + (x >> 1))));
    }
    // The pairs of pixels x to x + 31 in the order PutThirtyTwo wants them
    MORVATH_SIMD_INLINE("mmx,avx2") __m256i Pairs16(const ChromaRow& r, int32_t x) {
        return PairsInPutOrder(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.U + (x >> 1))),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.V + (x >> 1))));
    }
};

// "NV12": one plane of U V pairs, W >> 1 pairs a line: already the order "YUY2" wants.
struct InterleavedPlane {
    static ChromaRow Row(const Frame& f, int32_t k) {
        ChromaRow row;
        row.U = f.Source + f.LumaSize + 2 * static_cast<ptrdiff_t>(k) * (f.Width >> 1);
        row.V = row.U + 1;
        row.Neutral = false;
        return row;
    }
    static int32_t VectorPixels(const Frame& f, const ChromaRow&) { return f.Width; }
    static uint8_t U(const Frame&, const ChromaRow& r, int32_t j) { return r.U[2 * j]; }
    static uint8_t V(const Frame&, const ChromaRow& r, int32_t j) { return r.U[2 * j + 1]; }
    MORVATH_SIMD_INLINE("mmx,sse2") __m128i Pairs8(const ChromaRow& r, int32_t x) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.U + x));
    }
    // 32 bytes of pairs in memory order, quadwords 0 2 | 1 3 for PutThirtyTwo
    MORVATH_SIMD_INLINE("mmx,avx2") __m256i Pairs16(const ChromaRow& r, int32_t x) {
        return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.U + x)), 0xD8);
    }
};

// "YVU9": one sample per 4 x 4 pixels, V plane first, W >> 2 samples a line. Line pair k takes
// source line k >> 1 while that is a whole one (k >> 1 < H >> 2), and pixel pair j its sample
// j >> 1 while that is whole (j < 2 (W >> 2)); 128 elsewhere, as the conversion leaves it.
struct QuarterPlanes {
    static ChromaRow Row(const Frame& f, int32_t k) {
        const ptrdiff_t stride = f.Width >> 2;
        ChromaRow row;
        row.V = f.Source + f.LumaSize + (k >> 1) * stride;
        row.U = row.V + (f.LumaSize >> 4);
        row.Neutral = (k >> 1) >= (f.Height >> 2);
        return row;
    }
    static int32_t VectorPixels(const Frame& f, const ChromaRow& r) { return r.Neutral ? 0 : 4 * (f.Width >> 2); }
    static uint8_t U(const Frame& f, const ChromaRow& r, int32_t j) {
        return r.Neutral || j >= 2 * (f.Width >> 2) ? 128 : r.U[j >> 1];
    }
    static uint8_t V(const Frame& f, const ChromaRow& r, int32_t j) {
        return r.Neutral || j >= 2 * (f.Width >> 2) ? 128 : r.V[j >> 1];
    }
    MORVATH_SIMD_INLINE("mmx,sse2") __m128i Pairs8(const ChromaRow& r, int32_t x) {
        uint32_t u4;
        uint32_t v4;
        std::memcpy(&u4, r.U + (x >> 2), 4);
        std::memcpy(&v4, r.V + (x >> 2), 4);
        const __m128i u = _mm_cvtsi32_si128(static_cast<int>(u4));
        const __m128i v = _mm_cvtsi32_si128(static_cast<int>(v4));
        // U0 U0 U1 U1 U2 U2 U3 U3 and V alike, then the pairs U0 V0 U0 V0 U1 V1 ..
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(u, u), _mm_unpacklo_epi8(v, v));
    }
    MORVATH_SIMD_INLINE("mmx,avx2") __m256i Pairs16(const ChromaRow& r, int32_t x) {
        const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.U + (x >> 2)));
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.V + (x >> 2)));
        // U0 U0 .. U7 U7 and V alike: the U and V of each of the 16 pixel pairs
        return PairsInPutOrder(_mm_unpacklo_epi8(u, u), _mm_unpacklo_epi8(v, v));
    }
};

using PlanesYV12 = SeparatePlanes<false>;
using PlanesI420 = SeparatePlanes<true>;

// The last pixel of an odd width, on one line: its luma and the U on its left (128 when it
// has no pixel pair on its left or the line no chroma).
template <class Chroma>
MORVATH_ALWAYS_INLINE void StoreUnpairedPixel(const Frame& f, uint8_t* out, int32_t x, uint8_t luma,
                                              const ChromaRow* row) {
    out[2 * x] = luma;
    out[2 * x + 1] = (row != nullptr && x >= 2) ? Chroma::U(f, *row, (x >> 1) - 1) : 128;
}

// An odd H's last line, which both sets copy from the source: the chroma of the pair above
// (128 where there is none, a frame of one line).
template <class Chroma>
MORVATH_ALWAYS_INLINE void StoreLastOddLine(const Frame& f, uint8_t* output) {
    const int32_t w = f.Width;
    const int32_t h = f.Height;
    const uint8_t* luma = f.Source + static_cast<ptrdiff_t>(h - 1) * w;
    uint8_t* out = output + (h - 1) * f.Pitch;
    const bool paired = h >= 2;
    const ChromaRow row = Chroma::Row(f, paired ? (h >> 1) - 1 : 0);
    int32_t x = 0;
    for (; x + 1 < w; x += 2)
        StorePair(out + 2 * x, luma[x], paired ? Chroma::U(f, row, x >> 1) : 128, luma[x + 1],
                  paired ? Chroma::V(f, row, x >> 1) : 128);
    if (x < w)
        StoreUnpairedPixel<Chroma>(f, out, x, luma[x], paired ? &row : nullptr);
}

// --- Luma of one output line -------------------------------------------------------------
// The blending set: B of three source lines, which are the same line at the frame's edges
// (B(v, v, v) = v gives the copy).
struct Triple {
    const uint8_t* A;
    const uint8_t* M;
    const uint8_t* C;
};

MORVATH_ALWAYS_INLINE Triple BlendTriple(const uint8_t* plane, ptrdiff_t stride, int32_t y, int32_t lines) {
    const uint8_t* line = plane + y * stride;
    if (y == 0 || y == lines - 1)
        return Triple{line, line, line};
    return Triple{line - stride, line, line + stride};
}

MORVATH_ALWAYS_INLINE uint8_t BlendAt(const Triple& t, int32_t x) { return BlendB(t.A[x], t.M[x], t.C[x]); }

// --- The blending set, 16 and 32 pixels a step ---------------------------------------------
// Sixteen pixels of both lines of a pair: 16 blended luma bytes of each, 8 chroma pairs.
MORVATH_SIMD_INLINE("mmx,sse2") void PutSixteen(uint8_t* out0, uint8_t* out1, const Triple& l0, const Triple& l1,
                                                __m128i uv, int32_t x) {
    const __m128i y0 = BlendBSse2At(l0.A + x, l0.M + x, l0.C + x);
    const __m128i y1 = BlendBSse2At(l1.A + x, l1.M + x, l1.C + x);
    // low halves: pixels x to x + 7 (Y0 U0 Y1 V0 ..), high halves: x + 8 to x + 15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + 2 * x), _mm_unpacklo_epi8(y0, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + 2 * x + 16), _mm_unpackhi_epi8(y0, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + 2 * x), _mm_unpacklo_epi8(y1, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + 2 * x + 16), _mm_unpackhi_epi8(y1, uv));
}

// Thirty-two pixels of both lines, `uv` their chroma pairs in put order (PairsInPutOrder):
// the blended luma goes to that order too, and the low and high unpacks are then pixels 0-15
// and 16-31 of the output.
MORVATH_SIMD_INLINE("mmx,avx2") void PutThirtyTwo(uint8_t* out0, uint8_t* out1, const Triple& l0, const Triple& l1,
                                                  __m256i uv, int32_t x) {
    const __m256i y0 = _mm256_permute4x64_epi64(BlendBAvx2At(l0.A + x, l0.M + x, l0.C + x), 0xD8);
    const __m256i y1 = _mm256_permute4x64_epi64(BlendBAvx2At(l1.A + x, l1.M + x, l1.C + x), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + 2 * x), _mm256_unpacklo_epi8(y0, uv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + 2 * x + 32), _mm256_unpackhi_epi8(y0, uv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + 2 * x), _mm256_unpacklo_epi8(y1, uv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + 2 * x + 32), _mm256_unpackhi_epi8(y1, uv));
}

// The vector steps of one line pair, up to `pixels`; returns the first pixel left. The lines
// come by value: the stores through byte pointers could alias lines read through references,
// which the compiler would then load again after every store.
template <class Chroma>
__attribute__((target("mmx,sse2"))) int32_t BlendSteps16(uint8_t* out0, uint8_t* out1, Triple l0, Triple l1,
                                                         ChromaRow row, int32_t pixels) {
    int32_t x = 0;
    for (; x + 16 <= pixels; x += 16)
        PutSixteen(out0, out1, l0, l1, Chroma::Pairs8(row, x), x);
    return x;
}

// The 32-byte steps prefetch the luma lines of the line pair kAheadPairs pairs below: from
// memory this took the road from about 1.5 to about 1.1 times memcpy in scripts/bench, at no
// cost hot in cache. The chroma lines, read at a half or a quarter of the luma's pace, are left
// to the processor's own prefetcher: prefetching them too measured slower hot in cache
// (SelectedYV12Path/1920x1080 1.27 against 1.16-1.22 times memcpy) and no faster from memory.
// A prefetch past the frame is only a hint and reads nothing.
constexpr int32_t kAheadPairs = 4;

template <class Chroma>
__attribute__((target("mmx,avx2"))) int32_t BlendSteps32(uint8_t* out0, uint8_t* out1, Triple l0, Triple l1,
                                                         ChromaRow row, int32_t pixels) {
    int32_t x = 0;
    const ptrdiff_t stride = l1.M - l0.M;  // W: the middle lines are always the pair's own
    const uint8_t* luma = l1.M + (2 * kAheadPairs + 1) * stride;  // line 2k + 2 + 2 kAheadPairs
    for (; x + 32 <= pixels; x += 32) {
        PrefetchNta(luma + x);
        PrefetchNta(luma + stride + x);
        PutThirtyTwo(out0, out1, l0, l1, Chroma::Pairs16(row, x), x);
    }
    if (x + 16 <= pixels) {
        PutSixteen(out0, out1, l0, l1, Chroma::Pairs8(row, x), x);
        x += 16;
    }
    return x;
}

template <class Chroma>
using BlendStepRoutine = int32_t (*)(uint8_t* out0, uint8_t* out1, Triple l0, Triple l1, ChromaRow row,
                                     int32_t pixels);

// Whole frames of the blending set: the vector steps, then each line pair finished pixel pair
// by pixel pair with the same B, then an odd H's last line.
template <class Chroma, BlendStepRoutine<Chroma> steps>
MORVATH_ALWAYS_INLINE void BlendFrameOnePass(const Frame& f, uint8_t* output) {
    const int32_t w = f.Width;
    const int32_t h = f.Height;
    if (w <= 0 || h <= 0)
        return;
    for (int32_t k = 0; 2 * k + 1 < h; ++k) {
        const Triple l0 = BlendTriple(f.Source, w, 2 * k, h);
        const Triple l1 = BlendTriple(f.Source, w, 2 * k + 1, h);
        const ChromaRow row = Chroma::Row(f, k);
        uint8_t* out0 = output + 2 * k * f.Pitch;
        uint8_t* out1 = out0 + f.Pitch;
        int32_t x = steps(out0, out1, l0, l1, row, Chroma::VectorPixels(f, row));
        for (; x + 1 < w; x += 2) {
            const uint8_t u = Chroma::U(f, row, x >> 1);
            const uint8_t v = Chroma::V(f, row, x >> 1);
            StorePair(out0 + 2 * x, BlendAt(l0, x), u, BlendAt(l0, x + 1), v);
            StorePair(out1 + 2 * x, BlendAt(l1, x), u, BlendAt(l1, x + 1), v);
        }
        if (x < w) {
            StoreUnpairedPixel<Chroma>(f, out0, x, BlendAt(l0, x), &row);
            StoreUnpairedPixel<Chroma>(f, out1, x, BlendAt(l1, x), &row);
        }
    }
    if (h & 1)
        StoreLastOddLine<Chroma>(f, output);  // an edge line: B of itself, its copy
}

// --- The plain set -----------------------------------------------------------------------
// Field keeping: output line 2k is source line 2k, line 2k + 1 is M(2k, 2k + 2), or line 2k
// again when 2k + 2 is past the frame; an odd H's last line is a kept one. Four pixels at a
// time in general registers, then pixel pairs.
MORVATH_ALWAYS_INLINE uint32_t AverageM4(uint32_t a, uint32_t b) {
    constexpr uint32_t kLowBitsClear = 0xFEFEFEFEu;
    return ((a & kLowBitsClear) >> 1) + ((b & kLowBitsClear) >> 1);
}

// Four bytes spread to the even bytes of a 64-bit word (byte 0 of memory is the low byte).
MORVATH_ALWAYS_INLINE uint64_t SpreadToEvenBytes(uint32_t four) {
    uint64_t t = four;
    t = (t | t << 16) & 0x0000FFFF0000FFFFull;
    return (t | t << 8) & 0x00FF00FF00FF00FFull;
}

template <class Chroma>
MORVATH_ALWAYS_INLINE void PlainLinePair(const Frame& f, uint8_t* out0, uint8_t* out1, const uint8_t* kept,
                                         const uint8_t* below, const ChromaRow& row) {
    const int32_t w = f.Width;
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        uint32_t y0;
        std::memcpy(&y0, kept + x, 4);
        uint32_t y1 = y0;
        if (below != nullptr) {
            uint32_t b;
            std::memcpy(&b, below + x, 4);
            y1 = AverageM4(y0, b);
        }
        const int32_t j = x >> 1;
        // U0 V0 U1 V1, spread to the odd bytes
        const uint32_t uv = uint32_t{Chroma::U(f, row, j)} | uint32_t{Chroma::V(f, row, j)} << 8 |
                            uint32_t{Chroma::U(f, row, j + 1)} << 16 | uint32_t{Chroma::V(f, row, j + 1)} << 24;
        const uint64_t chroma = SpreadToEvenBytes(uv) << 8;
        const uint64_t first = SpreadToEvenBytes(y0) | chroma;
        const uint64_t second = SpreadToEvenBytes(y1) | chroma;
        std::memcpy(out0 + 2 * x, &first, 8);
        std::memcpy(out1 + 2 * x, &second, 8);
    }
    for (; x + 1 < w; x += 2) {
        const uint8_t u = Chroma::U(f, row, x >> 1);
        const uint8_t v = Chroma::V(f, row, x >> 1);
        const uint8_t b0 = below != nullptr ? AverageM(kept[x], below[x]) : kept[x];
        const uint8_t b1 = below != nullptr ? AverageM(kept[x + 1], below[x + 1]) : kept[x + 1];
        StorePair(out0 + 2 * x, kept[x], u, kept[x + 1], v);
        StorePair(out1 + 2 * x, b0, u, b1, v);
    }
    if (x < w) {
        StoreUnpairedPixel<Chroma>(f, out0, x, kept[x], &row);
        StoreUnpairedPixel<Chroma>(f, out1, x, below != nullptr ? AverageM(kept[x], below[x]) : kept[x], &row);
    }
}

template <class Chroma>
MORVATH_ALWAYS_INLINE void PlainFrameOnePass(const Frame& f, uint8_t* output) {
    const int32_t w = f.Width;
    const int32_t h = f.Height;
    if (w <= 0 || h <= 0)
        return;
    for (int32_t k = 0; 2 * k + 1 < h; ++k) {
        const uint8_t* kept = f.Source + static_cast<ptrdiff_t>(2 * k) * w;
        const uint8_t* below = 2 * k + 2 < h ? kept + 2 * static_cast<ptrdiff_t>(w) : nullptr;
        uint8_t* out0 = output + 2 * k * f.Pitch;
        PlainLinePair<Chroma>(f, out0, out0 + f.Pitch, kept, below, Chroma::Row(f, k));
    }
    if (h & 1)
        StoreLastOddLine<Chroma>(f, output);  // a kept line
}

// --- "Y41P" ------------------------------------------------------------------------------
// Lines of W + (W >> 1) bytes, blocks of 12 bytes for 8 pixels (U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5
// Y6 Y7), stored bottom-up: output line y is source line s = H - 1 - y. The luma and the
// chroma of a line come from the same source bytes, so both sets first make the bytes of the
// line ("byte lines"): the blending set B of the three source lines around s (the line itself
// at the frame's edges), the plain set source line s when s is even and M of s - 1 and s + 1
// (or s - 1 again at the bottom) when it is odd. Output line pair k holds source lines
// s0 + 1 and s0, s0 = H - 2 - 2k; its chroma is T of the raw lines s0 and s0 + 1 in the plain
// set and for the blending set's last pair (s0 + 1 = H - 1), and otherwise the chroma bytes
// of the blend centred on s0 + 1, the byte line of output line 2k. The byte lines are made in
// chunks of whole blocks on the stack, then separated and packed.
constexpr int32_t kY41PChunkBlocks = 64;
constexpr ptrdiff_t kY41PChunkBytes = 12 * kY41PChunkBlocks;

using ByteBlend = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c, size_t bytes);

void ByteBlendPlain(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = BlendB(a[i], m[i], c[i]);
}

__attribute__((target("mmx,sse2"))) void ByteBlend16(uint8_t* out, const uint8_t* a, const uint8_t* m,
                                                     const uint8_t* c, size_t bytes) {
    AverageLine16<PlainStoresNoPrefetch>(out, a, m, c, bytes);
}

__attribute__((target("mmx,avx2"))) void ByteBlend32(uint8_t* out, const uint8_t* a, const uint8_t* m,
                                                     const uint8_t* c, size_t bytes) {
    AverageLine32<PlainStoresNoPrefetch>(out, a, m, c, bytes);
}

struct Y41PFrame {
    Frame F;
    ptrdiff_t LineBytes;
    const uint8_t* Line(int32_t s) const { return F.Source + s * LineBytes; }
};

// The bytes [first, first + count) of the byte line of source line s, into `out`.
template <bool kBlend, ByteBlend blend>
MORVATH_ALWAYS_INLINE const uint8_t* Y41PByteLine(const Y41PFrame& y, int32_t s, ptrdiff_t first, size_t count,
                                                  uint8_t* out) {
    const int32_t h = y.F.Height;
    const uint8_t* line = y.Line(s) + first;
    if (kBlend) {
        if (s == 0 || s == h - 1)
            return line;  // B(v, v, v) = v
        blend(out, line - y.LineBytes, line, line + y.LineBytes, count);
        return out;
    }
    if ((s & 1) == 0)
        return line;
    const uint8_t* above = line - y.LineBytes;  // s - 1, kept
    if (s + 1 >= h)
        return above;
    const uint8_t* below = line + y.LineBytes;
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        StoreWord8(out + i, AverageM8(LoadWord8(above + i), LoadWord8(below + i)));
    for (; i < count; ++i)
        out[i] = AverageM(above[i], below[i]);
    return out;
}

// The chroma bytes of line pair k as T of the raw lines s0 and s0 + 1, for the bytes
// [first, first + count); only the chroma positions are read later.
MORVATH_ALWAYS_INLINE const uint8_t* Y41PMeanLine(const Y41PFrame& y, int32_t s0, ptrdiff_t first, size_t count,
                                                  uint8_t* out) {
    const uint8_t* p = y.Line(s0) + first;
    const uint8_t* q = p + y.LineBytes;
    for (size_t i = 0; i < count; ++i)
        out[i] = AverageT(p[i], q[i]);
    return out;
}

// Packs pixels [x0, x1) of one output line from its byte line (`luma`, byte `first` of the
// source line at index 0) and the chroma byte line (`chroma`, null: 128). Pixel pairs only;
// x0 is the first pixel of a block.
MORVATH_ALWAYS_INLINE void PackY41PPixels(uint8_t* out, const uint8_t* luma, const uint8_t* chroma, ptrdiff_t first,
                                          int32_t x0, int32_t x1, int32_t readable) {
    int32_t x = x0;
    // whole blocks: luma at 1 3 5 7 8 9 10 11, U of pairs 0, 1 at 0 and of pairs 2, 3 at 4
    for (; x + 8 <= x1; x += 8) {
        const uint8_t* l = luma + (12 * (x >> 3) - first);
        const uint8_t* c = chroma != nullptr ? chroma + (12 * (x >> 3) - first) : nullptr;
        const uint8_t u0 = c ? c[0] : 128, v0 = c ? c[2] : 128, u4 = c ? c[4] : 128, v4 = c ? c[6] : 128;
        StorePair(out + 2 * x, l[1], u0, l[3], v0);
        StorePair(out + 2 * x + 4, l[5], u0, l[7], v0);
        StorePair(out + 2 * x + 8, l[8], u4, l[9], v4);
        StorePair(out + 2 * x + 12, l[10], u4, l[11], v4);
    }
    for (; x + 1 < x1; x += 2) {
        const int32_t b0 = Y41PLumaByte(x, readable);
        const int32_t b1 = Y41PLumaByte(x + 1, readable);
        const int32_t cb = Y41PChromaByte(x >> 1);
        StorePair(out + 2 * x, b0 < 0 ? 0 : luma[b0 - first], chroma ? chroma[cb - first] : 128,
                  b1 < 0 ? 0 : luma[b1 - first], chroma ? chroma[cb + 2 - first] : 128);
    }
}

// The whole-block steps of one output line before the scalar packing: they pack pixels from
// x0 on while the bytes they load lie inside the byte lines (`count` bytes from `first`) and
// return the first pixel left, a block's first.
using Y41PBlockSteps = int32_t (*)(uint8_t* out, const uint8_t* luma, const uint8_t* chroma, ptrdiff_t first,
                                   int32_t x0, int32_t x1, size_t count);

int32_t Y41PNoSteps(uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t, int32_t x0, int32_t, size_t) { return x0; }

// Two blocks (16 pixels, 24 bytes) to 32 bytes of "YUY2" with byte shuffles within each
// 128-bit lane: lane 0 takes the block at p, lane 1 the one 12 bytes on; z clears a byte.
MORVATH_SIMD_INLINE("mmx,avx2") __m256i Y41PBlockPair(const uint8_t* p, __m256i order) {
    const __m256i blocks = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_shuffle_epi8(blocks, order);
}

__attribute__((target("mmx,avx2"))) int32_t Y41PBlockSteps32(uint8_t* out, const uint8_t* luma, const uint8_t* chroma,
                                                             ptrdiff_t first, int32_t x0, int32_t x1, size_t count) {
    if (chroma == nullptr)
        return x0;
    constexpr char z = -128;
    // each lane: Y0 _ Y1 _ Y2 _ Y3 _ Y4 _ Y5 _ Y6 _ Y7 _ and _ U0 _ V0 _ U0 _ V0 _ U4 _ V4 _ U4 _ V4
    const __m256i lumaOrder = _mm256_setr_epi8(1, z, 3, z, 5, z, 7, z, 8, z, 9, z, 10, z, 11, z,
                                               1, z, 3, z, 5, z, 7, z, 8, z, 9, z, 10, z, 11, z);
    const __m256i chromaOrder = _mm256_setr_epi8(z, 0, z, 2, z, 0, z, 2, z, 4, z, 6, z, 4, z, 6,
                                                 z, 0, z, 2, z, 0, z, 2, z, 4, z, 6, z, 4, z, 6);
    int32_t x = x0;
    for (; x + 16 <= x1; x += 16) {
        const ptrdiff_t at = 12 * static_cast<ptrdiff_t>(x >> 3) - first;
        if (static_cast<size_t>(at) + 28 > count)
            break;  // the second block's load would pass the bytes made
        const __m256i packed =
            _mm256_or_si256(Y41PBlockPair(luma + at, lumaOrder), Y41PBlockPair(chroma + at, chromaOrder));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), packed);
    }
    return x;
}

template <bool kBlend, ByteBlend blend, Y41PBlockSteps steps>
MORVATH_ALWAYS_INLINE void Y41PFrameOnePass(const Frame& frame, uint8_t* output) {
    const int32_t w = frame.Width;
    const int32_t h = frame.Height;
    if (w <= 0 || h <= 0)
        return;
    const int32_t readable = Y41PReadableBytes(w);  // also the line's length
    const Y41PFrame y{frame, readable};
    const int32_t pairPixels = w & ~1;  // an odd W's last pixel is finished below
    // The last chunk also holds the bytes of a partial block and of an odd W's last pixel.
    uint8_t bytes0[kY41PChunkBytes + 12];
    uint8_t bytes1[kY41PChunkBytes + 12];
    uint8_t means[kY41PChunkBytes + 12];

    // Output lines 2k and 2k + 1 (source s0 + 1 and s0), then an odd H's last line (source 0).
    const int32_t pairs = h >> 1;
    for (int32_t k = 0; k <= pairs; ++k) {
        const bool single = k == pairs;
        if (single && (h & 1) == 0)
            break;
        const int32_t s0 = h - 2 - 2 * k;
        const int32_t sFirst = single ? 0 : s0 + 1;  // source line of the first output line
        uint8_t* out0 = output + (single ? h - 1 : 2 * k) * frame.Pitch;
        uint8_t* out1 = out0 + frame.Pitch;
        // The chroma's pair: this one, or for the last line the pair above it (none when H = 1).
        const int32_t chromaPair = single ? pairs - 1 : k;
        const int32_t c0 = h - 2 - 2 * chromaPair;
        const bool meanChroma = !kBlend || chromaPair == 0;
        for (int32_t x0 = 0; x0 < pairPixels; x0 += 8 * kY41PChunkBlocks) {
            const int32_t x1 = x0 + 8 * kY41PChunkBlocks < pairPixels ? x0 + 8 * kY41PChunkBlocks : pairPixels;
            const ptrdiff_t first = 12 * static_cast<ptrdiff_t>(x0 >> 3);
            const ptrdiff_t end = x1 == pairPixels ? readable : 12 * static_cast<ptrdiff_t>(x1 >> 3);
            const size_t count = static_cast<size_t>(end - first);
            const uint8_t* luma0 = Y41PByteLine<kBlend, blend>(y, sFirst, first, count, bytes0);
            const uint8_t* chroma = nullptr;
            if (chromaPair >= 0) {
                if (meanChroma)
                    chroma = Y41PMeanLine(y, c0, first, count, means);
                else if (single)  // the blend centred on c0 + 1, not a line of this output pair
                    chroma = Y41PByteLine<kBlend, blend>(y, c0 + 1, first, count, means);
                else
                    chroma = luma0;
            }
            PackY41PPixels(out0, luma0, chroma, first, steps(out0, luma0, chroma, first, x0, x1, count), x1,
                           readable);
            if (!single) {
                const uint8_t* luma1 = Y41PByteLine<kBlend, blend>(y, s0, first, count, bytes1);
                PackY41PPixels(out1, luma1, chroma, first, steps(out1, luma1, chroma, first, x0, x1, count), x1,
                               readable);
            }
        }
        if (w & 1) {
            // The last pixel: its luma from its own byte line, the U of the pair on its left.
            const int32_t x = w - 1;
            const int32_t lb = Y41PLumaByte(x, readable);
            const int32_t cb = x >= 2 ? Y41PChromaByte((x >> 1) - 1) : -1;
            const ptrdiff_t at = lb >= 0 ? lb : 0;
            uint8_t u = 128;
            if (cb >= 0 && chromaPair >= 0) {
                uint8_t one;
                u = meanChroma ? *Y41PMeanLine(y, c0, cb, 1, &one)
                               : *Y41PByteLine<kBlend, ByteBlendPlain>(y, c0 + 1, cb, 1, &one);
            }
            uint8_t l;
            uint8_t scratch;
            l = lb < 0 ? 0 : *Y41PByteLine<kBlend, ByteBlendPlain>(y, sFirst, at, 1, &scratch);
            out0[2 * x] = l;
            out0[2 * x + 1] = u;
            if (!single) {
                l = lb < 0 ? 0 : *Y41PByteLine<kBlend, ByteBlendPlain>(y, s0, at, 1, &scratch);
                out1[2 * x] = l;
                out1[2 * x + 1] = u;
            }
        }
    }
}

// --- Selection ---------------------------------------------------------------------------
struct OnePassRoutines {
    FrameRoutine YV12, I420, NV12, YVU9, Y41P;
};

// Where one pass beats two, as scripts/bench measured it (shipped i686 build and native): level
// 2's 32-byte bodies for every planar format, its 16-byte bodies for all but "Y41P" (whose
// separation of luma and chroma needs byte shuffles that SSE2 lacks: its wide conversion and
// packer are faster), and the plain forms where the packer is plain too (level 0 and unknown
// levels). The 8-byte bodies of level 2 and the MMX packer of levels 1, 3 and 4 keep the two
// passes (empty rows).
constexpr OnePassRoutines kTwoPasses{nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr RoutineRow<OnePassRoutines> kOnePassRows[] = {
    {CpuLevelAny, VectorBytesMmx,
     {OnePassYV12Plain, OnePassI420Plain, OnePassNV12Plain, OnePassYVU9Plain, OnePassY41PPlain}},
    {CpuLevelMmx, VectorBytesMmx, kTwoPasses},
    {CpuLevelSse, VectorBytesMmx, kTwoPasses},
    {CpuLevelSse, VectorBytesSse2, {OnePassYV12Sse2, OnePassI420Sse2, OnePassNV12Sse2, OnePassYVU9Sse2, nullptr}},
    {CpuLevelSse, VectorBytesAvx2,
     {OnePassYV12Avx2, OnePassI420Avx2, OnePassNV12Avx2, OnePassYVU9Avx2, OnePassY41PAvx2}},
    {CpuLevel3DNow, VectorBytesMmx, kTwoPasses},
    {CpuLevel3DNowExt, VectorBytesMmx, kTwoPasses},
};

}  // namespace

void OnePassYV12Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    PlainFrameOnePass<PlanesYV12>(FrameOf(record.Packer, source), output);
}
void OnePassI420Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    PlainFrameOnePass<PlanesI420>(FrameOf(record.Packer, source), output);
}
void OnePassNV12Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    PlainFrameOnePass<InterleavedPlane>(FrameOf(record.Packer, source), output);
}
void OnePassYVU9Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    PlainFrameOnePass<QuarterPlanes>(FrameOf(record.Packer, source), output);
}
void OnePassY41PPlain(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    Y41PFrameOnePass<false, ByteBlendPlain, Y41PNoSteps>(FrameOf(record.Packer, source), output);
}

MORVATH_SIMD_ENTRY("mmx,sse2") void OnePassYV12Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<PlanesYV12, BlendSteps16<PlanesYV12>>(FrameOf(record.Packer, source), output);
}
MORVATH_SIMD_ENTRY("mmx,sse2") void OnePassI420Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<PlanesI420, BlendSteps16<PlanesI420>>(FrameOf(record.Packer, source), output);
}
MORVATH_SIMD_ENTRY("mmx,sse2") void OnePassNV12Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<InterleavedPlane, BlendSteps16<InterleavedPlane>>(FrameOf(record.Packer, source), output);
}
MORVATH_SIMD_ENTRY("mmx,sse2") void OnePassYVU9Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<QuarterPlanes, BlendSteps16<QuarterPlanes>>(FrameOf(record.Packer, source), output);
}
MORVATH_SIMD_ENTRY("mmx,sse2") void OnePassY41PSse2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    Y41PFrameOnePass<true, ByteBlend16, Y41PNoSteps>(FrameOf(record.Packer, source), output);
}

MORVATH_SIMD_ENTRY("mmx,avx2") void OnePassYV12Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<PlanesYV12, BlendSteps32<PlanesYV12>>(FrameOf(record.Packer, source), output);
    _mm256_zeroupper();
}
MORVATH_SIMD_ENTRY("mmx,avx2") void OnePassI420Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<PlanesI420, BlendSteps32<PlanesI420>>(FrameOf(record.Packer, source), output);
    _mm256_zeroupper();
}
MORVATH_SIMD_ENTRY("mmx,avx2") void OnePassNV12Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<InterleavedPlane, BlendSteps32<InterleavedPlane>>(FrameOf(record.Packer, source), output);
    _mm256_zeroupper();
}
MORVATH_SIMD_ENTRY("mmx,avx2") void OnePassYVU9Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    BlendFrameOnePass<QuarterPlanes, BlendSteps32<QuarterPlanes>>(FrameOf(record.Packer, source), output);
    _mm256_zeroupper();
}
MORVATH_SIMD_ENTRY("mmx,avx2") void OnePassY41PAvx2(const EngineRecord& record, uint8_t* output, const uint8_t* source) {
    Y41PFrameOnePass<true, ByteBlend32, Y41PBlockSteps32>(FrameOf(record.Packer, source), output);
    _mm256_zeroupper();
}

FrameRoutine OnePassRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes) {
    const OnePassRoutines& row = PickRoutines(kOnePassRows, cpuLevel, vectorBytes);
    if (std::strcmp(format, "YV12") == 0)
        return row.YV12;
    if (std::strcmp(format, "I420") == 0)
        return row.I420;
    if (std::strcmp(format, "NV12") == 0)
        return row.NV12;
    if (std::strcmp(format, "YVU9") == 0)
        return row.YVU9;
    if (std::strcmp(format, "Y41P") == 0)
        return row.Y41P;
    return nullptr;
}

// The WorkFrame to "YUY2" packer: output line y takes its luma from WorkFrame line y and its
// chroma from chroma line y >> 1, so each chroma line serves two output lines unchanged.
//
// Edges the pairing does not cover, where the WorkFrame holds fewer chroma bytes than whole
// lines would need: with an odd H the last line takes the chroma of the line pair above it;
// with an odd W the last pixel (bytes 2W - 2 and 2W - 1: Y, U) takes the U of the pixel pair
// to its left; where there is no such pair or line (W = 1 or H = 1) the chroma is 128.
// Nothing outside the WorkFrame and the first 2W bytes of the H output lines is touched.
#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "cpu/cpu.h"
#include "routine_table.h"

namespace {

struct PackGeometry {
    int32_t Width;
    int32_t Height;
    ptrdiff_t Pitch;
    const uint8_t* Y;
    const uint8_t* U;
    const uint8_t* V;
    ptrdiff_t ChromaStride;
};

inline __attribute__((always_inline)) PackGeometry PackGeometryOf(const PackerState& packer,
                                                                 const uint8_t* workFrame) {
    PackGeometry g;
    g.Width = packer.PackWidth;
    g.Height = packer.PackHeight;
    g.Pitch = packer.PackPitch;
    const int32_t lumaSize =
        static_cast<int32_t>(static_cast<uint32_t>(g.Width) * static_cast<uint32_t>(g.Height));
    g.Y = workFrame;
    g.U = workFrame + lumaSize;
    g.V = g.U + (lumaSize >> 2);
    g.ChromaStride = g.Width >> 1;
    return g;
}

// One pixel pair of "YUY2": Y0 U Y1 V (GCC merges the four stores into one).
inline __attribute__((always_inline)) void StorePair(uint8_t* out, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v) {
    out[0] = y0;
    out[1] = u;
    out[2] = y1;
    out[3] = v;
}

// Four bytes spread to the even bytes of a 64-bit word (x86 is little-endian: byte 0 of
// memory is the low byte).
inline __attribute__((always_inline)) uint64_t SpreadToEvenBytes(uint32_t four) {
    uint64_t t = four;
    t = (t | t << 16) & 0x0000FFFF0000FFFFull;
    return (t | t << 8) & 0x00FF00FF00FF00FFull;
}

// Four pixels of two lines in general registers: 8 output bytes per line, Y0 U0 Y1 V0 Y2 U1 Y3 V1.
inline __attribute__((always_inline)) void PackFourPixels(uint8_t* first, uint8_t* second, const uint8_t* lumaFirst,
                                                          const uint8_t* lumaSecond, const uint8_t* u,
                                                          const uint8_t* v) {
    uint32_t y0, y1;
    uint16_t u2, v2;
    std::memcpy(&y0, lumaFirst, 4);
    std::memcpy(&y1, lumaSecond, 4);
    std::memcpy(&u2, u, 2);
    std::memcpy(&v2, v, 2);
    // U0 V0 U1 V1, then spread to the odd bytes
    const uint32_t uv = (u2 & 0xFFu) | (v2 & 0xFFu) << 8 | (u2 & 0xFF00u) << 8 | (v2 & 0xFF00u) << 16;
    const uint64_t chroma = SpreadToEvenBytes(uv) << 8;
    const uint64_t out0 = SpreadToEvenBytes(y0) | chroma;
    const uint64_t out1 = SpreadToEvenBytes(y1) | chroma;
    std::memcpy(first, &out0, 8);
    std::memcpy(second, &out1, 8);
}

// Pixels from x on of two output lines that share chroma line (u, v): four pixels at a time
// in general registers, then one pixel pair at a time.
inline __attribute__((always_inline)) void PackLinePairFrom(int32_t x, int32_t width, uint8_t* first,
                                                            uint8_t* second, const uint8_t* lumaFirst,
                                                            const uint8_t* lumaSecond, const uint8_t* u,
                                                            const uint8_t* v) {
    for (; x + 4 <= width; x += 4)
        PackFourPixels(first + 2 * x, second + 2 * x, lumaFirst + x, lumaSecond + x, u + (x >> 1), v + (x >> 1));
    for (; x + 1 < width; x += 2) {
        const int32_t j = x >> 1;
        StorePair(first + 2 * x, lumaFirst[x], u[j], lumaFirst[x + 1], v[j]);
        StorePair(second + 2 * x, lumaSecond[x], u[j], lumaSecond[x + 1], v[j]);
    }
    if (x < width) {  // the unpaired last pixel of an odd width: Y and the U on its left
        const uint8_t cb = x >= 2 ? u[(x >> 1) - 1] : 128;
        first[2 * x] = lumaFirst[x];
        first[2 * x + 1] = cb;
        second[2 * x] = lumaSecond[x];
        second[2 * x + 1] = cb;
    }
}

// The last line of an odd H, alone, with the chroma of the line pair above it (128 when
// H = 1); an odd last pixel as in PackLinePairFrom.
inline __attribute__((always_inline)) void PackUnpairedLastLine(const PackGeometry& g, uint8_t* output) {
    const int32_t y = g.Height - 1;
    const int32_t k = (g.Height >> 1) - 1;
    uint8_t* out = output + y * g.Pitch;
    const uint8_t* luma = g.Y + static_cast<ptrdiff_t>(y) * g.Width;
    const uint8_t* u = k >= 0 ? g.U + k * g.ChromaStride : nullptr;
    const uint8_t* v = k >= 0 ? g.V + k * g.ChromaStride : nullptr;
    int32_t x = 0;
    for (; x + 1 < g.Width; x += 2) {
        const int32_t j = x >> 1;
        StorePair(out + 2 * x, luma[x], u ? u[j] : 128, luma[x + 1], v ? v[j] : 128);
    }
    if (x < g.Width) {
        out[2 * x] = luma[x];
        out[2 * x + 1] = (u && x >= 2) ? u[(x >> 1) - 1] : 128;
    }
}

// Eight pixels of one line: luma Y0..Y7 with their chroma uv = U0 V0 U1 V1 U2 V2 U3 V3.
MORVATH_SIMD_INLINE("mmx") void PackUnit(uint8_t* out, __m64 luma, __m64 uv) {
    // low halves: Y0 U0 Y1 V0 Y2 U1 Y3 V1; high halves: Y4 U2 Y5 V2 Y6 U3 Y7 V3
    StoreMmx(out, _mm_unpacklo_pi8(luma, uv));
    StoreMmx(out + 8, _mm_unpackhi_pi8(luma, uv));
}

// Sixteen pixels of two lines that share chroma in SSE2 registers: 16 luma bytes of each line
// and 8 bytes of each chroma line.
MORVATH_SIMD_INLINE("mmx,sse2") void PackSixteenPixels(uint8_t* first, uint8_t* second, const uint8_t* lumaFirst,
                                                   const uint8_t* lumaSecond, const uint8_t* u, const uint8_t* v) {
    // uv = U0 V0 U1 V1 .. U7 V7
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaFirst));
    const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaSecond));
    // low halves: pixels 0-7 (Y0 U0 Y1 V0 ..), high halves: pixels 8-15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm_unpacklo_epi8(y0, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 16), _mm_unpackhi_epi8(y0, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm_unpacklo_epi8(y1, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 16), _mm_unpackhi_epi8(y1, uv));
}

// Thirty-two pixels of two lines in AVX2 registers: 32 luma bytes of each line and 16 bytes
// of each chroma line. The byte unpacks work within 128-bit lanes, so the chroma pairs are
// laid out lane by lane and the results put back in order.
MORVATH_SIMD_INLINE("mmx,avx2") void PackThirtyTwoPixels(uint8_t* first, uint8_t* second, const uint8_t* lumaFirst,
                                                     const uint8_t* lumaSecond, const uint8_t* u, const uint8_t* v) {
    const __m128i u16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    // lane 0: U0 V0 .. U7 V7 (pixels 0-15); lane 1: U8 V8 .. U15 V15 (pixels 16-31)
    const __m256i uv = _mm256_set_m128i(_mm_unpackhi_epi8(u16, v16), _mm_unpacklo_epi8(u16, v16));
    const __m256i y0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lumaFirst));
    const __m256i y1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lumaSecond));
    // low: pixels 0-7 | 16-23; high: pixels 8-15 | 24-31
    const __m256i low0 = _mm256_unpacklo_epi8(y0, uv), high0 = _mm256_unpackhi_epi8(y0, uv);
    const __m256i low1 = _mm256_unpacklo_epi8(y1, uv), high1 = _mm256_unpackhi_epi8(y1, uv);
    // pixels 0-15, then 16-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm256_permute2x128_si256(low0, high0, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 32), _mm256_permute2x128_si256(low0, high0, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), _mm256_permute2x128_si256(low1, high1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + 32), _mm256_permute2x128_si256(low1, high1, 0x31));
}

// The SIMD steps of two output lines: whole steps while their chroma bytes lie inside the
// chroma line (8, 16 or 32 pixels need 4, 8 or 16 of its W >> 1 bytes). Returns the first
// pixel left for the plain result.
using PackStepRoutine = int32_t (*)(uint8_t* out0, uint8_t* out1, const uint8_t* luma0, const uint8_t* luma1,
                              const uint8_t* u, const uint8_t* v, int32_t width);

// Units of 8 pixels on two lines, taken two at a time while 16 pixels remain (their 8 chroma
// bytes lie inside the chroma line), then one.
__attribute__((target("mmx"))) int32_t PackStepsMmx(uint8_t* out0, uint8_t* out1, const uint8_t* luma0,
                                                const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
                                                int32_t width) {
    const int32_t units = width >> 3;
    int32_t n = 0;
    for (; n + 2 <= units; n += 2) {
        const __m64 u8 = LoadMmx(u + 4 * n);
        const __m64 v8 = LoadMmx(v + 4 * n);
        // uvLow = U0 V0 U1 V1 U2 V2 U3 V3; uvHigh = U4 V4 U5 V5 U6 V6 U7 V7
        const __m64 uvLow = _mm_unpacklo_pi8(u8, v8);
        const __m64 uvHigh = _mm_unpackhi_pi8(u8, v8);
        PackUnit(out0 + 16 * n, LoadMmx(luma0 + 8 * n), uvLow);
        PackUnit(out1 + 16 * n, LoadMmx(luma1 + 8 * n), uvLow);
        PackUnit(out0 + 16 * n + 16, LoadMmx(luma0 + 8 * n + 8), uvHigh);
        PackUnit(out1 + 16 * n + 16, LoadMmx(luma1 + 8 * n + 8), uvHigh);
    }
    if (n < units) {
        uint32_t u4;
        uint32_t v4;
        std::memcpy(&u4, u + 4 * n, 4);  // 4-byte loads: the last chroma line may end here
        std::memcpy(&v4, v + 4 * n, 4);
        // uv = U0 V0 U1 V1 U2 V2 U3 V3
        const __m64 uv = _mm_unpacklo_pi8(_mm_cvtsi32_si64(static_cast<int>(u4)),
                                          _mm_cvtsi32_si64(static_cast<int>(v4)));
        PackUnit(out0 + 16 * n, LoadMmx(luma0 + 8 * n), uv);
        PackUnit(out1 + 16 * n, LoadMmx(luma1 + 8 * n), uv);
        ++n;
    }
    return 8 * n;
}

__attribute__((target("mmx,sse2"))) int32_t PackStepsSse2(uint8_t* out0, uint8_t* out1, const uint8_t* luma0,
                                                      const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
                                                      int32_t width) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
        PackSixteenPixels(out0 + 2 * x, out1 + 2 * x, luma0 + x, luma1 + x, u + (x >> 1), v + (x >> 1));
    return x;
}

__attribute__((target("mmx,avx2"))) int32_t PackStepsAvx2(uint8_t* out0, uint8_t* out1, const uint8_t* luma0,
                                                      const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
                                                      int32_t width) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32)
        PackThirtyTwoPixels(out0 + 2 * x, out1 + 2 * x, luma0 + x, luma1 + x, u + (x >> 1), v + (x >> 1));
    if (x + 16 <= width) {
        PackSixteenPixels(out0 + 2 * x, out1 + 2 * x, luma0 + x, luma1 + x, u + (x >> 1), v + (x >> 1));
        x += 16;
    }
    return x;
}

// The SIMD packers: the steps of their width, then the plain result for the rest of each line
// pair.
template <PackStepRoutine packSteps>
MORVATH_ALWAYS_INLINE void PackWithSteps(const PackGeometry& g, uint8_t* output) {
    if (g.Width <= 0 || g.Height <= 0)
        return;
    for (int32_t k = 0; 2 * k + 1 < g.Height; ++k) {
        const ptrdiff_t line = 2 * k;
        const uint8_t* luma0 = g.Y + line * g.Width;
        const uint8_t* luma1 = luma0 + g.Width;
        const uint8_t* u = g.U + k * g.ChromaStride;
        const uint8_t* v = g.V + k * g.ChromaStride;
        uint8_t* out0 = output + line * g.Pitch;
        uint8_t* out1 = out0 + g.Pitch;
        const int32_t x = packSteps(out0, out1, luma0, luma1, u, v, g.Width);
        PackLinePairFrom(x, g.Width, out0, out1, luma0, luma1, u, v);
    }
    if (g.Height & 1)
        PackUnpairedLastLine(g, output);
}

// Every level from 1 to 4 has MMX; only level 0 (and anything unknown) lacks it. Level 2 runs
// the wider bodies where the processor has them.
constexpr RoutineRow<PackFrameRoutine> kPackerRows[] = {
    {CpuLevelAny, VectorBytesMmx, PackWorkFramePlain},
    {CpuLevelMmx, VectorBytesMmx, PackWorkFrameMmx},
    {CpuLevelSse, VectorBytesMmx, PackWorkFrameMmx},
    {CpuLevelSse, VectorBytesSse2, PackWorkFrameSse2},
    {CpuLevelSse, VectorBytesAvx2, PackWorkFrameAvx2},
    {CpuLevel3DNow, VectorBytesMmx, PackWorkFrameMmx},
    {CpuLevel3DNowExt, VectorBytesMmx, PackWorkFrameMmx},
};

}  // namespace

void SetupPackerForLevel(EngineRecord& record, int32_t cpuLevel, int32_t width, int32_t height,
                         int32_t pitch, int32_t vectorBytes) {
    PackerState& packer = record.Packer;
    packer.PackWidth = width;
    packer.PackHeight = height;
    packer.PackPitch = pitch;
    packer.PackRoutine = PickRoutines(kPackerRows, cpuLevel, vectorBytes);
}

void SetupPacker(EngineRecord& record, int32_t width, int32_t height, int32_t pitch) {
    SetupPackerForLevel(record, QueryCpuLevel(), width, height, pitch, QueryVectorBytes());
}

void PackWorkFramePlain(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame) {
    const PackGeometry g = PackGeometryOf(record.Packer, workFrame);
    if (g.Width <= 0 || g.Height <= 0)
        return;
    for (int32_t k = 0; 2 * k + 1 < g.Height; ++k) {
        const ptrdiff_t line = 2 * k;
        const uint8_t* luma = g.Y + line * g.Width;
        PackLinePairFrom(0, g.Width, output + line * g.Pitch, output + (line + 1) * g.Pitch, luma,
                         luma + g.Width, g.U + k * g.ChromaStride, g.V + k * g.ChromaStride);
    }
    if (g.Height & 1)
        PackUnpairedLastLine(g, output);
}

MORVATH_SIMD_ENTRY("mmx") void PackWorkFrameMmx(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame) {
    PackWithSteps<PackStepsMmx>(PackGeometryOf(record.Packer, workFrame), output);
    _mm_empty();
}

MORVATH_SIMD_ENTRY("mmx,sse2") void PackWorkFrameSse2(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame) {
    PackWithSteps<PackStepsSse2>(PackGeometryOf(record.Packer, workFrame), output);
}

MORVATH_SIMD_ENTRY("mmx,avx2") void PackWorkFrameAvx2(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame) {
    PackWithSteps<PackStepsAvx2>(PackGeometryOf(record.Packer, workFrame), output);
    _mm256_zeroupper();
}

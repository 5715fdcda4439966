// The 16-byte (SSE2) and 32-byte (AVX2) bodies of the motion-adaptive deinterlace: one set of
// line functions (dil_motion_step.h) over the vector operations of each body. Every body gives
// exactly the bytes of MotionByte; no prefetch, no non-temporal store (the lines above and
// below are read again for the next rebuilt line).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd_targets.h"  // first: the intrinsic headers with their instruction sets

#include "dil_motion.h"
#include "dil_motion_walk.h"

namespace {

namespace sse2 {
#define MOTION_ISA "mmx,sse2"
using Vec = __m128i;
constexpr size_t kVector = 16;
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
MORVATH_SIMD_INLINE(MOTION_ISA) void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Zero() { return _mm_setzero_si128(); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec And(Vec x, Vec y) { return _mm_and_si128(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec AndNot(Vec mask, Vec x) { return _mm_andnot_si128(mask, x); }  // x where mask is 0
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Or(Vec x, Vec y) { return _mm_or_si128(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Xor(Vec x, Vec y) { return _mm_xor_si128(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Avg8(Vec x, Vec y) { return _mm_avg_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sub8(Vec x, Vec y) { return _mm_sub_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Add8(Vec x, Vec y) { return _mm_add_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec SubSat8(Vec x, Vec y) { return _mm_subs_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec AddSat8(Vec x, Vec y) { return _mm_adds_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Max8(Vec x, Vec y) { return _mm_max_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Min8(Vec x, Vec y) { return _mm_min_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpEq8(Vec x, Vec y) { return _mm_cmpeq_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Select(Vec mask, Vec yes, Vec no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
template <int n>
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Srl16(Vec x) { return _mm_srli_epi16(x, n); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sl16by2(Vec x) { return _mm_slli_epi16(x, 2); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sra16by3(Vec x) { return _mm_srai_epi16(x, 3); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Add16(Vec x, Vec y) { return _mm_add_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sub16(Vec x, Vec y) { return _mm_sub_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenLow(Vec x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenHigh(Vec x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec PackSat16(Vec low, Vec high) { return _mm_packus_epi16(low, high); }
// The 16-bit lanes of low then high, in their order, packed with saturation into bytes; and the
// bytes of the low and high half of x, each widened to a 16-bit lane, in their order.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec PackInOrder16(Vec low, Vec high) { return _mm_packus_epi16(low, high); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenInOrderLow(Vec x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenInOrderHigh(Vec x) { return _mm_unpackhi_epi8(x, _mm_setzero_si128()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sll16by8(Vec x) { return _mm_slli_epi16(x, 8); }
// 16-bit lanes: signed compare, min and max, equality.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpGt16(Vec x, Vec y) { return _mm_cmpgt_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpEq16(Vec x, Vec y) { return _mm_cmpeq_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Min16(Vec x, Vec y) { return _mm_min_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Max16(Vec x, Vec y) { return _mm_max_epi16(x, y); }
// The sums of the absolute differences of each eight bytes, in the low 16 bits of each 64.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sad8(Vec x, Vec y) { return _mm_sad_epu8(x, y); }
// The sums of `even` (blocks 0, 2, ...) and `odd` (blocks 1, 3, ...) stored as kVector / 4
// 16-bit values in block order.
MORVATH_SIMD_INLINE(MOTION_ISA) void StoreBlockSums(uint16_t* to, Vec even, Vec odd) {
    const Vec both = _mm_or_si128(even, _mm_slli_epi64(odd, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi32(both, 0x08));
}
// No byte shuffle within 16-byte lanes in this set (the edge search selects along each slope).
constexpr bool kByteShuffle = false;
// True where every byte of x is 0.
MORVATH_SIMD_INLINE(MOTION_ISA) bool AllZero(Vec x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF; }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec ShuffleBytes(Vec table, Vec) { return table; }
// The kVector / 4 bytes at p, each repeated four times.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Repeat4(const uint8_t* p) {
    int32_t word;
    std::memcpy(&word, p, sizeof word);
    const Vec x = _mm_cvtsi32_si128(word);
    const Vec twice = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(twice, twice);
}
// (r (32 - w) + q w + 16) >> 5 of bytes, w at most kMotionBlendMost: r plus the rounded move
// ((q - r) w + 16) >> 5, made in 16-bit halves (arithmetic shift: the floor of a negative move)
// and packed to signed bytes, which hold it while w is at most 15 (|move| at most 120).
static_assert(kMotionBlendMost <= 15, "the move towards the one-frame choice fits a signed byte");
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Move16(Vec r, Vec q, Vec w) {
    return _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(q, r), w), _mm_set1_epi16(16)), 5);
}
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Blend8(Vec r, Vec q, Vec w) {
    const Vec move = _mm_packs_epi16(Move16(WidenLow(r), WidenLow(q), WidenLow(w)),
                                     Move16(WidenHigh(r), WidenHigh(q), WidenHigh(w)));
    return _mm_add_epi8(r, move);
}
#include "dil_motion_step.h"
#undef MOTION_ISA
}  // namespace sse2

// The unpacks and the pack work within each 16-byte lane alike, so the halves meet again in
// their places.
namespace avx2 {
#define MOTION_ISA "mmx,avx2"
using Vec = __m256i;
constexpr size_t kVector = 32;
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
}
MORVATH_SIMD_INLINE(MOTION_ISA) void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Zero() { return _mm256_setzero_si256(); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec And(Vec x, Vec y) { return _mm256_and_si256(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec AndNot(Vec mask, Vec x) { return _mm256_andnot_si256(mask, x); }  // x where mask is 0
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Or(Vec x, Vec y) { return _mm256_or_si256(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Xor(Vec x, Vec y) { return _mm256_xor_si256(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Avg8(Vec x, Vec y) { return _mm256_avg_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sub8(Vec x, Vec y) { return _mm256_sub_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Add8(Vec x, Vec y) { return _mm256_add_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec SubSat8(Vec x, Vec y) { return _mm256_subs_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec AddSat8(Vec x, Vec y) { return _mm256_adds_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Max8(Vec x, Vec y) { return _mm256_max_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Min8(Vec x, Vec y) { return _mm256_min_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpEq8(Vec x, Vec y) { return _mm256_cmpeq_epi8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Select(Vec mask, Vec yes, Vec no) { return _mm256_blendv_epi8(no, yes, mask); }
template <int n>
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Srl16(Vec x) { return _mm256_srli_epi16(x, n); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sl16by2(Vec x) { return _mm256_slli_epi16(x, 2); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sra16by3(Vec x) { return _mm256_srai_epi16(x, 3); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Add16(Vec x, Vec y) { return _mm256_add_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sub16(Vec x, Vec y) { return _mm256_sub_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenLow(Vec x) { return _mm256_unpacklo_epi8(x, _mm256_setzero_si256()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenHigh(Vec x) { return _mm256_unpackhi_epi8(x, _mm256_setzero_si256()); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec PackSat16(Vec low, Vec high) { return _mm256_packus_epi16(low, high); }
// The pack and the unpacks work within 16-byte lanes: the 64-bit quarters are put back in order.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec PackInOrder16(Vec low, Vec high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenInOrderLow(Vec x) {
    return _mm256_unpacklo_epi8(_mm256_permute4x64_epi64(x, 0xD8), _mm256_setzero_si256());
}
MORVATH_SIMD_INLINE(MOTION_ISA) Vec WidenInOrderHigh(Vec x) {
    return _mm256_unpackhi_epi8(_mm256_permute4x64_epi64(x, 0xD8), _mm256_setzero_si256());
}
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sll16by8(Vec x) { return _mm256_slli_epi16(x, 8); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpGt16(Vec x, Vec y) { return _mm256_cmpgt_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec CmpEq16(Vec x, Vec y) { return _mm256_cmpeq_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Min16(Vec x, Vec y) { return _mm256_min_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Max16(Vec x, Vec y) { return _mm256_max_epi16(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Sad8(Vec x, Vec y) { return _mm256_sad_epu8(x, y); }
MORVATH_SIMD_INLINE(MOTION_ISA) void StoreBlockSums(uint16_t* to, Vec even, Vec odd) {
    const Vec both = _mm256_or_si256(even, _mm256_slli_epi64(odd, 16));
    const Vec packed = _mm256_permute4x64_epi64(_mm256_shuffle_epi32(both, 0x08), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
}
// Bytes of `table` picked within each 16-byte lane by the low four bits of each index byte, 0
// where its top bit is set.
constexpr bool kByteShuffle = true;
MORVATH_SIMD_INLINE(MOTION_ISA) bool AllZero(Vec x) { return _mm256_testz_si256(x, x) != 0; }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec ShuffleBytes(Vec table, Vec index) { return _mm256_shuffle_epi8(table, index); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Repeat4(const uint8_t* p) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i twice = _mm_unpacklo_epi8(x, x);
    return _mm256_set_m128i(_mm_unpackhi_epi16(twice, twice), _mm_unpacklo_epi16(twice, twice));
}
// Below: bytes interleaved in pairs multiplied by signed byte weights, each pair summed into 16
// bits.
// (r (32 - w) + q w + 16) >> 5 of bytes, w at most 32: the pairs (r, q) by 32 - w and w (at
// most 8160), then (x + 16) >> 5 as the rounding high half of x times 1024.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Blend8(Vec r, Vec q, Vec w) {
    const Vec rest = _mm256_sub_epi8(_mm256_set1_epi8(32), w);
    const Vec low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(r, q), _mm256_unpacklo_epi8(rest, w));
    const Vec high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(r, q), _mm256_unpackhi_epi8(rest, w));
    const Vec scale = _mm256_set1_epi16(1024);
    return PackSat16(_mm256_mulhrs_epi16(low, scale), _mm256_mulhrs_epi16(high, scale));
}
#include "dil_motion_step.h"
#undef MOTION_ISA
}  // namespace avx2

}  // namespace

MORVATH_SIMD_ENTRY("mmx,sse2")
void MotionFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                     const MotionPicture& picture) {
    WalkMotionFrame<sse2::MotionLineWide, sse2::SpatialLineWide>(record, destination, fields, picture, kMotionLumaEven);
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void MotionUyvyFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture) {
    WalkMotionFrame<sse2::MotionLineWide, sse2::SpatialLineWide>(record, destination, fields, picture, kMotionLumaOdd);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void MotionFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                     const MotionPicture& picture) {
    WalkMotionFrame<avx2::MotionLineWide, avx2::SpatialLineWide>(record, destination, fields, picture, kMotionLumaEven);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void MotionUyvyFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture) {
    WalkMotionFrame<avx2::MotionLineWide, avx2::SpatialLineWide>(record, destination, fields, picture, kMotionLumaOdd);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void MotionWorkFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture) {
    WalkMotionWorkFrame<sse2::MotionLineWide, sse2::SpatialLineWide>(record, destination, fields, picture, false);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void MotionWorkFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture) {
    WalkMotionWorkFrame<avx2::MotionLineWide, avx2::SpatialLineWide>(record, destination, fields, picture, false);
    _mm256_zeroupper();
}

MORVATH_SIMD_ENTRY("mmx,sse2")
void MotionY41PWorkFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                             const MotionPicture& picture) {
    WalkMotionWorkFrame<sse2::MotionLineWide, sse2::SpatialLineWide>(record, destination, fields, picture, true);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
void MotionY41PWorkFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                             const MotionPicture& picture) {
    WalkMotionWorkFrame<avx2::MotionLineWide, avx2::SpatialLineWide>(record, destination, fields, picture, true);
    _mm256_zeroupper();
}

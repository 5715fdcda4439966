// The 16-byte (SSE2) and 32-byte (AVX2) bodies of the field-matching measures: one set of line
// functions over the vector operations of each body. Every body gives exactly the counts and
// sums of CombByte and OutsideByte. The vectors cover whole blocks (comb) or whole vectors
// (outside) from the start of the line; the scalar tail finishes the line from there.
#include <cstddef>
#include <cstdint>

#include "simd_targets.h"  // first: the intrinsic headers with their instruction sets

#include "dil_fieldmatch.h"
#include "dil_fieldmatch_walk.h"

namespace {

namespace sse2 {
#define FIELDMATCH_ISA "mmx,sse2"
using Vec = __m128i;
constexpr size_t kVector = 16;
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Zero() { return _mm_setzero_si128(); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec SubSat8(Vec x, Vec y) { return _mm_subs_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec AddSat8(Vec x, Vec y) { return _mm_adds_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Min8(Vec x, Vec y) { return _mm_min_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Max8(Vec x, Vec y) { return _mm_max_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Or(Vec x, Vec y) { return _mm_or_si128(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Add64(Vec x, Vec y) { return _mm_add_epi64(x, y); }
// Sums of each 8 bytes, in the 64-bit lanes.
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec SumBytes(Vec x) { return _mm_sad_epu8(x, _mm_setzero_si128()); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) uint64_t SumLanes64(Vec x) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(x))) +
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)))) +
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)))) << 32) +
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 12)))) << 32);
}
#include "dil_fieldmatch_step.h"
#undef FIELDMATCH_ISA
}  // namespace sse2

namespace avx2 {
#define FIELDMATCH_ISA "mmx,avx2"
using Vec = __m256i;
constexpr size_t kVector = 32;
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
}
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Zero() { return _mm256_setzero_si256(); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec SubSat8(Vec x, Vec y) { return _mm256_subs_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec AddSat8(Vec x, Vec y) { return _mm256_adds_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Min8(Vec x, Vec y) { return _mm256_min_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Max8(Vec x, Vec y) { return _mm256_max_epu8(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Or(Vec x, Vec y) { return _mm256_or_si256(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec Add64(Vec x, Vec y) { return _mm256_add_epi64(x, y); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec SumBytes(Vec x) { return _mm256_sad_epu8(x, _mm256_setzero_si256()); }
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) uint64_t SumLanes64(Vec x) {
    // The four 64-bit lanes: the two halves added, then the two lanes of the sum.
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    const __m128i sum = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(sum))) +
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 4)))) << 32);
}
#include "dil_fieldmatch_step.h"
#undef FIELDMATCH_ISA
}  // namespace avx2

}  // namespace

MORVATH_SIMD_ENTRY("mmx,sse2")
CombCount CombFieldsSse2(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                         int32_t keptParity) {
    return WalkComb<sse2::CombLineWide>(plane, keptFrame, otherFrame, keptParity);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
CombCount CombFieldsAvx2(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                         int32_t keptParity) {
    const CombCount count = WalkComb<avx2::CombLineWide>(plane, keptFrame, otherFrame, keptParity);
    _mm256_zeroupper();
    return count;
}

MORVATH_SIMD_ENTRY("mmx,sse2")
OrderEvidence OrderEvidenceSse2(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current) {
    return WalkOrderEvidence<sse2::OutsideLineWide>(plane, previous, current);
}

MORVATH_SIMD_ENTRY("mmx,avx2")
OrderEvidence OrderEvidenceAvx2(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current) {
    const OrderEvidence evidence = WalkOrderEvidence<avx2::OutsideLineWide>(plane, previous, current);
    _mm256_zeroupper();
    return evidence;
}

// The three-line average B(a, m, c) = avg(avg(a, c), m), avg rounding the half up (pavgb),
// written once per register width and used by the averaging blends and the blending
// conversions alike. Each kernel takes a policy for its stores (ordinary or non-temporal) and
// its prefetches; the policy changes speed only, never a byte. A routine whose policy streams
// issues an sfence before it returns.
//
// A policy is a type with
//   static constexpr bool kStream;                 non-temporal stores for the vector steps
//   static void Prefetch(const uint8_t* a, const uint8_t* m, const uint8_t* c);
//                                                  called once per 4-vector step with the
//                                                  step's addresses on the three lines
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd_targets.h"

#define MORVATH_ALWAYS_INLINE static inline __attribute__((always_inline))

// The byte result of every averaging kernel, for the line ends the vector steps leave.
MORVATH_ALWAYS_INLINE constexpr uint8_t AverageR(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// The outer lines are averaged first; the other order rounds differently.
MORVATH_ALWAYS_INLINE constexpr uint8_t BlendB(uint8_t a, uint8_t m, uint8_t c) {
    return AverageR(AverageR(a, c), m);
}

// prefetchnta. The builtin, not the intrinsic: it is expanded in the routine it finally lands
// in, so a policy may be inlined into a kernel of any target.
MORVATH_ALWAYS_INLINE void PrefetchNta(const uint8_t* p) { __builtin_prefetch(p, 0, 0); }

// Policies shared by the users of the kernels.
struct PlainStoresNoPrefetch {
    static constexpr bool kStream = false;
    static void Prefetch(const uint8_t*, const uint8_t*, const uint8_t*) {}
};

// --- 8 bytes: MMX registers --------------------------------------------------------------

// Unaligned 8-byte MMX load and store (movq). On i686 with SSE enabled, GCC moves unaligned
// 8-byte vectors through an SSE register and the stack; the explicit movq avoids that.
MORVATH_SIMD_INLINE("mmx") __m64 LoadMmx(const uint8_t* p) {
#if defined(__i386__)
    __m64 value;
    __asm__("movq %1, %0" : "=y"(value) : "m"(*reinterpret_cast<const __m64_u*>(p)));
    return value;
#else
    return *reinterpret_cast<const __m64_u*>(p);
#endif
}

MORVATH_SIMD_INLINE("mmx") void StoreMmx(uint8_t* p, __m64 value) {
#if defined(__i386__)
    __asm__("movq %1, %0" : "=m"(*reinterpret_cast<__m64_u*>(p)) : "y"(value));
#else
    *reinterpret_cast<__m64_u*>(p) = value;
#endif
}

// pavgb and movntq are SSE integer instructions and 3DNow! extensions alike. The builtins are
// checked against the instruction sets of the function they are finally inlined into, so the
// 8-byte kernel carries the common "mmx" target and serves the SSE and the 3DNow! routines.
using Bytes8 = char __attribute__((vector_size(8)));

MORVATH_SIMD_INLINE("mmx") __m64 AverageRMmx(__m64 x, __m64 y) {
    return reinterpret_cast<__m64>(__builtin_ia32_pavgb(reinterpret_cast<Bytes8>(x), reinterpret_cast<Bytes8>(y)));
}

// Non-temporal 8-byte store (movntq); needs no alignment.
MORVATH_SIMD_INLINE("mmx") void StreamMmx(uint8_t* p, __m64 value) {
    __builtin_ia32_movntq(reinterpret_cast<unsigned long long*>(p), reinterpret_cast<unsigned long long>(value));
}

MORVATH_SIMD_INLINE("mmx") __m64 BlendBMmxAt(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    return AverageRMmx(AverageRMmx(LoadMmx(a), LoadMmx(c)), LoadMmx(m));
}

// 32-byte steps of four 8-byte averages, each step prefetching through the policy, then one
// 16-byte step when at least 16 bytes remain; the last bytes (fewer than 16) are finished one
// at a time with the same B.
template <class Policy>
MORVATH_SIMD_INLINE("mmx") void PutMmx(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    const __m64 value = BlendBMmxAt(a, m, c);
    if (Policy::kStream)
        StreamMmx(out, value);
    else
        StoreMmx(out, value);
}

template <class Policy>
MORVATH_SIMD_INLINE("mmx") void AverageLine8(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                             size_t bytes) {
    size_t i = 0;
    for (; bytes - i >= 32; i += 32) {
        Policy::Prefetch(a + i, m + i, c + i);
        for (size_t k = 0; k < 32; k += 8)
            PutMmx<Policy>(out + i + k, a + i + k, m + i + k, c + i + k);
    }
    if (bytes - i >= 16) {
        PutMmx<Policy>(out + i, a + i, m + i, c + i);
        PutMmx<Policy>(out + i + 8, a + i + 8, m + i + 8, c + i + 8);
        i += 16;
    }
    for (; i < bytes; ++i)
        out[i] = BlendB(a[i], m[i], c[i]);
}

// --- The wide kernels' shape --------------------------------------------------------------
// Lines of at least one vector: a first vector stored ordinarily at byte 0, then (when
// streaming) the steps start at the destination's next vector boundary, as non-temporal
// stores need; steps of four vectors, then single vectors, then one last vector ending at
// the line's end. Overlapping vectors write the same bytes twice. Lines shorter than one
// vector are done one byte at a time.
MORVATH_ALWAYS_INLINE size_t FirstStreamedByte(const uint8_t* out, size_t vectorBytes) {
    const size_t misalignment = reinterpret_cast<uintptr_t>(out) & (vectorBytes - 1);
    return misalignment == 0 ? 0 : vectorBytes - misalignment;
}

MORVATH_ALWAYS_INLINE void AverageBytes(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                        size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = BlendB(a[i], m[i], c[i]);
}

// --- 16 bytes: SSE2 -----------------------------------------------------------------------

MORVATH_SIMD_INLINE("mmx,sse2") __m128i BlendBSse2At(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    const __m128i outer = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm_avg_epu8(outer, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
}

template <bool kStream>
MORVATH_SIMD_INLINE("mmx,sse2") void PutSse2(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    if (kStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), BlendBSse2At(a, m, c));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), BlendBSse2At(a, m, c));
}

template <class Policy>
MORVATH_SIMD_INLINE("mmx,sse2") void AverageLine16(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                               size_t bytes) {
    constexpr size_t kVector = 16;
    if (bytes < kVector) {
        AverageBytes(out, a, m, c, bytes);
        return;
    }
    PutSse2<false>(out, a, m, c);
    size_t i = Policy::kStream ? FirstStreamedByte(out, kVector) : kVector;
    for (; bytes - i >= 4 * kVector; i += 4 * kVector) {
        Policy::Prefetch(a + i, m + i, c + i);
        for (size_t k = 0; k < 4 * kVector; k += kVector)
            PutSse2<Policy::kStream>(out + i + k, a + i + k, m + i + k, c + i + k);
    }
    for (; bytes - i >= kVector; i += kVector)
        PutSse2<Policy::kStream>(out + i, a + i, m + i, c + i);
    if (i < bytes) {
        const size_t last = bytes - kVector;
        PutSse2<false>(out + last, a + last, m + last, c + last);
    }
}

// --- 32 bytes: AVX2 -----------------------------------------------------------------------

MORVATH_SIMD_INLINE("mmx,avx2") __m256i BlendBAvx2At(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    const __m256i outer = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    return _mm256_avg_epu8(outer, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m)));
}

template <bool kStream>
MORVATH_SIMD_INLINE("mmx,avx2") void PutAvx2(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    if (kStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), BlendBAvx2At(a, m, c));
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), BlendBAvx2At(a, m, c));
}

template <class Policy>
MORVATH_SIMD_INLINE("mmx,avx2") void AverageLine32(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                               size_t bytes) {
    constexpr size_t kVector = 32;
    if (bytes < kVector) {
        // One 16-byte vector and its overlapping last one when they reach, else bytes.
        AverageLine16<PlainStoresNoPrefetch>(out, a, m, c, bytes);
        return;
    }
    PutAvx2<false>(out, a, m, c);
    size_t i = Policy::kStream ? FirstStreamedByte(out, kVector) : kVector;
    for (; bytes - i >= 4 * kVector; i += 4 * kVector) {
        Policy::Prefetch(a + i, m + i, c + i);
        for (size_t k = 0; k < 4 * kVector; k += kVector)
            PutAvx2<Policy::kStream>(out + i + k, a + i + k, m + i + k, c + i + k);
    }
    for (; bytes - i >= kVector; i += kVector)
        PutAvx2<Policy::kStream>(out + i, a + i, m + i, c + i);
    if (i < bytes) {
        const size_t last = bytes - kVector;
        PutAvx2<false>(out + last, a + last, m + last, c + last);
    }
}

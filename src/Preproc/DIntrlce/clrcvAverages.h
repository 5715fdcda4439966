// The byte averages of the source conversions, written once: scalar forms for the plain
// routines and for the scalar line tails, the eight-bytes-in-a-general-register form of M
// for the plain routines, and 8-byte MMX register forms for the SSE routines.
//   M(a, b)    = (a >> 1) + (b >> 1)          halved sum, never above 254
//   T(a, b)    = (a + b) >> 1                 truncating mean
//   R(a, b)    = (a + b + 1) >> 1             mean rounding the half up (pavgb)
//   B(a, m, c) = R(R(a, c), m)                outer lines first, then the middle one
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__i386__)
// Our routines run on other modules' streaming threads, which keep only 4-byte stack
// alignment on 32-bit Windows: realign where GCC may spill MMX registers.
#define CLRCV_REALIGN __attribute__((force_align_arg_pointer))
#else
#define CLRCV_REALIGN
#endif

// SIMD is enabled per function: the i686 build's baseline has neither MMX nor SSE.
#define CLRCV_MMX_ROUTINE __attribute__((target("mmx"))) CLRCV_REALIGN
#define CLRCV_SSE_ROUTINE __attribute__((target("mmx,sse"))) CLRCV_REALIGN
#define CLRCV_MMX_INLINE static inline __attribute__((always_inline, target("mmx")))
#define CLRCV_SSE_INLINE static inline __attribute__((always_inline, target("mmx,sse")))

// The intrinsic headers declare their functions for the instruction sets they need; with
// the i686 baseline's -mno-mmx, the SSE header's MMX-typed ones would lack MMX.
#pragma GCC push_options
#pragma GCC target("mmx")
#include <mmintrin.h>
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("mmx,sse")
#include <xmmintrin.h>
#pragma GCC pop_options

static inline constexpr uint8_t AverageM(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a >> 1) + (b >> 1));
}

static inline constexpr uint8_t AverageT(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b) >> 1);
}

static inline constexpr uint8_t AverageR(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

static inline constexpr uint8_t BlendB(uint8_t a, uint8_t m, uint8_t c) {
    return AverageR(AverageR(a, c), m);
}

// M on eight bytes in a 64-bit general register: clearing each byte's low bit before the
// shift keeps bits from crossing into the neighbouring byte, and two halves never carry.
static inline uint64_t AverageM8(uint64_t a, uint64_t b) {
    constexpr uint64_t kLowBitsClear = 0xFEFEFEFEFEFEFEFEull;
    return ((a & kLowBitsClear) >> 1) + ((b & kLowBitsClear) >> 1);
}

static inline uint64_t Load8(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

static inline void Store8(uint8_t* p, uint64_t value) { std::memcpy(p, &value, 8); }

// Unaligned 8-byte MMX load and store (movq). On i686 with SSE enabled, GCC moves unaligned
// 8-byte vectors through an SSE register and the stack; the explicit movq avoids that.
CLRCV_MMX_INLINE __m64 LoadMmx(const uint8_t* p) {
#if defined(__i386__)
    __m64 value;
    __asm__("movq %1, %0" : "=y"(value) : "m"(*reinterpret_cast<const __m64_u*>(p)));
    return value;
#else
    return *reinterpret_cast<const __m64_u*>(p);
#endif
}

CLRCV_MMX_INLINE void StoreMmx(uint8_t* p, __m64 value) {
#if defined(__i386__)
    __asm__("movq %1, %0" : "=m"(*reinterpret_cast<__m64_u*>(p)) : "y"(value));
#else
    *reinterpret_cast<__m64_u*>(p) = value;
#endif
}

// Non-temporal 8-byte store (movntq); needs no alignment. The routine that uses it issues
// an sfence before returning.
CLRCV_SSE_INLINE void StreamMmx(uint8_t* p, __m64 value) {
    _mm_stream_pi(reinterpret_cast<__m64*>(p), value);
}

CLRCV_SSE_INLINE __m64 AverageRMmx(__m64 a, __m64 b) { return _mm_avg_pu8(a, b); }

CLRCV_SSE_INLINE __m64 BlendBMmx(__m64 a, __m64 m, __m64 c) {
    return AverageRMmx(AverageRMmx(a, c), m);
}

// B of eight bytes at the same place on three lines.
CLRCV_SSE_INLINE __m64 BlendBMmxAt(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
    return BlendBMmx(LoadMmx(a), LoadMmx(m), LoadMmx(c));
}

CLRCV_SSE_INLINE void PrefetchNta(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_NTA);
}

// The byte averages of the source conversions: scalar forms for the plain routines and for
// the scalar line tails, and the eight-bytes-in-a-general-register form of M for the plain
// routines. R and B, and their register forms at every width, are the engine's averaging
// kernels (dil_kni_average.h), shared with the packed blends.
//   M(a, b)    = (a >> 1) + (b >> 1)          halved sum, never above 254
//   T(a, b)    = (a + b) >> 1                 truncating mean
//   R(a, b)    = (a + b + 1) >> 1             mean rounding the half up (pavgb)
//   B(a, m, c) = R(R(a, c), m)                outer lines first, then the middle one
#pragma once

#include <cstdint>
#include <cstring>

#include "dil_kni_average.h"

static inline constexpr uint8_t AverageM(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a >> 1) + (b >> 1));
}

static inline constexpr uint8_t AverageT(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b) >> 1);
}

// M on eight bytes in a 64-bit general register: clearing each byte's low bit before the
// shift keeps bits from crossing into the neighbouring byte, and two halves never carry.
static inline uint64_t AverageM8(uint64_t a, uint64_t b) {
    constexpr uint64_t kLowBitsClear = 0xFEFEFEFEFEFEFEFEull;
    return ((a & kLowBitsClear) >> 1) + ((b & kLowBitsClear) >> 1);
}

// Eight bytes in a general register (the MMX-register forms are LoadMmx and StoreMmx).
static inline uint64_t LoadWord8(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

static inline void StoreWord8(uint8_t* p, uint64_t value) { std::memcpy(p, &value, 8); }

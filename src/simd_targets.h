// Instruction sets per function for the SIMD routines, shared by every file that has them.
#pragma once

// SIMD is enabled per function: the i686 build's baseline has neither MMX nor SSE. Each
// intrinsic header takes the instruction sets of the place it is first read at, so each is
// read with the least its functions need (the MMX ones must inline into MMX-only routines).
// The SSE header reads the SSE2 one itself, so SSE2 functions carry "mmx" too, and so does
// every wide routine's target; the wide bodies still use no MMX register.
#pragma GCC push_options
#pragma GCC target("mmx")
#include <mmintrin.h>
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("mmx,sse")
#include <xmmintrin.h>
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("mmx,sse2")
#include <emmintrin.h>
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("mmx,avx2")
#include <immintrin.h>
#pragma GCC pop_options
#include <mm3dnow.h>

// Entry points of SIMD routines. On i686 they also realign the stack: the streaming threads
// of other modules guarantee only 4-byte alignment on 32-bit Windows.
#if defined(__i386__)
#define MORVATH_SIMD_ENTRY(isa) __attribute__((target(isa), force_align_arg_pointer))
#else
#define MORVATH_SIMD_ENTRY(isa) __attribute__((target(isa)))
#endif
// Helpers inlined into those entry points; an entry's instruction sets must include the
// helper's.
#define MORVATH_SIMD_INLINE(isa) static inline __attribute__((always_inline, target(isa)))

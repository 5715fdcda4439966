// The SSE conversions as the module ships them (the bodies are in clrcvKNI.h): the 8-byte
// bodies prefetch and stream their luma; the wide bodies use ordinary stores and no prefetch,
// which scripts/bench showed fastest for them.
#include "Preproc/DIntrlce/clrcvKNI.h"

namespace {

using ShippedStores = BlendingConversions::ConversionStores<true, true, false, false>;

}  // namespace

// The 8-byte luma kernel streams its stores here, so the body ends with sfence, then emms because
// it used MMX registers. Luma and chroma lines are written in one walk, chroma after each even
// line that has a partner.
MORVATH_SIMD_ENTRY("mmx,sse") void ConvertYV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12SseWith<ShippedStores>(record, workFrame, source);
}

// The wide stream flag is false in ShippedStores, so the body's conditional sfence drops out.
MORVATH_SIMD_ENTRY("mmx,sse2") void ConvertYV12Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Sse2With<ShippedStores>(record, workFrame, source);
}

// Ends with vzeroupper, so later legacy SSE code pays no penalty for dirty upper register halves.
MORVATH_SIMD_ENTRY("mmx,avx2") void ConvertYV12Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Avx2With<ShippedStores>(record, workFrame, source);
}

// Runs the YV12 body; ChromaI420 only swaps the U and V source pointers.
MORVATH_SIMD_ENTRY("mmx,sse") void ConvertI420Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12SseWith<ShippedStores, ChromaI420>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,sse2") void ConvertI420Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Sse2With<ShippedStores, ChromaI420>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,avx2") void ConvertI420Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Avx2With<ShippedStores, ChromaI420>(record, workFrame, source);
}

// ChromaNV12 makes the chroma copy split U V byte pairs, four pairs at a time in a general
// register, then singly.
MORVATH_SIMD_ENTRY("mmx,sse") void ConvertNV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12SseWith<ShippedStores, ChromaNV12>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,sse2") void ConvertNV12Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Sse2With<ShippedStores, ChromaNV12>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,avx2") void ConvertNV12Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYV12Avx2With<ShippedStores, ChromaNV12>(record, workFrame, source);
}

// Chroma is spread after the luma loop, over the neutral fill. At width 6 one source sample fills
// two of the three chroma bytes, and the third stays 128.
MORVATH_SIMD_ENTRY("mmx,sse") void ConvertYVU9Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYVU9SseWith<ShippedStores>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,sse2") void ConvertYVU9Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYVU9Sse2With<ShippedStores>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,avx2") void ConvertYVU9Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertYVU9Avx2With<ShippedStores>(record, workFrame, source);
}

MORVATH_SIMD_ENTRY("mmx,sse") void ConvertY41PSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertY41PSseWith<ShippedStores>(record, workFrame, source);
}

// Blends up to 8 units (192 source bytes, 128 pixels) per chunk: width 720 is 45 units, five full
// chunks and one of 5.
MORVATH_SIMD_ENTRY("mmx,sse,sse2")
void ConvertY41PSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertY41PSse2With<ShippedStores>(record, workFrame, source);
}

// Needs both emms and vzeroupper, since units blended in AVX2 registers are separated in MMX ones.
MORVATH_SIMD_ENTRY("mmx,sse,sse2,avx2")
void ConvertY41PAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    BlendingConversions::ConvertY41PAvx2With<ShippedStores>(record, workFrame, source);
}

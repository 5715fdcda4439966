// The frame walk that every packed 4:2:2 blend shares, with the blend of one interior line as
// its parameter. Plain code: each SIMD line function keeps its own target and is reached by a
// direct call, which the compiler may still fold into the SIMD entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dil_kni.h"

// One interior line: writes 2 * width bytes at out from the source lines above, middle
// (above + 2 * width) and below (middle + 2 * width).
using LineBlend = void (*)(uint8_t* out, const uint8_t* above, size_t width);

// Copies line 0, blends lines 1 to H - 2, copies line H - 1 when H > 1; nothing for H <= 0.
// The source advances by 2W bytes a line, the destination by the pitch.
template <LineBlend blendLine>
static inline __attribute__((always_inline)) void WalkFrame(const EngineState& engine, uint8_t* destination,
                                                            const uint8_t* source) {
    const int32_t height = engine.ImageHeight;
    if (height <= 0)
        return;
    const size_t width = engine.ImageWidth > 0 ? static_cast<size_t>(engine.ImageWidth) : 0;
    const size_t lineBytes = 2 * width;
    const ptrdiff_t pitch = engine.OutputPitch;

    std::memcpy(destination, source, lineBytes);
    for (int32_t y = 1; y < height - 1; ++y)
        blendLine(destination + y * pitch, source + static_cast<size_t>(y - 1) * lineBytes, width);
    if (height > 1)
        std::memcpy(destination + (height - 1) * pitch, source + static_cast<size_t>(height - 1) * lineBytes,
                    lineBytes);
}

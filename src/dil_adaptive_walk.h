// What every form of the adaptive deinterlace shares: the scalar byte rule (also the tail of
// the SIMD lines) and the two walks, over a packed frame and over one plane in place. Plain
// code only, so the SIMD file can inline it into its targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "dil_adaptive.h"

#define MORVATH_ADAPTIVE_INLINE __attribute__((always_inline)) inline

MORVATH_ADAPTIVE_INLINE uint8_t AdaptiveByte(unsigned above, unsigned current, unsigned below) {
    const unsigned low = above < below ? above : below;
    const unsigned high = above < below ? below : above;
    const unsigned lo = low > kAdaptiveTolerance ? low - kAdaptiveTolerance : 0;
    const unsigned hi = high + kAdaptiveTolerance < 255 ? high + kAdaptiveTolerance : 255;
    return static_cast<uint8_t>(current >= lo && current <= hi ? current : (above + below + 1) >> 1);
}

// One line of the other field: `bytes` bytes of out from current, above and below. out is
// either a distinct line or current itself (in place); above and below are never written.
using AdaptiveLine = void (*)(uint8_t* out, const uint8_t* current, const uint8_t* above, const uint8_t* below,
                              size_t bytes);

// Bytes from `start` to the end of the line, one at a time.
MORVATH_ADAPTIVE_INLINE void AdaptiveTail(uint8_t* out, const uint8_t* current, const uint8_t* above,
                                          const uint8_t* below, size_t start, size_t bytes) {
    for (size_t i = start; i < bytes; ++i)
        out[i] = AdaptiveByte(above[i], current[i], below[i]);
}

// Packed frames: kept lines and a lone line of the other field copied, other lines through
// the line function, their missing neighbour replaced by the one they have.
template <AdaptiveLine line>
MORVATH_ADAPTIVE_INLINE void WalkAdaptiveFrame(const EngineState& engine, uint8_t* destination,
                                               const uint8_t* source) {
    const int32_t height = engine.ImageHeight;
    if (height <= 0 || engine.ImageWidth <= 0)
        return;
    const size_t lineBytes = 2 * static_cast<size_t>(engine.ImageWidth);
    const ptrdiff_t pitch = engine.OutputPitch;
    const int32_t kept = engine.KeptField & 1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* current = source + static_cast<size_t>(y) * lineBytes;
        uint8_t* out = destination + y * pitch;
        const bool hasAbove = y > 0, hasBelow = y + 1 < height;
        if ((y & 1) == kept || (!hasAbove && !hasBelow)) {
            std::memcpy(out, current, lineBytes);
            continue;
        }
        const uint8_t* above = hasAbove ? current - lineBytes : current + lineBytes;
        const uint8_t* below = hasBelow ? current + lineBytes : current - lineBytes;
        line(out, current, above, below, lineBytes);
    }
}

// One plane in place: only lines of the other field with a kept neighbour are written.
template <AdaptiveLine line>
MORVATH_ADAPTIVE_INLINE void WalkAdaptivePlane(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines,
                                               int32_t keptParity) {
    if (width <= 0 || lines <= 1)
        return;
    const size_t bytes = static_cast<size_t>(width);
    for (int32_t y = 1 - (keptParity & 1); y < lines; y += 2) {
        uint8_t* current = plane + y * stride;
        const bool hasAbove = y > 0, hasBelow = y + 1 < lines;
        const uint8_t* above = hasAbove ? current - stride : current + stride;
        const uint8_t* below = hasBelow ? current + stride : current - stride;
        line(current, current, above, below, bytes);
    }
}

using AdaptivePlaneRoutine = void (*)(uint8_t* plane, ptrdiff_t stride, int32_t width, int32_t lines,
                                      int32_t keptParity);

// The WorkFrame's luma in place over the ConversionState geometry, top-down: CopyLines lines of
// CopyWidth bytes, WorkWidth apart, work line y keeping the parity of KeptField ("YV12" and
// "YVU9" put source line y on work line y).
template <AdaptivePlaneRoutine plane>
MORVATH_ADAPTIVE_INLINE void AdaptiveWorkFrame(const EngineRecord& record, uint8_t* workFrame) {
    const ConversionState& c = record.Conversion;
    if (c.CopyWidth <= 0 || c.CopyLines <= 1)
        return;
    plane(TopDownPlaneStarts(c, workFrame).Y, c.WorkWidth, c.CopyWidth, c.CopyLines, record.Engine.KeptField);
}

// "Y41P" is walked bottom-up: source line s sits on the copy region's line CopyLines - 1 - s.
template <AdaptivePlaneRoutine plane>
MORVATH_ADAPTIVE_INLINE void AdaptiveY41PWorkFrame(const EngineRecord& record, uint8_t* workFrame) {
    const ConversionState& c = record.Conversion;
    if (c.CopyWidth <= 0 || c.CopyLines <= 1)
        return;
    uint8_t* const first = BottomUpPlaneStarts(c, workFrame).Y - static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth;
    plane(first, c.WorkWidth, c.CopyWidth, c.CopyLines, (record.Engine.KeptField ^ (c.CopyLines - 1)) & 1);
}

// A plain motion routine for every level, so that the filter has one to run: each byte of
// the rebuilt field stays as woven where it barely differs from the same byte of the frame
// before (still picture), and is the rounding average of its kept neighbours above and below
// where it differs more (motion) or where there is no frame before.
#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "dil_motion.h"

namespace {

constexpr unsigned kStillThreshold = 6;

inline uint8_t MotionByte(unsigned woven, const uint8_t* previous, size_t at, unsigned above, unsigned below) {
    if (previous != nullptr) {
        const unsigned before = previous[at];
        const unsigned difference = woven > before ? woven - before : before - woven;
        if (difference <= kStillThreshold)
            return static_cast<uint8_t>(woven);
    }
    return static_cast<uint8_t>((above + below + 1) >> 1);
}

// One plane of `lines` lines of `width` bytes, `stride` apart, in current, previous (may be
// null) and out alike; lines of parity `kept` are copied, the others rebuilt. A line of the
// other field with one kept neighbour takes that neighbour for both; a lone line is copied.
void MotionPlane(uint8_t* out, const uint8_t* current, const uint8_t* previous, ptrdiff_t stride, int32_t width,
                 int32_t lines, int32_t kept, ptrdiff_t outStride) {
    if (width <= 0 || lines <= 0)
        return;
    const size_t bytes = static_cast<size_t>(width);
    for (int32_t y = 0; y < lines; ++y) {
        const uint8_t* line = current + y * stride;
        const uint8_t* before = previous != nullptr ? previous + y * stride : nullptr;
        uint8_t* target = out + y * outStride;
        const bool hasAbove = y > 0, hasBelow = y + 1 < lines;
        if ((y & 1) == (kept & 1) || (!hasAbove && !hasBelow)) {
            std::memcpy(target, line, bytes);
            continue;
        }
        const uint8_t* above = hasAbove ? line - stride : line + stride;
        const uint8_t* below = hasBelow ? line + stride : line - stride;
        for (size_t i = 0; i < bytes; ++i)
            target[i] = MotionByte(line[i], before, i, above[i], below[i]);
    }
}

void MotionPackedInterim(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture) {
    const EngineState& e = record.Engine;
    if (e.ImageWidth <= 0 || e.ImageHeight <= 0)
        return;
    const ptrdiff_t lineBytes = 2 * static_cast<ptrdiff_t>(e.ImageWidth);
    MotionPlane(destination, fields.Current, fields.Previous, lineBytes, 2 * e.ImageWidth, e.ImageHeight,
                picture.KeptParity, e.OutputPitch);
}

size_t WorkFrameBytes(const ConversionState& c) {
    return static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize);
}

// The WorkFrame's copy region, work line k holding source line k (top-down) or
// CopyLines - 1 - k (bottom-up, "Y41P").
void MotionWorkFrame(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                     const MotionPicture& picture, bool bottomUp) {
    const ConversionState& c = record.Conversion;
    std::memcpy(destination, fields.Current, WorkFrameBytes(c));
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return;
    uint8_t* first = bottomUp ? BottomUpPlaneStarts(c, destination).Y - static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth
                              : TopDownPlaneStarts(c, destination).Y;
    const ptrdiff_t offset = first - destination;
    const int32_t kept = bottomUp ? (picture.KeptParity ^ (c.CopyLines - 1)) & 1 : picture.KeptParity & 1;
    MotionPlane(first, fields.Current + offset, fields.Previous != nullptr ? fields.Previous + offset : nullptr,
                c.WorkWidth, c.CopyWidth, c.CopyLines, kept, c.WorkWidth);
}

void MotionTopDownInterim(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          const MotionPicture& picture) {
    MotionWorkFrame(record, destination, fields, picture, false);
}

void MotionY41PInterim(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                       const MotionPicture& picture) {
    MotionWorkFrame(record, destination, fields, picture, true);
}

}  // namespace

MotionRoutine MotionRoutineForLevel(int32_t, const char* format, int32_t) {
    if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0)
        return MotionPackedInterim;
    if (std::strcmp(format, "YV12") == 0 || std::strcmp(format, "YVU9") == 0)
        return MotionTopDownInterim;
    if (std::strcmp(format, "Y41P") == 0)
        return MotionY41PInterim;
    return nullptr;
}

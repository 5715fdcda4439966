// The plain field-matching measures (no SIMD instruction: they also run at level 0), their
// choice, the plane of each format and the exact weave.
#include "dil_fieldmatch.h"

#include <cstring>

#include "dil_fieldmatch_walk.h"
#include "routine_table.h"

namespace {

// Starting the tail at byte 0 makes it do the whole line, so the plain form has no vector step
// ahead of it.
void CombLinePlain(uint16_t* bins, const CombLines& lines, size_t bytes) { CombTail(bins, lines, 0, bytes); }
uint64_t OutsideLinePlain(const CombLines& lines, size_t bytes) { return OutsideTail(lines, 0, bytes); }

}  // namespace

CombCount CombFieldsPlain(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                          int32_t keptParity) {
    return WalkComb<CombLinePlain>(plane, keptFrame, otherFrame, keptParity);
}

OrderEvidence OrderEvidencePlain(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current) {
    return WalkOrderEvidence<OutsideLinePlain>(plane, previous, current);
}

namespace {

// No 8-byte body: the levels without a wider one run the plain form, as the motion family does.
constexpr RoutineRow<FieldMatchRoutines> kFieldMatchRows[] = {
    {CpuLevelAny, VectorBytesMmx, {CombFieldsPlain, OrderEvidencePlain}},
    {CpuLevelSse, VectorBytesSse2, {CombFieldsSse2, OrderEvidenceSse2}},
    {CpuLevelSse, VectorBytesAvx2, {CombFieldsAvx2, OrderEvidenceAvx2}},
};

}  // namespace

const FieldMatchRoutines& FieldMatchRoutinesForLevel(int32_t cpuLevel, int32_t vectorBytes) {
    return PickRoutines(kFieldMatchRows, cpuLevel, vectorBytes);
}

// An unknown format name or an empty geometry gives the all-zero plane; its Lines of 0 means
// WeaveWorkFrame then replaces no line.
FieldMatchPlane FieldMatchPlaneOf(const EngineRecord& record, const char* format) {
    FieldMatchPlane plane{0, 0, 0, 0, 0};
    if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0) {
        const EngineState& e = record.Engine;
        if (e.ImageWidth <= 0 || e.ImageHeight <= 0)
            return plane;
        plane.Bytes = 2 * static_cast<size_t>(e.ImageWidth);
        // Packed source lines follow each other without padding, so the stride equals the line
        // length: a width of 720 gives 1440 for both. OutputPitch plays no part here.
        plane.Stride = static_cast<ptrdiff_t>(plane.Bytes);
        plane.Lines = e.ImageHeight;
        return plane;
    }
    const bool y41p = std::strcmp(format, "Y41P") == 0;
    if (!y41p && std::strcmp(format, "YV12") != 0 && std::strcmp(format, "YVU9") != 0)
        return plane;
    const ConversionState& c = record.Conversion;
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return plane;
    // The region's first luma line, as TopDownPlaneStarts and BottomUpPlaneStarts place it
    // ("Y41P" walks up from the last line, so its first line is CopyLines - 1 lines higher).
    const ptrdiff_t column = c.WorkColumnOffset;
    // WorkRowOffset is already in bytes, so it is not multiplied by WorkWidth. With WorkWidth 16,
    // WorkLumaSize 128, both offsets 0 and CopyLines 6, "Y41P" starts at 128 - 16 - 5 * 16 = 32,
    // the third work line; the other formats start at 0.
    plane.Offset = y41p ? static_cast<ptrdiff_t>(c.WorkLumaSize) - c.WorkWidth + column - c.WorkRowOffset -
                              static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth
                        : column + c.WorkRowOffset;
    plane.Stride = c.WorkWidth;
    plane.Bytes = static_cast<size_t>(c.CopyWidth);
    plane.Lines = c.CopyLines;
    plane.BottomUp = y41p ? 1 : 0;
    return plane;
}

void WeavePackedFrame(const EngineRecord& record, uint8_t* destination, const uint8_t* keptFrame,
                      const uint8_t* otherFrame, int32_t keptParity) {
    const EngineState& e = record.Engine;
    if (e.ImageWidth <= 0 || e.ImageHeight <= 0)
        return;
    const size_t bytes = 2 * static_cast<size_t>(e.ImageWidth);
    for (int32_t y = 0; y < e.ImageHeight; ++y) {
        const uint8_t* from = ((y ^ keptParity) & 1) == 0 ? keptFrame : otherFrame;
        std::memcpy(destination + static_cast<ptrdiff_t>(y) * e.OutputPitch, from + y * bytes, bytes);
    }
}

void WeaveWorkFrame(const EngineRecord& record, const FieldMatchPlane& plane, uint8_t* destination,
                    const uint8_t* keptFrame, const uint8_t* otherFrame, int32_t keptParity) {
    const ConversionState& c = record.Conversion;
    // Copying luma and both chroma planes first leaves only the other field's luma lines to
    // replace, so chroma comes wholly from keptFrame. The destination must be distinct from both
    // inputs, or otherFrame's lines would be overwritten before they are read.
    std::memcpy(destination, keptFrame,
                static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize));
    const int32_t other = PlaneParityOf(plane, keptParity) ^ 1;
    for (int32_t y = other; y < plane.Lines; y += 2) {
        const ptrdiff_t at = plane.Offset + y * plane.Stride;
        std::memcpy(destination + at, otherFrame + at, plane.Bytes);
    }
}

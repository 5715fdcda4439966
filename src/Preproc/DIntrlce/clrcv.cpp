// Conversion geometry (the WorkFrame layout, the crop and centring offsets, the two walks of
// the WorkFrame) and the choice of the conversion routines for a processor level.
#include "Preproc/DIntrlce/clrcv.h"

#include <cstring>

#include "cpu/cpu.h"

namespace {

// The "I420" and "NV12" conversions of each level and register width. Only level 2 has the
// blending set; every other level gets the plain one (the last row).
struct FourTwoZeroConversions {
    int32_t Level;
    int32_t VectorBytes;
    FrameRoutine NV12;
    FrameRoutine I420;
};

constexpr int32_t kAnyLevel = -1;

const FourTwoZeroConversions kFourTwoZeroConversions[] = {
    {CpuLevelSse, VectorBytesAvx2, ConvertNV12Avx2, ConvertI420Avx2},
    {CpuLevelSse, VectorBytesSse2, ConvertNV12Sse2, ConvertI420Sse2},
    {CpuLevelSse, VectorBytesMmx, ConvertNV12Sse, ConvertI420Sse},
    {kAnyLevel, VectorBytesMmx, ConvertNV12Plain, ConvertI420Plain},
};

// The row of the level and width; a width the level has no body for takes its 8-byte row.
const FourTwoZeroConversions& FourTwoZeroRow(int32_t cpuLevel, int32_t vectorBytes) {
    const FourTwoZeroConversions* narrow = nullptr;
    for (const FourTwoZeroConversions& row : kFourTwoZeroConversions) {
        if (row.Level != cpuLevel)
            continue;
        if (row.VectorBytes == vectorBytes)
            return row;
        if (row.VectorBytes == VectorBytesMmx)
            narrow = &row;
    }
    return narrow != nullptr ? *narrow : kFourTwoZeroConversions[sizeof kFourTwoZeroConversions /
                                                                     sizeof kFourTwoZeroConversions[0] - 1];
}

// 32-bit products that wrap instead of overflowing: the filter refuses sizes whose byte
// counts do not fit, so a wrapped value never reaches memory.
int32_t Product(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

void SetConversionGeometry(EngineRecord& record, int32_t workWidth, int32_t workHeight,
                           int32_t sourceWidth, int32_t sourceHeight) {
    ConversionState& c = record.Conversion;
    c.WorkWidth = workWidth;
    c.SourceWidth = sourceWidth;
    c.WorkLumaSize = Product(workWidth, workHeight);
    c.WorkChromaSize = c.WorkLumaSize >> 2;
    c.SourceLumaSize = Product(sourceWidth, sourceHeight);

    // Divisions by 2 drop the fraction toward zero; the row offsets multiply first, so an odd
    // difference of heights gives half a line more.
    if (workWidth <= sourceWidth) {
        c.CopyWidth = workWidth;
        c.WorkColumnOffset = 0;
        c.SourceColumnOffset = (sourceWidth - workWidth) / 2;
    } else {
        c.CopyWidth = sourceWidth;
        c.WorkColumnOffset = (workWidth - sourceWidth) / 2;
        c.SourceColumnOffset = 0;
    }
    if (workHeight <= sourceHeight) {
        c.CopyLines = workHeight;
        c.WorkRowOffset = 0;
        c.SourceRowOffset = Product(sourceHeight - workHeight, sourceWidth) / 2;
    } else {
        c.CopyLines = sourceHeight;
        c.SourceRowOffset = 0;
        c.WorkRowOffset = Product(workHeight - sourceHeight, workWidth) / 2;
    }
}

PlaneStarts TopDownPlaneStarts(const ConversionState& c, uint8_t* workFrame) {
    PlaneStarts starts;
    starts.Y = workFrame + c.WorkColumnOffset + c.WorkRowOffset;
    starts.U = workFrame + c.WorkLumaSize + (c.WorkColumnOffset >> 1) + (c.WorkRowOffset >> 2);
    starts.V = starts.U + c.WorkChromaSize;
    return starts;
}

PlaneStarts BottomUpPlaneStarts(const ConversionState& c, uint8_t* workFrame) {
    PlaneStarts starts;
    starts.Y = workFrame + c.WorkLumaSize - c.WorkWidth + c.WorkColumnOffset - c.WorkRowOffset;
    starts.U = workFrame + c.WorkLumaSize + c.WorkChromaSize - (c.WorkWidth >> 1) +
               (c.WorkColumnOffset >> 1) - (c.WorkRowOffset >> 2);
    starts.V = starts.U + c.WorkChromaSize;
    return starts;
}

void SelectConversionRoutines(EngineRecord& record, int32_t cpuLevel, int32_t mode, int32_t vectorBytes) {
    if (mode != 1)
        return;
    ConversionState& c = record.Conversion;
    // Only level 2 guarantees pavgb, pshufw and movntq; every other level, 3DNow! included,
    // gets the plain set, which also runs without MMX.
    if (cpuLevel == CpuLevelSse && vectorBytes == VectorBytesAvx2) {
        c.Y41PRoutine = ConvertY41PAvx2;
        c.YV12Routine = ConvertYV12Avx2;
        c.YVU9Routine = ConvertYVU9Avx2;
    } else if (cpuLevel == CpuLevelSse && vectorBytes == VectorBytesSse2) {
        c.Y41PRoutine = ConvertY41PSse2;
        c.YV12Routine = ConvertYV12Sse2;
        c.YVU9Routine = ConvertYVU9Sse2;
    } else if (cpuLevel == CpuLevelSse) {
        c.Y41PRoutine = ConvertY41PSse;
        c.YV12Routine = ConvertYV12Sse;
        c.YVU9Routine = ConvertYVU9Sse;
    } else {
        c.Y41PRoutine = ConvertY41PPlain;
        c.YV12Routine = ConvertYV12Plain;
        c.YVU9Routine = ConvertYVU9Plain;
    }
    const FourTwoZeroConversions& row = FourTwoZeroRow(cpuLevel, vectorBytes);
    c.NV12Routine = row.NV12;
    c.I420Routine = row.I420;
}

const char* WorkFrameFormat(const char* format) {
    if (std::strcmp(format, "I420") == 0 || std::strcmp(format, "NV12") == 0)
        return "YV12";
    return format;
}

// Conversion geometry (the WorkFrame layout, the crop and centring offsets, the two walks of
// the WorkFrame) and the choice of the conversion routines for a processor level.
#include "Preproc/DIntrlce/clrcv.h"

#include <cstring>

#include "cpu/cpu.h"
#include "routine_table.h"

namespace {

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

namespace {

// The conversion slots of one form.
struct ConversionSet {
    FrameRoutine Y41P, YV12, YVU9, NV12, I420;
};

// Only level 2 guarantees pavgb, pshufw and movntq; every other level, 3DNow! included,
// gets the plain set, which also runs without MMX.
constexpr RoutineRow<ConversionSet> kConversionRows[] = {
    {CpuLevelAny, VectorBytesMmx,
     {ConvertY41PPlain, ConvertYV12Plain, ConvertYVU9Plain, ConvertNV12Plain, ConvertI420Plain}},
    {CpuLevelSse, VectorBytesMmx, {ConvertY41PSse, ConvertYV12Sse, ConvertYVU9Sse, ConvertNV12Sse, ConvertI420Sse}},
    {CpuLevelSse, VectorBytesSse2,
     {ConvertY41PSse2, ConvertYV12Sse2, ConvertYVU9Sse2, ConvertNV12Sse2, ConvertI420Sse2}},
    {CpuLevelSse, VectorBytesAvx2,
     {ConvertY41PAvx2, ConvertYV12Avx2, ConvertYVU9Avx2, ConvertNV12Avx2, ConvertI420Avx2}},
};

}  // namespace

void SelectConversionRoutines(EngineRecord& record, int32_t cpuLevel, int32_t mode, int32_t vectorBytes) {
    if (mode != 1)
        return;
    const ConversionSet& set = PickRoutines(kConversionRows, cpuLevel, vectorBytes);
    ConversionState& c = record.Conversion;
    c.Y41PRoutine = set.Y41P;
    c.YV12Routine = set.YV12;
    c.YVU9Routine = set.YVU9;
    c.NV12Routine = set.NV12;
    c.I420Routine = set.I420;
}

const char* WorkFrameFormat(const char* format) {
    if (std::strcmp(format, "I420") == 0 || std::strcmp(format, "NV12") == 0)
        return "YV12";
    return format;
}

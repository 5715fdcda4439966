// Engine configuration, the output pitch, and the pass-through copy.
#include "dil_kni.h"

#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "routine_table.h"

// Prepares one filter's EngineRecord for a stream and chooses the frame routine its caller will
// run. Configuration stores the frame size and the blend, has the conversion geometry and routines
// set up, then writes one routine into the caller's slot; the copy and blend later take their
// geometry from the same record. Configuration also resets the pitch to 2 * width, so a different
// destination pitch must be set again after every configuration.
void SetOutputPitch(EngineRecord& record, int32_t pitch) { record.Engine.OutputPitch = pitch; }

namespace {

// 3DNow! without its extensions has no pavgb and keeps the MMX blend.
constexpr RoutineRow<FrameRoutine> kBlendRows[] = {
    {CpuLevelAny, VectorBytesMmx, BlendFramePlain},
    {CpuLevelMmx, VectorBytesMmx, BlendFrameMmx},
    {CpuLevelSse, VectorBytesMmx, BlendFrameSse},
    {CpuLevelSse, VectorBytesSse2, BlendFrameSse2},
    {CpuLevelSse, VectorBytesAvx2, BlendFrameAvx2},
    {CpuLevel3DNow, VectorBytesMmx, BlendFrameMmx},
    {CpuLevel3DNowExt, VectorBytesMmx, BlendFrame3DNowExt},
};

}  // namespace

FrameRoutine BlendRoutineForLevel(int32_t cpuLevel, int32_t vectorBytes) {
    return PickRoutines(kBlendRows, cpuLevel, vectorBytes);
}

void ConfigureEngineForLevel(EngineRecord& record, int32_t cpuLevel, int32_t width, int32_t height,
                             FrameRoutine* slot, const char* format, int32_t deinterlaceEnabled,
                             int32_t vectorBytes) {
    EngineState& engine = record.Engine;
    engine.BlendRoutine = BlendRoutineForLevel(cpuLevel, vectorBytes);
    engine.ImageWidth = width;
    engine.OutputPitch = 2 * width;  // a downstream pitch is applied by the filter afterwards
    engine.ImageHeight = height;

    SetConversionGeometry(record, width, height, width, height);
    SelectConversionRoutines(record, cpuLevel, 1, vectorBytes);

    // Tested before the name, so with deinterlacing off even an unknown format gets the copy.
    if (deinterlaceEnabled == 0) {
        *slot = CopyFrame;
        return;
    }
    // The comparison is case-sensitive: "yv12" matches nothing and leaves null in the slot. The
    // conversion slots are read here, so they must be selected first.
    if (std::strcmp(format, "Y41P") == 0)
        *slot = record.Conversion.Y41PRoutine;
    else if (std::strcmp(format, "YV12") == 0)
        *slot = record.Conversion.YV12Routine;
    else if (std::strcmp(format, "YUY2") == 0 || std::strcmp(format, "UYVY") == 0)
        *slot = engine.BlendRoutine;  // the blend treats every byte of a line alike
    else if (std::strcmp(format, "YVU9") == 0)
        *slot = record.Conversion.YVU9Routine;
    else if (std::strcmp(format, "NV12") == 0)
        *slot = record.Conversion.NV12Routine;
    else if (std::strcmp(format, "I420") == 0)
        *slot = record.Conversion.I420Routine;
    else
        *slot = nullptr;  // an unknown format fails the start instead of running an earlier routine
}

void ConfigureEngine(EngineRecord& record, int32_t width, int32_t height, FrameRoutine* slot,
                     const char* format, int32_t deinterlaceEnabled) {
    ConfigureEngineForLevel(record, QueryCpuLevel(), width, height, slot, format, deinterlaceEnabled,
                            QueryVectorBytes());
}

void CopyFrame(const EngineRecord& record, uint8_t* destination, const uint8_t* source) {
    const EngineState& engine = record.Engine;
    // Clamped before the multiplication, since a negative width cast to size_t would become a huge
    // memcpy length.
    const size_t lineBytes = 2 * static_cast<size_t>(engine.ImageWidth > 0 ? engine.ImageWidth : 0);
    const ptrdiff_t pitch = engine.OutputPitch;
    for (int32_t y = 0; y < engine.ImageHeight; ++y)
        std::memcpy(destination + y * pitch, source + y * lineBytes, lineBytes);
}

// The plain motion-adaptive deinterlace (no SIMD instruction: it also runs at level 0) and
// the choice of the motion routine.
#include "dil_motion.h"

#include <cstring>

#include "cpu/cpu.h"
#include "routine_table.h"
#include "dil_motion_walk.h"

namespace {

void MotionLinePlain(uint8_t* out, const MotionLines& lines, size_t bytes) { MotionTail(out, lines, bytes); }
void SpatialLinePlain(uint8_t* out, const MotionLines& lines, size_t bytes) {
    MotionSpatialTail(out, lines, 0, bytes);
}

}  // namespace

void MotionFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                      const MotionPicture& picture) {
    WalkMotionFrame<MotionLinePlain, SpatialLinePlain>(record, destination, fields, picture, kMotionLumaEven);
}

void MotionUyvyFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          const MotionPicture& picture) {
    WalkMotionFrame<MotionLinePlain, SpatialLinePlain>(record, destination, fields, picture, kMotionLumaOdd);
}

void MotionWorkFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          const MotionPicture& picture) {
    WalkMotionWorkFrame<MotionLinePlain, SpatialLinePlain>(record, destination, fields, picture, false);
}

void MotionY41PWorkFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                              const MotionPicture& picture) {
    WalkMotionWorkFrame<MotionLinePlain, SpatialLinePlain>(record, destination, fields, picture, true);
}

namespace {

// The routines of one form.
struct MotionForm {
    MotionRoutine yuy2, uyvy, planar, y41p;
};

// Every level and register width with a body of its own; anything else runs the plain form
// (no 8-byte body: the move towards the one-frame choice needs 16-bit lanes and the slope search
// more registers than the 8-byte sets hold, so an 8-byte body would spend most of its time on
// unpacking and spills at those levels' frame sizes; none is written).
constexpr RoutineRow<MotionForm> kMotionRows[] = {
    {CpuLevelAny, VectorBytesMmx, {MotionFramePlain, MotionUyvyFramePlain, MotionWorkFramePlain, MotionY41PWorkFramePlain}},
    {CpuLevelSse, VectorBytesSse2, {MotionFrameSse2, MotionUyvyFrameSse2, MotionWorkFrameSse2, MotionY41PWorkFrameSse2}},
    {CpuLevelSse, VectorBytesAvx2, {MotionFrameAvx2, MotionUyvyFrameAvx2, MotionWorkFrameAvx2, MotionY41PWorkFrameAvx2}},
};

}  // namespace

MotionRoutine MotionRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes) {
    const MotionForm& form = PickRoutines(kMotionRows, cpuLevel, vectorBytes);
    if (std::strcmp(format, "YUY2") == 0)
        return form.yuy2;
    if (std::strcmp(format, "UYVY") == 0)
        return form.uyvy;
    if (std::strcmp(format, "YV12") == 0 || std::strcmp(format, "YVU9") == 0)
        return form.planar;
    if (std::strcmp(format, "Y41P") == 0)
        return form.y41p;
    return nullptr;
}

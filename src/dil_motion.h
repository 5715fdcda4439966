// Motion-adaptive deinterlacing: one field of a frame is kept, and the lines of the other
// field are rebuilt from the neighbouring fields where the picture is still and from the
// kept lines where it moves. Packed 4:2:2 frames are done on their way to the output (luma
// and chroma alike); planar and 4:1:1 frames on WorkFrames made by the progressive
// conversion of their format.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "dil_kni.h"

// The frames around the picture being made, each laid out as the routine's source: packed
// 4:2:2 frames of H lines of 2W bytes (EngineState geometry), or WorkFrames (ConversionState
// geometry) as the progressive conversion of the format writes them.
struct MotionFields {
    const uint8_t* Previous;  // the frame before Current, or null where the history has none
    const uint8_t* Current;   // the frame whose field is kept; never null
    const uint8_t* Next;      // the frame after Current, or null where it is not known
};

// Lines up to this one: the whole picture, as a band.
constexpr int32_t kMotionAllLines = INT32_MAX;

// Which field of Current the picture keeps, and where that field stands in time; and the band
// of the picture's lines that one call makes (the whole picture unless a caller splits it).
struct MotionPicture {
    int32_t KeptParity;   // 0: source lines 0, 2, 4, ... (the top field) are kept; 1: lines 1, 3, ...
    int32_t KeptIsFirst;  // non-zero when the kept field is the earlier of Current's two fields
    // The band: lines FirstLine up to (not including) StopLine of the picture, clamped to it.
    // Packed forms count the frame's lines; WorkFrame forms the luma lines of the copy region
    // from its top in memory (so, for "Y41P", from the last source line up).
    int32_t FirstLine = 0;
    int32_t StopLine = kMotionAllLines;
};

// MotionRoutine: makes one progressive picture from the fields around it.
// - Packed forms keep FrameRoutine's contract for the destination: H lines of 2W bytes at
//   OutputPitch, bytes from 2W up to the pitch never written, no alignment required, MMX
//   state cleared on return. They read H * 2W bytes of each field frame that is not null.
// - WorkFrame forms write a WorkFrame of the record's ConversionState: the rebuilt field's
//   luma, every other byte as in Current. "Y41P" WorkFrames hold source line s on work line
//   CopyLines - 1 - s; KeptParity always counts source lines.
// - A missing Previous or Next is allowed in any combination; the routine then decides from
//   what it has (with neither, from Current alone).
// - The same fields and picture give the same bytes in every form of the family.
// - A band writes exactly the bytes that the whole-picture call writes on its lines, and no
//   other byte: each rebuilt line reads the same lines of the fields whatever band it is in,
//   so bands that together cover the picture, made in any order or at once on several
//   threads into one destination, give the whole picture's bytes. WorkFrame forms copy the
//   band's share of Current's bytes outside the rebuilt lines as well (see
//   MotionWorkFrameShare in dil_motion_walk.h), so that bands never write the same byte.
using MotionRoutine = void (*)(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                               const MotionPicture& picture);

// The motion routine for a processor level, an input format name (compared exactly) and a
// register width: "YUY2" and "UYVY" get their packed forms, "YV12", "YVU9" and "Y41P" the
// WorkFrame forms; null for any other name.
MotionRoutine MotionRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes = VectorBytesMmx);

// The forms. Plain code runs at every level; the 16-byte (SSE2) and 32-byte (AVX2) bodies are
// chosen at level 2 by the register width, as for the other families (vzeroupper after the
// ymm use, no MMX register); levels 1 to 4 without a wider body run the plain form.
//   MotionFrame*          "YUY2" (luma on the even bytes), MotionUyvyFrame* "UYVY" (luma on the
//                         odd bytes): every byte alike, luma and chroma, but for the slope
//                         search, which only luma bytes make
//   MotionWorkFrame*      "YV12" and "YVU9" WorkFrames (the luma rebuilt, top-down)
//   MotionY41PWorkFrame*  "Y41P" WorkFrames (the luma rebuilt, bottom-up)
void MotionFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                      const MotionPicture& picture);
void MotionFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                     const MotionPicture& picture);
void MotionFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                     const MotionPicture& picture);
void MotionUyvyFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          const MotionPicture& picture);
void MotionUyvyFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture);
void MotionUyvyFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture);
void MotionWorkFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          const MotionPicture& picture);
void MotionWorkFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture);
void MotionWorkFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                         const MotionPicture& picture);
void MotionY41PWorkFramePlain(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                              const MotionPicture& picture);
void MotionY41PWorkFrameSse2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                             const MotionPicture& picture);
void MotionY41PWorkFrameAvx2(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                             const MotionPicture& picture);

// Deinterlace engine: the per-filter record that every pixel routine reads, the routine
// slot types and their contracts, engine configuration, and the vertical blend and copy
// routines for packed 4:2:2 frames.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

struct EngineRecord;

// FrameRoutine: processes one whole frame, destination first, source second.
// - Geometry comes only from the record: EngineState for the blend and copy routines,
//   ConversionState for the source conversions. Nothing is validated; the caller guarantees
//   the buffer sizes: a blend or copy reads H * 2W source bytes and writes the first 2W bytes
//   of each of H destination lines spaced OutputPitch apart ((H - 1) * P + 2W bytes).
// - Bytes of a destination line from 2W up to the pitch are never written.
// - Source and destination are distinct buffers; no alignment of pointers, widths or pitches
//   is required.
// - A routine allocates nothing, takes no lock, reports nothing, and clears the MMX state
//   (emms or femms) before it returns, so floating-point code may follow directly.
// - With the record all zero, a routine reads and writes nothing.
using FrameRoutine = void (*)(const EngineRecord& record, uint8_t* destination, const uint8_t* source);

// PackFrameRoutine: interleaves a 4:2:0 WorkFrame (W * H * 12 / 8 bytes) into H lines of
// packed "YUY2" spaced PackPitch apart. Same rules as FrameRoutine: bytes from 2W up to the
// pitch are never written, no alignment is required, MMX state is cleared on return.
using PackFrameRoutine = void (*)(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame);

// Geometry of the packed 4:2:2 blend and copy routines.
struct EngineState {
    int32_t ImageWidth;         // pixels per line, input and output alike
    int32_t ImageHeight;        // lines per frame
    int32_t OutputPitch;        // bytes between the starts of two destination lines
    FrameRoutine BlendRoutine;  // the vertical blend chosen for the processor level
    int32_t KeptField;          // adaptive mode: 0 keeps source lines 0, 2, 4, ... (top field), 1 lines 1, 3, ...; only SetKeptField writes it
};

// Geometry of the planar and 4:1:1 source conversions, and their routine slots.
struct ConversionState {
    int32_t WorkWidth;           // pixels per WorkFrame line (= bytes between two luma lines)
    int32_t SourceWidth;         // pixels per source line
    int32_t WorkLumaSize;        // WorkWidth * work height
    int32_t WorkChromaSize;      // WorkLumaSize >> 2
    int32_t SourceLumaSize;      // SourceWidth * source height
    int32_t CopyWidth;           // pixels converted per line
    int32_t CopyLines;           // lines converted per frame
    int32_t WorkColumnOffset;    // first WorkFrame column written
    int32_t SourceColumnOffset;  // first source column read
    int32_t WorkRowOffset;       // byte offset of the first WorkFrame luma line written
    int32_t SourceRowOffset;     // byte offset of the first source luma line read
    FrameRoutine Y41PRoutine;
    FrameRoutine YV12Routine;
    FrameRoutine YVU9Routine;
    FrameRoutine NV12Routine;
    FrameRoutine I420Routine;  // "I420" and "IYUV"
};

// Geometry of the WorkFrame to "YUY2" packer, fixed when streaming starts.
struct PackerState {
    int32_t PackWidth;
    int32_t PackHeight;
    int32_t PackPitch;
    PackFrameRoutine PackRoutine;
};

// Everything one filter instance's pixel routines read. Each filter owns one; nothing in
// the engine is shared between instances, so two filters streaming different sizes in one
// process never see each other's geometry.
struct EngineRecord {
    EngineState Engine;
    ConversionState Conversion;
    PackerState Packer;
};

// Stores the pitch that the next frame routine call writes its destination lines at.
void SetOutputPitch(EngineRecord& record, int32_t pitch);

// Sets up a run of streaming for a frame of width x height pixels in the named input
// format ("YUY2", "UYVY", "YV12", "I420", "NV12", "YVU9" or "Y41P", compared exactly): the
// blend for the processor level, OutputPitch = 2 * width, the conversion geometry and
// routines, then the frame routine written into *slot (CopyFrame when deinterlaceEnabled is
// zero; null for an unknown format name). The first form asks the processor for its level.
void ConfigureEngine(EngineRecord& record, int32_t width, int32_t height, FrameRoutine* slot,
                     const char* format, int32_t deinterlaceEnabled);
// The first form also asks for the widest register body (cpu.h, QueryVectorBytes); the
// level-forcing form takes both, and without a width selects the level's 8-byte forms.
void ConfigureEngineForLevel(EngineRecord& record, int32_t cpuLevel, int32_t width, int32_t height,
                             FrameRoutine* slot, const char* format, int32_t deinterlaceEnabled,
                             int32_t vectorBytes = VectorBytesMmx);

// Blend routine for a processor level (plain for any level outside 1 to 4) and register
// width in bytes (8, 16 or 32; only level 2 has wider bodies).
FrameRoutine BlendRoutineForLevel(int32_t cpuLevel, int32_t vectorBytes = VectorBytesMmx);

// Vertical 1-2-1 blend of packed 4:2:2 frames; first and last lines are copied.
//   BlendFramePlain     (A + 2M + B) >> 2
//   BlendFrameMmx       (((A >> 1) + (B >> 1)) >> 1) + (M >> 1)
//   BlendFrameSse       avg(avg(A, B), M), avg rounding up
//   BlendFrameSse2      BlendFrameSse's bytes, 16 bytes a step (SSE2)
//   BlendFrameAvx2      BlendFrameSse's bytes, 32 bytes a step (AVX2)
//   BlendFrame3DNowExt  as BlendFrameSse, with the 3DNow! prefetch and femms
void BlendFramePlain(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void BlendFrameMmx(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void BlendFrameSse(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void BlendFrameSse2(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void BlendFrameAvx2(const EngineRecord& record, uint8_t* destination, const uint8_t* source);
void BlendFrame3DNowExt(const EngineRecord& record, uint8_t* destination, const uint8_t* source);

// Copies the frame line by line (deinterlacing switched off).
void CopyFrame(const EngineRecord& record, uint8_t* destination, const uint8_t* source);

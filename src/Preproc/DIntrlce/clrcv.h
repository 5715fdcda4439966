// Colour conversion: "YV12", "YVU9" and "Y41P" frames into the 4:2:0 WorkFrame with
// deinterlacing, the conversion geometry, routine selection, and the WorkFrame packer.
#pragma once

#include <cstdint>

#include "dil_kni.h"

// Lays out the WorkFrame and the source crop/centring offsets in record.Conversion.
void SetConversionGeometry(EngineRecord& record, int32_t workWidth, int32_t workHeight,
                           int32_t sourceWidth, int32_t sourceHeight);

struct PlaneStarts {
    uint8_t* Y;
    uint8_t* U;
    uint8_t* V;
};

// First line of each WorkFrame plane that a top-down walk writes, and the last line of
// each plane for a bottom-up walk.
PlaneStarts TopDownPlaneStarts(const ConversionState& conversion, uint8_t* workFrame);
PlaneStarts BottomUpPlaneStarts(const ConversionState& conversion, uint8_t* workFrame);

// Fills the three conversion slots for the processor level when mode is 1; at level 2 the
// register width in bytes (8, 16 or 32) picks the body, all three giving the same bytes.
void SelectConversionRoutines(EngineRecord& record, int32_t cpuLevel, int32_t mode, int32_t vectorBytes = VectorBytesMmx);

// Source conversions (FrameRoutine): destination is the WorkFrame, source the input frame.
// The plain set keeps one field and rebuilds the other; the SSE set blends three lines.
// Every routine first makes both chroma planes 128, then writes all CopyWidth luma bytes of
// all CopyLines lines (the columns past the last SIMD unit with the same byte result) and the
// chroma of whole line pairs and pixel pairs. It reads only the source frame of its format
// ("YV12" SourceLumaSize * 3 / 2 bytes, "YVU9" SourceLumaSize + 2 * (SourceLumaSize >> 4),
// "Y41P" CopyLines lines of SourceWidth + (SourceWidth >> 1) bytes from the first converted
// byte) and writes only the WorkFrame (WorkLumaSize * 12 / 8 bytes), for any width >= 1 and
// any number of lines, odd or below 2 included.
void ConvertYV12Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PPlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
// The same bytes as the Sse forms, in 16-byte (SSE2) and 32-byte (AVX2) registers.
void ConvertYV12Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYV12Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);

// Conversions of frames that are not interlaced: every luma line copied, chroma as in the
// plain set; the same reads and writes. ProgressiveConversionRoutine names the one for a
// planar or 4:1:1 format name, null for any other.
void ConvertYV12Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PProgressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
FrameRoutine ProgressiveConversionRoutine(const char* format);

// Fixes the packer's geometry and routine for a run; the first form asks the processor for
// its level and register width, the second takes them (8 bytes: the level's MMX packer).
void SetupPacker(EngineRecord& record, int32_t width, int32_t height, int32_t pitch);
void SetupPackerForLevel(EngineRecord& record, int32_t cpuLevel, int32_t width, int32_t height,
                         int32_t pitch, int32_t vectorBytes = VectorBytesMmx);

// Pack routines (PackFrameRoutine): every line gets all 2W bytes, odd W and odd H included
// (the unpaired last pixel or line takes its neighbour's chroma).
void PackWorkFramePlain(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame);
void PackWorkFrameMmx(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame);
void PackWorkFrameSse2(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame);
void PackWorkFrameAvx2(const EngineRecord& record, uint8_t* output, const uint8_t* workFrame);

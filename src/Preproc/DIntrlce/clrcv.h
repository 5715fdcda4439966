// Colour conversion: "YV12", "I420", "NV12", "YVU9" and "Y41P" frames into the 4:2:0 WorkFrame with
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

// Fills the conversion slots for the processor level when mode is 1; at level 2 the register
// width in bytes (8, 16 or 32) picks the body, all three giving the same bytes.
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

// "I420" (also "IYUV") and "NV12": "YV12"'s conversions with the chroma of the other layouts
// (the U plane first; one plane of U V pairs, SW >> 1 pairs a line, after the luma). For the
// same picture they write the WorkFrame that the "YV12" form of the same set writes, so every
// mode that works on the WorkFrame treats them as "YV12". They read the bytes "YV12" reads.
void ConvertI420Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);

// The format whose WorkFrame a conversion of this format writes: "YV12" for "I420" and "NV12",
// the format itself otherwise. Routines that work on WorkFrames are chosen by this name.
const char* WorkFrameFormat(const char* format);

// Conversions of frames that are not interlaced: every luma line copied, chroma as in the
// plain set; the same reads and writes. ProgressiveConversionRoutine names the one for a
// planar or 4:1:1 format name, null for any other.
void ConvertYV12Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertYVU9Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertY41PProgressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
FrameRoutine ProgressiveConversionRoutine(const char* format);

// The adaptive mode of "I420" and "NV12": their progressive conversion, then the WorkFrame
// pass of the form, as the "YV12" adaptive routines do (dil_adaptive.h).
void ConvertI420AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertI420AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);
void ConvertNV12AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source);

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

// One pass (FrameRoutine, destination the output frame, source the input frame): the blend
// mode's planar road without the WorkFrame. Each output line pair is made from the source lines
// directly, with exactly the bytes that the conversion of the same set followed by the packer
// writes: the Plain forms those of the plain (field-keeping) conversions, the Sse2 and Avx2
// forms those of the blending ones. They read the geometry of the PackerState (W, H, P),
// for a source frame of the same W x H as ConfigureEngine and SetupPacker set it up; the same
// reads as the conversion and the same writes as the packer (2W bytes of each of H lines).
void OnePassYV12Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassYV12Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassYV12Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassI420Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassI420Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassI420Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassNV12Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassNV12Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassNV12Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassYVU9Plain(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassYVU9Sse2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassYVU9Avx2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassY41PPlain(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassY41PSse2(const EngineRecord& record, uint8_t* output, const uint8_t* source);
void OnePassY41PAvx2(const EngineRecord& record, uint8_t* output, const uint8_t* source);

// The one-pass routine of the blend mode for a level, a planar format name and a register
// width; null where the two-pass road stays: the 8-byte bodies of level 2, levels 1, 3 and 4
// (whose MMX packer is faster than the plain one-pass form), "Y41P" in 16-byte bodies, any
// packed or unknown format. The forms not chosen still give the two-pass road's bytes.
FrameRoutine OnePassRoutineForLevel(int32_t cpuLevel, const char* format, int32_t vectorBytes = VectorBytesMmx);

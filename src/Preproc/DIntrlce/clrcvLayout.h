// What the plain and the SSE conversions share besides the byte averages: where the source
// planes and lines start, the neutral chroma fill, the "YVU9" chroma spreading, and the
// "Y41P" block layout. Plain code only, so both sets may inline it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"

struct SourcePlanes {
    const uint8_t* Y;
    const uint8_t* V;  // "YV12" and "YVU9" store V before U
    const uint8_t* U;
};

static inline SourcePlanes YV12SourcePlanes(const ConversionState& c, const uint8_t* source) {
    const ptrdiff_t chromaCrop = (c.SourceColumnOffset >> 1) + (c.SourceRowOffset >> 2);
    SourcePlanes planes;
    planes.Y = source + c.SourceColumnOffset + c.SourceRowOffset;
    planes.V = source + c.SourceLumaSize + chromaCrop;
    planes.U = source + c.SourceLumaSize + (c.SourceLumaSize >> 2) + chromaCrop;
    return planes;
}

// The three 4:2:0 source layouts carry the same samples, SW >> 1 per chroma line, chroma
// line k belonging to source lines 2k and 2k + 1: "YV12" stores the V plane before the U plane,
// "I420" (and "IYUV", the same bytes) the U plane first, "NV12" one plane of U V byte pairs
// (SW >> 1 pairs a line). A conversion that takes its chroma through one of these gives, for
// the same picture, the same WorkFrame whichever layout it came in.
struct ChromaYV12 {
    static constexpr bool kInterleaved = false;
    static SourcePlanes Planes(const ConversionState& c, const uint8_t* source) { return YV12SourcePlanes(c, source); }
};

struct ChromaI420 {
    static constexpr bool kInterleaved = false;
    static SourcePlanes Planes(const ConversionState& c, const uint8_t* source) {
        SourcePlanes planes = YV12SourcePlanes(c, source);
        const uint8_t* first = planes.V;
        planes.V = planes.U;
        planes.U = first;
        return planes;
    }
};

// U points at the first pair of the UV plane, V one byte after it.
struct ChromaNV12 {
    static constexpr bool kInterleaved = true;
    static SourcePlanes Planes(const ConversionState& c, const uint8_t* source) {
        const ptrdiff_t chromaCrop = (c.SourceColumnOffset >> 1) + (c.SourceRowOffset >> 2);
        SourcePlanes planes;
        planes.Y = source + c.SourceColumnOffset + c.SourceRowOffset;
        planes.U = source + c.SourceLumaSize + 2 * chromaCrop;
        planes.V = planes.U + 1;
        return planes;
    }
};

// Bytes 0, 2, 4 and 6 of a 64-bit word (byte 0 of memory is the low byte), in order.
static inline uint32_t EvenBytesOf(uint64_t word) {
    word &= 0x00FF00FF00FF00FFull;
    word = (word | word >> 8) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(word | word >> 16);
}

// Chroma line k of the source into one WorkFrame chroma line of each plane: `bytes` samples.
template <class Layout>
static inline void CopyChromaLine(uint8_t* u, uint8_t* v, const SourcePlanes& planes, const ConversionState& c,
                                  int32_t k, size_t bytes) {
    const ptrdiff_t stride = c.SourceWidth >> 1;
    if (!Layout::kInterleaved) {
        std::memcpy(u, planes.U + k * stride, bytes);
        std::memcpy(v, planes.V + k * stride, bytes);
        return;
    }
    // Four pairs at a time in a general register: its even bytes are U, its odd bytes V.
    const uint8_t* pairs = planes.U + 2 * k * stride;
    size_t j = 0;
    for (; j + 4 <= bytes; j += 4) {
        uint64_t four;
        std::memcpy(&four, pairs + 2 * j, 8);
        const uint32_t us = EvenBytesOf(four);
        const uint32_t vs = EvenBytesOf(four >> 8);
        std::memcpy(u + j, &us, 4);
        std::memcpy(v + j, &vs, 4);
    }
    for (; j < bytes; ++j) {
        u[j] = pairs[2 * j];
        v[j] = pairs[2 * j + 1];
    }
}

static inline SourcePlanes YVU9SourcePlanes(const ConversionState& c, const uint8_t* source) {
    const ptrdiff_t chromaCrop = (c.SourceColumnOffset >> 2) + (c.SourceRowOffset >> 4);
    SourcePlanes planes;
    planes.Y = source + c.SourceColumnOffset + c.SourceRowOffset;
    planes.V = source + c.SourceLumaSize + chromaCrop;
    planes.U = source + c.SourceLumaSize + (c.SourceLumaSize >> 4) + chromaCrop;
    return planes;
}

// Every conversion starts by making both WorkFrame chroma planes neutral, so chroma that no
// source sample reaches (the last line of a "YVU9" height that is not a multiple of 4, the
// right columns of a "YVU9" width that is not a multiple of 4) is grey, never the previous
// frame's.
static inline void FillChromaNeutral(const ConversionState& c, uint8_t* workFrame) {
    if (c.WorkChromaSize > 0)
        std::memset(workFrame + c.WorkLumaSize, 128, 2 * static_cast<size_t>(c.WorkChromaSize));
}

// "YVU9" chroma, the same for both sets: each source sample (one per 4 x 4 pixels) becomes
// 2 x 2 WorkFrame samples. Only whole source samples are spread: for j < N >> 2 and
// i < W >> 2; a width of 4k + 2 or 4k + 3 leaves the last WorkFrame chroma byte of each line
// at 128, and N mod 4 of 2 or 3 leaves the last WorkFrame chroma line at 128.
static inline void SpreadYVU9ChromaPlane(uint8_t* work, const uint8_t* source, int32_t width,
                                         int32_t lines, ptrdiff_t workStride, ptrdiff_t sourceStride) {
    const int32_t samples = width >> 2;
    const size_t workBytes = static_cast<size_t>(width >> 1);
    for (int32_t j = 0; j < (lines >> 2); ++j) {
        for (int32_t i = 0; i < samples; ++i) {
            work[2 * i] = source[i];
            work[2 * i + 1] = source[i];
        }
        std::memcpy(work + workStride, work, workBytes);
        // Two chroma lines down: 2 * (WW >> 1), which is WW only for an even width.
        work += 2 * workStride;
        source += sourceStride;
    }
}

static inline void ConvertYVU9Chroma(const ConversionState& c, uint8_t* workFrame, const uint8_t* source) {
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = YVU9SourcePlanes(c, source);
    const ptrdiff_t workStride = c.WorkWidth >> 1;
    const ptrdiff_t sourceStride = c.SourceWidth >> 2;
    SpreadYVU9ChromaPlane(work.V, planes.V, c.CopyWidth, c.CopyLines, workStride, sourceStride);
    SpreadYVU9ChromaPlane(work.U, planes.U, c.CopyWidth, c.CopyLines, workStride, sourceStride);
}

// "Y41P": lines of SW + (SW >> 1) bytes, blocks of 12 bytes for 8 pixels:
//   U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7
static inline ptrdiff_t Y41PLineBytes(const ConversionState& c) {
    return c.SourceWidth + (c.SourceWidth >> 1);
}

static inline const uint8_t* Y41PSourceStart(const ConversionState& c, const uint8_t* source) {
    return source + ((static_cast<int64_t>(c.SourceColumnOffset) + c.SourceRowOffset) * 3) / 2;
}

// Bytes of a source line that the conversion may read: W pixels take W + (W >> 1) bytes,
// so a partial block at the end of the line has fewer bytes than its layout names.
static inline int32_t Y41PReadableBytes(int32_t width) { return width + (width >> 1); }

// Byte of a source line holding the luma of pixel x. In a partial last block the luma of the
// last one or two pixels lies past the line's bytes; such a pixel takes the luma of the
// nearest pixel to its left that has one. -1 when none has (a line of one pixel).
static inline int32_t Y41PLumaByte(int32_t x, int32_t readableBytes) {
    static constexpr uint8_t kLumaInBlock[8] = {1, 3, 5, 7, 8, 9, 10, 11};
    for (; x >= 0; --x) {
        const int32_t byte = 12 * (x >> 3) + kLumaInBlock[x & 7];
        if (byte < readableBytes)
            return byte;
    }
    return -1;
}

// Byte of a source line holding the U sample of WorkFrame chroma byte j (pixels 2j and
// 2j + 1); the V sample follows two bytes later. Whole pixel pairs always have both.
static inline int32_t Y41PChromaByte(int32_t j) { return 12 * (j >> 2) + ((j & 2) ? 4 : 0); }

// Where the "Y41P" chroma walk starts (given CopyLines >= 2): the last whole chroma line of
// the converted region, counted from the top of the plane. For even sizes this is the byte
// BottomUpPlaneStarts gives. For an odd width or height the plane has spare bytes past its
// last whole line, and counting back from the plane's end would put every chroma line off
// the lines the packer reads.
static inline PlaneStarts Y41PChromaWalkStarts(const ConversionState& c, uint8_t* workFrame) {
    const PlaneStarts top = TopDownPlaneStarts(c, workFrame);
    const ptrdiff_t last = static_cast<ptrdiff_t>((c.CopyLines >> 1) - 1) * (c.WorkWidth >> 1);
    PlaneStarts starts;
    starts.Y = nullptr;
    starts.U = top.U + last;
    starts.V = top.V + last;
    return starts;
}

// The plain conversions: field keeping. Even source lines are kept, odd ones rebuilt as
// M(line above, line below); a last line with no kept line below it repeats the one above.
// No SIMD instruction anywhere: this set also runs on processors without MMX (level 0).
//
// Lines are converted over all CopyWidth pixels: eight bytes at a time in a 64-bit general
// register while eight remain, then byte by byte with the same result.
// An odd number of lines N ends on a kept line (N - 1 is even); chroma is converted only for
// whole pairs of lines (N >> 1 chroma lines) and whole pixel pairs (W >> 1 bytes), the
// WorkFrame holds no more; the packer gives an unpaired line or pixel its neighbour's chroma.
#include <cstddef>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "Preproc/DIntrlce/clrcvLayout.h"

namespace {

inline __attribute__((always_inline)) void AverageLineM(uint8_t* out, const uint8_t* above,
                                                        const uint8_t* below, int32_t width) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8)
        StoreWord8(out + x, AverageM8(LoadWord8(above + x), LoadWord8(below + x)));
    for (; x < width; ++x)
        out[x] = AverageM(above[x], below[x]);
}

// Field keeping of a planar luma plane walked top-down (work line y receives source line y).
inline __attribute__((always_inline)) void KeepFieldPlanar(uint8_t* work, const uint8_t* source,
                                                           int32_t width, int32_t lines,
                                                           ptrdiff_t workStride, ptrdiff_t sourceStride) {
    const size_t lineBytes = static_cast<size_t>(width);
    for (int32_t y = 0; y < lines; y += 2) {
        uint8_t* kept = work + y * workStride;
        const uint8_t* line = source + y * sourceStride;
        std::memcpy(kept, line, lineBytes);
        if (y + 2 < lines)
            AverageLineM(kept + workStride, line, line + 2 * sourceStride, width);
        else if (y + 1 < lines)
            std::memcpy(kept + workStride, line, lineBytes);
    }
}

// The eight luma bytes of each whole block, then the pixels of a partial last block.
inline __attribute__((always_inline)) void SeparateY41PLuma(uint8_t* out, const uint8_t* line,
                                                            int32_t width) {
    const int32_t blocks = width >> 3;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* p = line + 12 * b;
        uint8_t* o = out + 8 * b;
        o[0] = p[1];
        o[1] = p[3];
        o[2] = p[5];
        o[3] = p[7];
        std::memcpy(o + 4, p + 8, 4);
    }
    const int32_t readable = Y41PReadableBytes(width);
    for (int32_t x = 8 * blocks; x < width; ++x) {
        const int32_t byte = Y41PLumaByte(x, readable);
        out[x] = byte < 0 ? 0 : line[byte];
    }
}

// T of two source lines' chroma, each sample repeated over the pixel pairs it covers: four
// WorkFrame chroma bytes per whole block, then pair by pair.
inline __attribute__((always_inline)) void MeanY41PChroma(uint8_t* u, uint8_t* v, const uint8_t* p,
                                                          const uint8_t* q, int32_t width) {
    const int32_t blocks = width >> 3;
    for (int32_t b = 0; b < blocks; ++b) {
        const uint8_t* pb = p + 12 * b;
        const uint8_t* qb = q + 12 * b;
        const uint8_t u0 = AverageT(pb[0], qb[0]);
        const uint8_t u4 = AverageT(pb[4], qb[4]);
        const uint8_t v0 = AverageT(pb[2], qb[2]);
        const uint8_t v4 = AverageT(pb[6], qb[6]);
        const uint8_t us[4] = {u0, u0, u4, u4};
        const uint8_t vs[4] = {v0, v0, v4, v4};
        std::memcpy(u + 4 * b, us, 4);
        std::memcpy(v + 4 * b, vs, 4);
    }
    for (int32_t j = 4 * blocks; j < (width >> 1); ++j) {
        const int32_t byte = Y41PChromaByte(j);
        u[j] = AverageT(p[byte], q[byte]);
        v[j] = AverageT(p[byte + 2], q[byte + 2]);
    }
}

// The 4:2:0 chroma of whole line pairs and pixel pairs, copied from the source layout.
template <class Layout>
inline void CopyFourTwoZeroChroma(const ConversionState& c, const PlaneStarts& work, const SourcePlanes& planes) {
    const ptrdiff_t workStride = c.WorkWidth >> 1;
    const size_t chromaBytes = static_cast<size_t>(c.CopyWidth >> 1);
    for (int32_t k = 0; k < (c.CopyLines >> 1); ++k)
        CopyChromaLine<Layout>(work.U + k * workStride, work.V + k * workStride, planes, c, k, chromaBytes);
}

// Every luma line of a planar frame, copied (work line y receives source line y).
inline void CopyPlanarLuma(const ConversionState& c, uint8_t* work, const uint8_t* source) {
    for (int32_t y = 0; y < c.CopyLines; ++y)
        std::memcpy(work + y * c.WorkWidth, source + y * c.SourceWidth, static_cast<size_t>(c.CopyWidth));
}

// The "Y41P" chroma of each pair of source lines, T of the two, one WorkFrame chroma line a
// pair walking up from the last. With an odd N the pairs are source lines (1, 2), (3, 4), ...
inline void MeanY41PChromaPairs(const ConversionState& c, uint8_t* workFrame, const uint8_t* first) {
    const int32_t lines = c.CopyLines;
    if (lines < 2)
        return;
    const ptrdiff_t lineBytes = Y41PLineBytes(c);
    const PlaneStarts chroma = Y41PChromaWalkStarts(c, workFrame);
    const ptrdiff_t chromaStride = c.WorkWidth >> 1;
    int32_t chromaLine = 0;
    for (int32_t s = lines & 1; s + 1 < lines; s += 2, ++chromaLine) {
        const uint8_t* p = first + s * lineBytes;
        MeanY41PChroma(chroma.U - chromaLine * chromaStride, chroma.V - chromaLine * chromaStride, p, p + lineBytes,
                       c.CopyWidth);
    }
}

// "YV12", "I420" and "NV12" differ only in where their chroma lies.
template <class Layout>
void ConvertFourTwoZeroPlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = Layout::Planes(c, source);

    KeepFieldPlanar(work.Y, planes.Y, width, lines, c.WorkWidth, c.SourceWidth);
    CopyFourTwoZeroChroma<Layout>(c, work, planes);
}

template <class Layout>
void ConvertFourTwoZeroProgressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = Layout::Planes(c, source);
    CopyPlanarLuma(c, work.Y, planes.Y);
    CopyFourTwoZeroChroma<Layout>(c, work, planes);
}

}  // namespace

void ConvertYV12Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroPlain<ChromaYV12>(record, workFrame, source);
}
void ConvertI420Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroPlain<ChromaI420>(record, workFrame, source);
}
void ConvertNV12Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroPlain<ChromaNV12>(record, workFrame, source);
}

void ConvertYVU9Plain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return;
    const PlaneStarts work = TopDownPlaneStarts(c, workFrame);
    const SourcePlanes planes = YVU9SourcePlanes(c, source);
    KeepFieldPlanar(work.Y, planes.Y, c.CopyWidth, c.CopyLines, c.WorkWidth, c.SourceWidth);
    ConvertYVU9Chroma(c, workFrame, source);
}

// Walks the WorkFrame bottom-up: source line s lands on the line s lines above the last one.
// The kept lines are placed, the chroma of each pair of source lines, then the lines between
// them are rebuilt from the WorkFrame. With an odd N the pairs that share a WorkFrame chroma
// line are source lines (1, 2), (3, 4), ...; source line 0 then lands on the unpaired last
// WorkFrame line and has no chroma line of its own.
void ConvertY41PPlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    const int32_t width = c.CopyWidth;
    const int32_t lines = c.CopyLines;
    if (width <= 0 || lines <= 0)
        return;
    uint8_t* const lastLine = BottomUpPlaneStarts(c, workFrame).Y;
    const ptrdiff_t workStride = c.WorkWidth;
    const ptrdiff_t lineBytes = Y41PLineBytes(c);
    const uint8_t* const first = Y41PSourceStart(c, source);

    // The kept lines are the even source lines.
    for (int32_t s = 0; s < lines; s += 2)
        SeparateY41PLuma(lastLine - s * workStride, first + s * lineBytes, width);
    MeanY41PChromaPairs(c, workFrame, first);

    // Odd source lines: M of the kept lines on either side, or a repeat of the one above.
    for (int32_t s = 1; s < lines; s += 2) {
        uint8_t* out = lastLine - s * workStride;
        if (s + 1 < lines)
            AverageLineM(out, out + workStride, out - workStride, width);
        else
            std::memcpy(out, out + workStride, static_cast<size_t>(width));
    }
}

// The progressive conversions: a frame that is not interlaced keeps every luma line; chroma
// is converted as in the field-keeping set above.
void ConvertYV12Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroProgressive<ChromaYV12>(record, workFrame, source);
}
void ConvertI420Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroProgressive<ChromaI420>(record, workFrame, source);
}
void ConvertNV12Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertFourTwoZeroProgressive<ChromaNV12>(record, workFrame, source);
}

void ConvertYVU9Progressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return;
    CopyPlanarLuma(c, TopDownPlaneStarts(c, workFrame).Y, YVU9SourcePlanes(c, source).Y);
    ConvertYVU9Chroma(c, workFrame, source);
}

// Bottom-up like ConvertY41PPlain, with the same line pairs for chroma.
void ConvertY41PProgressive(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    const ConversionState& c = record.Conversion;
    FillChromaNeutral(c, workFrame);
    if (c.CopyWidth <= 0 || c.CopyLines <= 0)
        return;
    uint8_t* const lastLine = BottomUpPlaneStarts(c, workFrame).Y;
    const ptrdiff_t lineBytes = Y41PLineBytes(c);
    const uint8_t* const first = Y41PSourceStart(c, source);
    for (int32_t s = 0; s < c.CopyLines; ++s)
        SeparateY41PLuma(lastLine - s * c.WorkWidth, first + s * lineBytes, c.CopyWidth);
    MeanY41PChromaPairs(c, workFrame, first);
}

FrameRoutine ProgressiveConversionRoutine(const char* format) {
    if (std::strcmp(format, "YV12") == 0)
        return &ConvertYV12Progressive;
    if (std::strcmp(format, "I420") == 0)
        return &ConvertI420Progressive;
    if (std::strcmp(format, "NV12") == 0)
        return &ConvertNV12Progressive;
    if (std::strcmp(format, "YVU9") == 0)
        return &ConvertYVU9Progressive;
    if (std::strcmp(format, "Y41P") == 0)
        return &ConvertY41PProgressive;
    return nullptr;
}

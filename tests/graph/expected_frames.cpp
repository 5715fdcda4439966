#include "graph/expected_frames.h"

#include <algorithm>
#include <cstring>

namespace {

// The byte formulas, one line each.
uint8_t Plain(int a, int m, int b) { return static_cast<uint8_t>((a + 2 * m + b) >> 2); }
uint8_t Halving(int a, int m, int b) { return static_cast<uint8_t>((((a >> 1) + (b >> 1)) >> 1) + (m >> 1)); }
uint8_t Avg(int x, int y) { return static_cast<uint8_t>((x + y + 1) >> 1); }
uint8_t Averaging(int a, int m, int b) { return Avg(Avg(a, b), m); }  // also the conversions' B
uint8_t HalvedSum(int a, int b) { return static_cast<uint8_t>((a >> 1) + (b >> 1)); }  // M
uint8_t Truncating(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }        // T

using Blend = uint8_t (*)(int, int, int);

Blend PackedBlendForLevel(int level) {
    switch (level) {
    case 1:
    case 3: return Halving;
    case 2:
    case 4: return Averaging;
    default: return Plain;
    }
}

// The 4:2:0 work frame: Y, then U, then V, chroma lines of W/2 bytes.
struct WorkFrame {
    int Width, Height;
    std::vector<uint8_t> Y, U, V;
    WorkFrame(int width, int height)
        : Width(width), Height(height), Y(size_t(width) * height, 0),
          U((size_t(width) * height) >> 2, 128), V((size_t(width) * height) >> 2, 128) {}
    uint8_t* Luma(int y) { return &Y[size_t(y) * Width]; }
    uint8_t* ChromaU(int k) { return &U[size_t(k) * (Width >> 1)]; }
    uint8_t* ChromaV(int k) { return &V[size_t(k) * (Width >> 1)]; }
};

// Field keeping over luma lines given in source order: kept even lines, odd lines rebuilt
// by M from the kept lines around them, the last line of an even count repeating the kept
// line above it. `lumaOf` gives source line y's W luma bytes; `workLine` maps to the frame.
template <typename LumaOf, typename WorkLine>
void KeepField(int width, int height, LumaOf lumaOf, WorkLine workLine) {
    for (int y = 0; y < height; ++y) {
        uint8_t* out = workLine(y);
        if (y % 2 == 0) {
            std::memcpy(out, lumaOf(y).data(), width);
        } else if (y + 1 < height) {
            const std::vector<uint8_t> above = lumaOf(y - 1), below = lumaOf(y + 1);
            for (int x = 0; x < width; ++x)
                out[x] = HalvedSum(above[x], below[x]);
        } else {
            std::memcpy(out, lumaOf(y - 1).data(), width);
        }
    }
}

// How the luma lines of a planar or 4:1:1 frame reach the work frame.
enum class Luma { KeepField, Blend, CopyAll };

// Every line as it is: a frame that is not interlaced.
template <typename LumaOf, typename WorkLine>
void CopyLines(int width, int height, LumaOf lumaOf, WorkLine workLine) {
    for (int y = 0; y < height; ++y)
        std::memcpy(workLine(y), lumaOf(y).data(), width);
}

// Three-line blending: the work line of source line y is B of source lines y - 1, y and
// y + 1; the first and last lines are copies.
template <typename LumaOf, typename WorkLine>
void BlendLines(int width, int height, LumaOf lumaOf, WorkLine workLine) {
    for (int y = 0; y < height; ++y) {
        uint8_t* out = workLine(y);
        if (y == 0 || y == height - 1) {
            std::memcpy(out, lumaOf(y).data(), width);
        } else {
            const std::vector<uint8_t> a = lumaOf(y - 1), m = lumaOf(y), c = lumaOf(y + 1);
            for (int x = 0; x < width; ++x)
                out[x] = Averaging(a[x], m[x], c[x]);
        }
    }
}

WorkFrame ConvertPlanar(bool yvu9, int width, int height, Luma luma, const uint8_t* source) {
    WorkFrame work(width, height);
    const size_t lumaSize = size_t(width) * height;
    auto lumaOf = [&](int y) {
        return std::vector<uint8_t>(source + size_t(y) * width, source + size_t(y + 1) * width);
    };
    auto workLine = [&](int y) { return work.Luma(y); };
    if (luma == Luma::Blend)
        BlendLines(width, height, lumaOf, workLine);
    else if (luma == Luma::CopyAll)
        CopyLines(width, height, lumaOf, workLine);
    else
        KeepField(width, height, lumaOf, workLine);

    const uint8_t* sourceV = source + lumaSize;
    if (!yvu9) {
        const uint8_t* sourceU = sourceV + (lumaSize >> 2);
        const int chromaWidth = width >> 1;
        for (int k = 0; k < height / 2; ++k) {
            std::memcpy(work.ChromaU(k), sourceU + size_t(k) * chromaWidth, chromaWidth);
            std::memcpy(work.ChromaV(k), sourceV + size_t(k) * chromaWidth, chromaWidth);
        }
    } else {
        const uint8_t* sourceU = sourceV + (lumaSize >> 4);
        const int sourceChromaWidth = width >> 2;
        for (int j = 0; j < (height >> 2); ++j)
            for (int i = 0; i < sourceChromaWidth; ++i)
                for (int line = 2 * j; line <= 2 * j + 1; ++line) {
                    work.ChromaU(line)[2 * i] = work.ChromaU(line)[2 * i + 1] =
                        sourceU[size_t(j) * sourceChromaWidth + i];
                    work.ChromaV(line)[2 * i] = work.ChromaV(line)[2 * i + 1] =
                        sourceV[size_t(j) * sourceChromaWidth + i];
                }
    }
    return work;
}

// "Y41P": blocks of 8 pixels in 12 bytes, U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7; the work frame
// is filled bottom-up, so source line y lands on work line H - 1 - y.
const int kY41PLuma[8] = {1, 3, 5, 7, 8, 9, 10, 11};

std::vector<uint8_t> Y41PLuma(const uint8_t* line, int width) {
    std::vector<uint8_t> luma(width);
    for (int x = 0; x < width; ++x)
        luma[x] = line[12 * (x / 8) + kY41PLuma[x % 8]];
    return luma;
}

WorkFrame ConvertY41P(int width, int height, Luma luma, const uint8_t* source) {
    WorkFrame work(width, height);
    const size_t lineBytes = size_t(width) + (width >> 1);
    const int blocks = width / 8;
    auto line = [&](int y) { return source + size_t(y) * lineBytes; };
    auto workLine = [&](int y) { return work.Luma(height - 1 - y); };
    const int lastChroma = height / 2 - 1;
    if (luma != Luma::Blend) {
        if (luma == Luma::CopyAll)
            CopyLines(width, height, [&](int y) { return Y41PLuma(line(y), width); }, workLine);
        else
            KeepField(width, height, [&](int y) { return Y41PLuma(line(y), width); }, workLine);
        for (int k = 0; 2 * k + 1 < height; ++k) {
            const uint8_t* p = line(2 * k);
            const uint8_t* q = line(2 * k + 1);
            uint8_t* u = work.ChromaU(lastChroma - k);
            uint8_t* v = work.ChromaV(lastChroma - k);
            for (int b = 0; b < blocks; ++b) {
                const int o = 12 * b;
                u[4 * b] = u[4 * b + 1] = Truncating(p[o + 0], q[o + 0]);
                u[4 * b + 2] = u[4 * b + 3] = Truncating(p[o + 4], q[o + 4]);
                v[4 * b] = v[4 * b + 1] = Truncating(p[o + 2], q[o + 2]);
                v[4 * b + 2] = v[4 * b + 3] = Truncating(p[o + 6], q[o + 6]);
            }
        }
    } else {
        // The blend treats luma and chroma bytes alike: blend whole lines, then separate. The
        // edge lines are copies; each line pair takes the chroma of the blend centred on its
        // second line, or T of its two lines when that line is the last.
        auto blended = [&](int y) {
            std::vector<uint8_t> out(lineBytes);
            for (size_t i = 0; i < lineBytes; ++i)
                out[i] = Averaging(line(y - 1)[i], line(y)[i], line(y + 1)[i]);
            return out;
        };
        for (int y = 0; y < height; ++y) {
            const bool edge = y == 0 || y == height - 1;
            const std::vector<uint8_t> b = edge ? std::vector<uint8_t>(line(y), line(y) + lineBytes) : blended(y);
            const std::vector<uint8_t> luma = Y41PLuma(b.data(), width);
            std::memcpy(workLine(y), luma.data(), width);
            if (y % 2 == 1) {
                uint8_t* u = work.ChromaU(lastChroma - y / 2);
                uint8_t* v = work.ChromaV(lastChroma - y / 2);
                const uint8_t* p = line(y - 1);
                for (int k = 0; k < blocks; ++k) {
                    const int o = 12 * k;
                    auto sample = [&](int i) { return edge ? Truncating(p[o + i], b[o + i]) : b[o + i]; };
                    u[4 * k] = u[4 * k + 1] = sample(0);
                    u[4 * k + 2] = u[4 * k + 3] = sample(4);
                    v[4 * k] = v[4 * k + 1] = sample(2);
                    v[4 * k + 2] = v[4 * k + 3] = sample(6);
                }
            }
        }
    }
    return work;
}

// Packing into "YUY2": Y(y, 2j) U(y/2, j) Y(y, 2j + 1) V(y/2, j).
std::vector<uint8_t> Pack(WorkFrame& work) {
    const int width = work.Width, height = work.Height;
    std::vector<uint8_t> out(size_t(2) * width * height);
    for (int y = 0; y < height; ++y) {
        uint8_t* line = &out[size_t(y) * 2 * width];
        for (int j = 0; j < width / 2; ++j) {
            line[4 * j] = work.Luma(y)[2 * j];
            line[4 * j + 1] = work.ChromaU(y >> 1)[j];
            line[4 * j + 2] = work.Luma(y)[2 * j + 1];
            line[4 * j + 3] = work.ChromaV(y >> 1)[j];
        }
    }
    return out;
}

}  // namespace

namespace {

// "I420"/"IYUV" and "NV12" carry the samples of "YV12" in another order: the same picture in
// "YV12" layout, whose expected output theirs is.
bool IsOtherFourTwoZero(const std::string& format) { return format == "I420" || format == "IYUV" || format == "NV12"; }

std::vector<uint8_t> AsYV12(const std::string& format, int width, int height, const uint8_t* source) {
    const size_t luma = size_t(width) * height;
    const size_t stride = size_t(width / 2);
    const size_t lines = size_t(height / 2);
    std::vector<uint8_t> yv12(luma + 2 * (luma >> 2), 0);
    std::memcpy(yv12.data(), source, luma);
    uint8_t* v = &yv12[luma];
    uint8_t* u = v + (luma >> 2);
    for (size_t k = 0; k < lines; ++k)
        for (size_t j = 0; j < stride; ++j) {
            const size_t at = k * stride + j;
            if (format == "NV12") {
                u[at] = source[luma + 2 * at];
                v[at] = source[luma + 2 * at + 1];
            } else {
                u[at] = source[luma + at];
                v[at] = source[luma + (luma >> 2) + at];
            }
        }
    return yv12;
}

}  // namespace

size_t InputFrameSize(const std::string& format, int width, int height) {
    const size_t w = width, h = height;
    if (format == "YUY2" || format == "UYVY")
        return 2 * w * h;
    if (format == "YV12" || IsOtherFourTwoZero(format))
        return w * h + 2 * ((w * h) >> 2);
    if (format == "YVU9")
        return w * h + 2 * ((w * h) >> 4);
    if (format == "Y41P")
        return (w + (w >> 1)) * h;
    return 0;
}

std::vector<uint8_t> ExpectedOutputFrame(const std::string& format, int width, int height, int level,
                                         bool deinterlace, const uint8_t* source) {
    // The SSE conversions blend; every other level keeps a field; a planar frame that is not
    // deinterlaced keeps every line.
    if (IsOtherFourTwoZero(format))
        return ExpectedOutputFrame("YV12", width, height, level, deinterlace, AsYV12(format, width, height, source).data());
    const Luma luma = !deinterlace ? Luma::CopyAll : level == 2 ? Luma::Blend : Luma::KeepField;
    if (format == "YV12" || format == "YVU9") {
        WorkFrame work = ConvertPlanar(format == "YVU9", width, height, luma, source);
        return Pack(work);
    }
    if (format == "Y41P") {
        WorkFrame work = ConvertY41P(width, height, luma, source);
        return Pack(work);
    }
    const size_t lineBytes = size_t(2) * width;
    std::vector<uint8_t> out(source, source + lineBytes * height);
    if (!deinterlace)
        return out;
    const Blend blend = PackedBlendForLevel(level);
    for (int y = 1; y < height - 1; ++y)
        for (size_t i = 0; i < lineBytes; ++i)
            out[y * lineBytes + i] = blend(source[(y - 1) * lineBytes + i], source[y * lineBytes + i],
                                           source[(y + 1) * lineBytes + i]);
    return out;
}

namespace {

// The adaptive rule for a byte C of the field that is not kept, between A above and B below.
uint8_t Adaptive(int a, int c, int b) {
    const int lo = std::max(std::min(a, b) - 2, 0);
    const int hi = std::min(std::max(a, b) + 2, 255);
    return c >= lo && c <= hi ? static_cast<uint8_t>(c) : Avg(a, b);
}

// The rule over `height` lines of `bytes` bytes, in place: lines whose parity `keptOf(y)` says
// are kept stay; another line's neighbours are the lines above and below, or its one neighbour
// twice at an edge; a line without neighbours stays.
template <typename LineOf, typename KeptOf>
void AdaptiveLines(int height, size_t bytes, LineOf lineOf, KeptOf keptOf) {
    for (int y = 0; y < height; ++y) {
        if (keptOf(y) || height == 1)
            continue;
        const uint8_t* above = lineOf(y > 0 ? y - 1 : y + 1);
        const uint8_t* below = lineOf(y + 1 < height ? y + 1 : y - 1);
        uint8_t* line = lineOf(y);
        for (size_t i = 0; i < bytes; ++i)
            line[i] = Adaptive(above[i], line[i], below[i]);
    }
}

}  // namespace

std::vector<uint8_t> ExpectedAdaptiveFrame(const std::string& format, int width, int height, int keptField,
                                           const uint8_t* source) {
    if (IsOtherFourTwoZero(format))
        return ExpectedAdaptiveFrame("YV12", width, height, keptField, AsYV12(format, width, height, source).data());
    if (format == "YUY2" || format == "UYVY") {
        const size_t lineBytes = size_t(2) * width;
        std::vector<uint8_t> out(source, source + lineBytes * height);
        AdaptiveLines(height, lineBytes, [&](int y) { return &out[size_t(y) * lineBytes]; },
                      [&](int y) { return y % 2 == keptField; });
        return out;
    }
    WorkFrame work = format == "Y41P" ? ConvertY41P(width, height, Luma::CopyAll, source)
                                      : ConvertPlanar(format == "YVU9", width, height, Luma::CopyAll, source);
    // "Y41P" lands bottom-up: work line w holds source line H - 1 - w.
    const bool bottomUp = format == "Y41P";
    AdaptiveLines(height, size_t(width), [&](int y) { return work.Luma(y); },
                  [&](int y) { return (bottomUp ? height - 1 - y : y) % 2 == keptField; });
    return Pack(work);
}

std::string CompareFrame(const std::vector<uint8_t>& expected, const uint8_t* actual, size_t actualSize,
                         int width, int height, long pitch) {
    const size_t lineBytes = size_t(2) * width;
    if (pitch < 0 || actualSize < size_t(height - 1) * pitch + lineBytes)
        return "output buffer of " + std::to_string(actualSize) + " bytes is too small for pitch " +
               std::to_string(pitch);
    std::string first;
    size_t differing = 0;
    for (int y = 0; y < height; ++y)
        for (size_t i = 0; i < lineBytes; ++i) {
            const uint8_t want = expected[y * lineBytes + i];
            const uint8_t got = actual[y * pitch + i];
            if (want != got && differing++ == 0)
                first = "line " + std::to_string(y) + " byte " + std::to_string(i) + ": expected " +
                        std::to_string(want) + ", got " + std::to_string(got);
        }
    if (differing == 0)
        return {};
    return first + " (" + std::to_string(differing) + " bytes differ)";
}

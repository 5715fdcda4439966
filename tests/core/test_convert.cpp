// Source conversions into the WorkFrame: the conversion geometry, the byte averages, the
// worked examples, and every conversion against its own picture formula on random frames
// (field keeping with M for the plain set, blending with B centred on each line for the SSE
// set), with guard zones around buffers of exactly the sizes the routines are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvAverages.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"

namespace {

// The test's own byte formulas.
uint8_t M(int a, int b) { return static_cast<uint8_t>((a >> 1) + (b >> 1)); }
uint8_t T(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }
uint8_t R(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
uint8_t B(int a, int m, int c) { return R(R(a, c), m); }

bool HasSse() {
    CpuFeatures features{};
    DetectCpuFeatures(features);
    return features.HasSse && features.HasMmx;
}

bool HasSse2() {
    CpuFeatures features{};
    DetectCpuFeatures(features);
    return features.HasSse2;
}

bool HasAvx2() {
    CpuFeatures features{};
    DetectCpuFeatures(features);
    return features.HasSse2 && features.HasAvx2;
}

#define SKIP_WITHOUT_SSE()                                             \
    if (!HasSse())                                                     \
    GTEST_SKIP() << "skipped: no SSE on this processor"

// ---------------------------------------------------------------------------------------
// Geometry

struct GeometryCase {
    int32_t workWidth, workHeight, sourceWidth, sourceHeight;
    int32_t copyWidth, copyLines, workColumnOffset, sourceColumnOffset, workRowOffset, sourceRowOffset;
};

TEST(ConversionGeometry, OffsetsForEqualCroppedAndCentredSizes) {
    const GeometryCase cases[] = {
        {720, 480, 720, 480, 720, 480, 0, 0, 0, 0},
        {704, 480, 720, 576, 704, 480, 0, 8, 0, 34560},
        {720, 576, 704, 480, 704, 480, 8, 0, 34560, 0},
        // Odd differences: signed division toward zero, the product first (half a line more).
        {10, 5, 13, 8, 10, 5, 0, 1, 0, (3 * 13) / 2},
        {13, 8, 10, 5, 10, 5, 1, 0, (3 * 13) / 2, 0},
        {7, 3, 8, 4, 7, 3, 0, 0, 0, 4},
        {8, 4, 7, 3, 7, 3, 0, 0, 4, 0},
        // A negative source size, compared signed: the work frame is the larger.
        {8, 4, -2, -2, -2, -2, 5, 0, 24, 0},
    };
    for (const GeometryCase& g : cases) {
        SCOPED_TRACE(::testing::Message() << g.workWidth << "x" << g.workHeight << " from " << g.sourceWidth
                                          << "x" << g.sourceHeight);
        EngineRecord record{};
        SetConversionGeometry(record, g.workWidth, g.workHeight, g.sourceWidth, g.sourceHeight);
        const ConversionState& c = record.Conversion;
        EXPECT_EQ(c.WorkWidth, g.workWidth);
        EXPECT_EQ(c.SourceWidth, g.sourceWidth);
        EXPECT_EQ(c.WorkLumaSize, g.workWidth * g.workHeight);
        EXPECT_EQ(c.WorkChromaSize, (g.workWidth * g.workHeight) >> 2);
        EXPECT_EQ(c.SourceLumaSize, g.sourceWidth * g.sourceHeight);
        EXPECT_EQ(c.CopyWidth, g.copyWidth);
        EXPECT_EQ(c.CopyLines, g.copyLines);
        EXPECT_EQ(c.WorkColumnOffset, g.workColumnOffset);
        EXPECT_EQ(c.SourceColumnOffset, g.sourceColumnOffset);
        EXPECT_EQ(c.WorkRowOffset, g.workRowOffset);
        EXPECT_EQ(c.SourceRowOffset, g.sourceRowOffset);
    }
}

TEST(ConversionGeometry, PlaneStartsOfBothWalks) {
    uint8_t frame[8];
    uint8_t* const f = frame;  // only compared, never dereferenced
    EngineRecord record{};

    SetConversionGeometry(record, 8, 4, 8, 4);
    PlaneStarts down = TopDownPlaneStarts(record.Conversion, f);
    PlaneStarts up = BottomUpPlaneStarts(record.Conversion, f);
    EXPECT_EQ(down.Y - f, 0);
    EXPECT_EQ(down.U - f, 32);
    EXPECT_EQ(down.V - f, 40);
    EXPECT_EQ(up.Y - f, 24);
    EXPECT_EQ(up.U - f, 36);
    EXPECT_EQ(up.V - f, 44);

    SetConversionGeometry(record, 720, 480, 720, 480);
    down = TopDownPlaneStarts(record.Conversion, f);
    EXPECT_EQ(down.U - f, 720 * 480);
    EXPECT_EQ(down.V - f, 720 * 480 + 720 * 480 / 4);

    SetConversionGeometry(record, 720, 576, 704, 480);
    down = TopDownPlaneStarts(record.Conversion, f);
    EXPECT_EQ(down.Y - f, 8 + 96 * 720 / 2);
    EXPECT_EQ(down.U - f, 720 * 576 + 8 / 2 + (96 * 720 / 2) / 4);
    EXPECT_EQ(down.V - down.U, 720 * 576 / 4);
    up = BottomUpPlaneStarts(record.Conversion, f);
    EXPECT_EQ(up.Y - f, 720 * 576 - 720 + 8 - 96 * 720 / 2);
    EXPECT_EQ(up.U - f, 720 * 576 + 720 * 576 / 4 - 360 + 4 - (96 * 720 / 2) / 4);
}

// ---------------------------------------------------------------------------------------
// Byte averages

TEST(ByteAverages, PairTable) {
    struct Row { int a, b, m, t, r; };
    const Row rows[] = {{3, 5, 3, 4, 4}, {4, 6, 5, 5, 5}, {100, 101, 100, 100, 101},
                        {0, 255, 127, 127, 128}, {1, 1, 0, 1, 1}, {255, 255, 254, 255, 255}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.a << ", " << row.b);
        const uint8_t a = static_cast<uint8_t>(row.a);
        const uint8_t b = static_cast<uint8_t>(row.b);
        EXPECT_EQ(AverageM(a, b), row.m);
        EXPECT_EQ(AverageT(a, b), row.t);
        EXPECT_EQ(AverageR(a, b), row.r);
        // The eight-byte form gives the same M in every byte, whatever its neighbours hold.
        uint8_t left[8], right[8], out[8];
        for (int i = 0; i < 8; ++i) {
            left[i] = (i & 1) ? a : static_cast<uint8_t>(255 - i);
            right[i] = (i & 1) ? b : static_cast<uint8_t>(255 - 2 * i);
        }
        StoreWord8(out, AverageM8(LoadWord8(left), LoadWord8(right)));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], M(left[i], right[i])) << "byte " << i;
    }
}

TEST(ByteAverages, BlendTable) {
    struct Row { int a, m, c, b; };
    const Row rows[] = {{1, 2, 4, 3}, {0, 0, 1, 1}, {10, 20, 30, 20}, {16, 235, 16, 126},
                        {0, 255, 0, 128}, {255, 255, 255, 255}, {1, 0, 2, 1}};
    for (const Row& row : rows)
        EXPECT_EQ(BlendB(static_cast<uint8_t>(row.a), static_cast<uint8_t>(row.m), static_cast<uint8_t>(row.c)),
                  row.b)
            << row.a << ", " << row.m << ", " << row.c;
    // The other order of averaging differs: R(R(1, 0), 2) = 2.
    EXPECT_EQ(R(R(1, 0), 2), 2);
}

// ---------------------------------------------------------------------------------------
// Frames and the pictures each variant must produce

enum class Format { YV12, YVU9, Y41P };
enum class Strategy { FieldKeeping, Blending };

struct Variant {
    const char* name;
    FrameRoutine routine;
    Format format;
    Strategy strategy;
    int32_t vectorBytes = 8;  // the register width of a blending body
};

void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

const Variant kVariants[] = {
    {"ConvertYV12Plain", ConvertYV12Plain, Format::YV12, Strategy::FieldKeeping},
    {"ConvertYV12Sse", ConvertYV12Sse, Format::YV12, Strategy::Blending},
    {"ConvertYVU9Plain", ConvertYVU9Plain, Format::YVU9, Strategy::FieldKeeping},
    {"ConvertYVU9Sse", ConvertYVU9Sse, Format::YVU9, Strategy::Blending},
    {"ConvertY41PPlain", ConvertY41PPlain, Format::Y41P, Strategy::FieldKeeping},
    {"ConvertY41PSse", ConvertY41PSse, Format::Y41P, Strategy::Blending},
    // The Sse forms' bytes in wider registers: the same oracles.
    {"ConvertYV12Sse2", ConvertYV12Sse2, Format::YV12, Strategy::Blending, 16},
    {"ConvertYV12Avx2", ConvertYV12Avx2, Format::YV12, Strategy::Blending, 32},
    {"ConvertYVU9Sse2", ConvertYVU9Sse2, Format::YVU9, Strategy::Blending, 16},
    {"ConvertYVU9Avx2", ConvertYVU9Avx2, Format::YVU9, Strategy::Blending, 32},
    {"ConvertY41PSse2", ConvertY41PSse2, Format::Y41P, Strategy::Blending, 16},
    {"ConvertY41PAvx2", ConvertY41PAvx2, Format::Y41P, Strategy::Blending, 32},
};

size_t SourceBytes(Format format, int w, int n) {
    const size_t luma = static_cast<size_t>(w) * n;
    switch (format) {
    case Format::YV12: return luma * 3 / 2;
    case Format::YVU9: return luma + 2 * (luma >> 4);
    case Format::Y41P: return static_cast<size_t>(n) * (w + (w >> 1));
    }
    return 0;
}

size_t WorkFrameBytes(int w, int n) { return static_cast<size_t>(w) * n * 12 / 8; }

// Luma and chroma samples of a source frame, by source line.
struct SourceView {
    Format format;
    int w, n;
    const uint8_t* data;

    size_t Y41PLine() const { return static_cast<size_t>(w + (w >> 1)); }

    // Byte of a "Y41P" line with the luma of pixel x; a pixel whose byte lies past the line
    // (partial last block) repeats the nearest pixel to its left; -1 when there is none.
    int Y41PLumaByte(int x) const {
        static const int kLuma[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        for (; x >= 0; --x)
            if (12 * (x >> 3) + kLuma[x & 7] < w + (w >> 1))
                return 12 * (x >> 3) + kLuma[x & 7];
        return -1;
    }

    // The luma of pixel x of line s through f(line, byte), or 0 where there is no sample.
    int Luma(int s, int x) const {
        if (format != Format::Y41P)
            return data[static_cast<size_t>(s) * w + x];
        const int byte = Y41PLumaByte(x);
        return byte < 0 ? 0 : data[s * Y41PLine() + byte];
    }
    // "Y41P" U (plane 0) or V (plane 1) of the pixel pair j on line s.
    int Y41PChroma(int s, int j, int plane) const {
        return data[s * Y41PLine() + 12 * (j >> 2) + ((j & 2) ? 4 : 0) + 2 * plane];
    }
    // Planar U (plane 0) or V (plane 1) sample; "YV12" and "YVU9" store V first.
    int PlanarChroma(int line, int i, int plane) const {
        const size_t luma = static_cast<size_t>(w) * n;
        if (format == Format::YV12) {
            const size_t first = plane == 1 ? luma : luma + (luma >> 2);
            return data[first + static_cast<size_t>(line) * (w >> 1) + i];
        }
        const size_t first = plane == 1 ? luma : luma + (luma >> 4);
        return data[first + static_cast<size_t>(line) * (w >> 2) + i];
    }
};

// The whole WorkFrame a variant must leave, from the frame it held before.
std::vector<uint8_t> ExpectedWorkFrame(const Variant& variant, const SourceView& src, const uint8_t* before) {
    const int w = src.w;
    const int n = src.n;
    std::vector<uint8_t> out(before, before + WorkFrameBytes(w, n));
    const size_t lumaSize = static_cast<size_t>(w) * n;
    const size_t chromaSize = lumaSize >> 2;
    std::fill(out.begin() + lumaSize, out.begin() + lumaSize + 2 * chromaSize, 128);
    auto luma = [&](int line, int x) -> uint8_t& { return out[static_cast<size_t>(line) * w + x]; };
    auto chroma = [&](int plane, int line, int j) -> uint8_t& {
        return out[lumaSize + plane * chromaSize + static_cast<size_t>(line) * (w >> 1) + j];
    };
    // Source line s lands on work line s, or on n - 1 - s for "Y41P".
    auto workLine = [&](int s) { return src.format == Format::Y41P ? n - 1 - s : s; };

    for (int s = 0; s < n; ++s) {
        for (int x = 0; x < w; ++x) {
            int value;
            if (variant.strategy == Strategy::FieldKeeping) {
                if (s % 2 == 0)
                    value = src.Luma(s, x);
                else if (s + 1 < n)
                    value = M(src.Luma(s - 1, x), src.Luma(s + 1, x));
                else
                    value = src.Luma(s - 1, x);
            } else if (s == 0 || s == n - 1) {
                value = src.Luma(s, x);  // the edge lines have one neighbour only: copied
            } else {
                value = B(src.Luma(s - 1, x), src.Luma(s, x), src.Luma(s + 1, x));
            }
            luma(workLine(s), x) = static_cast<uint8_t>(value);
        }
    }

    const bool blending = variant.strategy == Strategy::Blending;
    for (int k = 0; k < n / 2; ++k) {
        for (int j = 0; j < w / 2; ++j) {
            for (int plane = 0; plane < 2; ++plane) {
                int value = -1;
                switch (src.format) {
                case Format::YV12:
                    value = src.PlanarChroma(k, j, plane);
                    break;
                case Format::YVU9:
                    if (k / 2 < n / 4 && j / 2 < w / 4)
                        value = src.PlanarChroma(k / 2, j / 2, plane);
                    break;
                case Format::Y41P: {
                    // Work chroma line k holds work lines 2k and 2k + 1: source lines n - 1 - 2k
                    // and n - 2 - 2k.
                    const int a = n - 1 - 2 * k;
                    const int b = n - 2 - 2 * k;
                    // Blending takes the chroma of the blend centred on the pair's second line
                    // a, or T of the pair when a is the frame's last line (a copy).
                    if (!blending || a == n - 1)
                        value = T(src.Y41PChroma(a, j, plane), src.Y41PChroma(b, j, plane));
                    else
                        value = B(src.Y41PChroma(b, j, plane), src.Y41PChroma(a, j, plane),
                                  src.Y41PChroma(a + 1, j, plane));
                    break;
                }
                }
                if (value >= 0)
                    chroma(plane, k, j) = static_cast<uint8_t>(value);
            }
        }
    }
    return out;
}

// Runs a variant on buffers of exactly the sizes it is given, sealed under AddressSanitizer.
struct ConversionRun {
    GuardedBuffer source;
    GuardedBuffer work;
    std::vector<uint8_t> sourceBefore;
    std::vector<uint8_t> workBefore;

    ConversionRun(Format format, int w, int n, size_t sourceOffset, size_t workOffset, std::mt19937& rng)
        : source(SourceBytes(format, w, n), sourceOffset), work(WorkFrameBytes(w, n), workOffset) {
        FillRandom(source.data(), source.size(), rng);
        FillRandom(work.data(), work.size(), rng);
        sourceBefore.assign(source.data(), source.data() + source.size());
        workBefore.assign(work.data(), work.data() + work.size());
    }

    void Run(FrameRoutine routine, const EngineRecord& record) {
        source.Seal();
        work.Seal();
        routine(record, work.data(), source.data());
        source.Unseal();
        work.Unseal();
    }
};

// First differing byte of the WorkFrame, named by plane, line and column.
std::string WorkFrameMismatch(const std::vector<uint8_t>& expected, const uint8_t* actual, int w, int n) {
    const size_t lumaSize = static_cast<size_t>(w) * n;
    const size_t chromaSize = lumaSize >> 2;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == actual[i])
            continue;
        std::string where;
        if (i < lumaSize) {
            where = "Y line " + std::to_string(i / w) + " column " + std::to_string(i % w);
        } else if (i < lumaSize + 2 * chromaSize && w >= 2) {
            const size_t c = i - lumaSize;
            where = std::string(c < chromaSize ? "U" : "V") + " line " +
                    std::to_string((c % chromaSize) / (w >> 1)) + " byte " + std::to_string((c % chromaSize) % (w >> 1));
        } else {
            where = "byte " + std::to_string(i);
        }
        return where + ": expected " + std::to_string(expected[i]) + ", got " + std::to_string(actual[i]);
    }
    return {};
}

void CheckVariant(const Variant& variant, int w, int n, size_t sourceOffset, size_t workOffset, std::mt19937& rng) {
    SCOPED_TRACE(::testing::Message() << variant.name << " W=" << w << " N=" << n << " source+" << sourceOffset
                                      << " work+" << workOffset);
    EngineRecord record{};
    SetConversionGeometry(record, w, n, w, n);
    ConversionRun run(variant.format, w, n, sourceOffset, workOffset, rng);
    run.Run(variant.routine, record);

    EXPECT_EQ(run.source.GuardDamage(), "");
    EXPECT_EQ(run.work.GuardDamage(), "");
    EXPECT_TRUE(std::equal(run.sourceBefore.begin(), run.sourceBefore.end(), run.source.data()))
        << "source changed";
    const SourceView view{variant.format, w, n, run.sourceBefore.data()};
    EXPECT_EQ(WorkFrameMismatch(ExpectedWorkFrame(variant, view, run.workBefore.data()), run.work.data(), w, n), "");
}

bool NeedsSse(const Variant& variant) { return variant.strategy == Strategy::Blending; }

class ConversionVariant : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (NeedsSse(GetParam()) && !HasSse())
            GTEST_SKIP() << "skipped: no SSE on this processor";
        if (GetParam().vectorBytes == 16 && !HasSse2())
            GTEST_SKIP() << "skipped: no SSE2 on this processor";
        if (GetParam().vectorBytes == 32 && !HasAvx2())
            GTEST_SKIP() << "skipped: no AVX2 (or no operating-system support for it) on this processor";
    }
};

TEST_P(ConversionVariant, MatchesItsFormulaOnRandomFrames) {
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(GetParam().name)));
    std::uniform_int_distribution<int> narrow(1, 70);
    std::uniform_int_distribution<int> lines(0, 9);
    std::uniform_int_distribution<int> offset(0, 7);
    const int wide[] = {255, 720, 721, 726, 1920};
    for (int i = 0; i < 40 * kRandomCaseScale; ++i) {
        const int w = (i % 10 == 9) ? wide[(i / 10) % 5] : narrow(rng);
        const int n = (i % 7 == 6) ? 10 + lines(rng) * 3 : lines(rng);
        CheckVariant(GetParam(), w, n, offset(rng), offset(rng), rng);
        if (HasFailure())
            return;
    }
}

TEST_P(ConversionVariant, EveryNarrowGeometry) {
    std::mt19937 rng(77);
    for (int w = 1; w <= 40; ++w)
        for (int n = 0; n <= 6; ++n) {
            CheckVariant(GetParam(), w, n, static_cast<size_t>(w % 8), static_cast<size_t>(n % 8), rng);
            if (HasFailure())
                return;
        }
}

TEST_P(ConversionVariant, FullFrame720x480) {
    std::mt19937 rng(480);
    CheckVariant(GetParam(), 720, 480, 3, 5, rng);
}

// The conversion leaves the MMX state clear (emms), called from a thread of its own.
TEST_P(ConversionVariant, FloatingPointWorksAfterwardsOnAFreshThread) {
    std::mt19937 rng(5);
    std::thread worker([&] {
        EngineRecord record{};
        SetConversionGeometry(record, 40, 6, 40, 6);
        ConversionRun run(GetParam().format, 40, 6, 1, 3, rng);
        run.Run(GetParam().routine, record);
        EXPECT_TRUE(FloatingPointWorks());
    });
    worker.join();
}

// Unequal work and source sizes, odd differences included: nothing outside the two buffers
// is read or written (the offsets may fall inside a chroma sample or a "Y41P" block).
TEST_P(ConversionVariant, CroppingAndCentringStayInsideBothFrames) {
    std::mt19937 rng(0xD1FF);
    std::uniform_int_distribution<int> size(1, 40);
    std::uniform_int_distribution<int> offset(0, 7);
    const Format format = GetParam().format;
    for (int i = 0; i < 20 * kRandomCaseScale; ++i) {
        const int ww = size(rng), wh = size(rng) / 2, sw = size(rng), sh = size(rng) / 2;
        SCOPED_TRACE(::testing::Message() << ww << "x" << wh << " from " << sw << "x" << sh);
        EngineRecord record{};
        SetConversionGeometry(record, ww, wh, sw, sh);
        const ConversionState& c = record.Conversion;
        size_t sourceSize = SourceBytes(format, sw, sh);
        if (format == Format::Y41P)  // N whole lines from the first converted byte
            sourceSize = static_cast<size_t>(((c.SourceColumnOffset + c.SourceRowOffset) * 3) / 2) +
                         static_cast<size_t>(c.CopyLines) * (sw + (sw >> 1));
        GuardedBuffer source(sourceSize, offset(rng));
        GuardedBuffer work(WorkFrameBytes(ww, wh), offset(rng));
        FillRandom(source.data(), source.size(), rng);
        source.Seal();
        work.Seal();
        GetParam().routine(record, work.data(), source.data());
        EXPECT_EQ(source.GuardDamage(), "");
        EXPECT_EQ(work.GuardDamage(), "");
        if (HasFailure())
            return;
    }
}

// A record of zeros converts nothing and touches nothing.
TEST_P(ConversionVariant, ZeroRecordTouchesNothing) {
    EngineRecord record{};
    GuardedBuffer source(0);
    GuardedBuffer work(0);
    source.Seal();
    work.Seal();
    GetParam().routine(record, work.data(), source.data());
    EXPECT_EQ(work.GuardDamage(), "");
}

INSTANTIATE_TEST_SUITE_P(Conversions, ConversionVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Worked examples: W = 16, N = 4, source luma lines flat at 10, 200, 30 and 41.

const uint8_t kFlatLines[4] = {10, 200, 30, 41};

struct Picture {
    std::vector<uint8_t> frame;
    int w, n;
    uint8_t Y(int line, int x = 0) const { return frame[static_cast<size_t>(line) * w + x]; }
    std::vector<uint8_t> Chroma(int plane, int line) const {
        const size_t luma = static_cast<size_t>(w) * n;
        const uint8_t* p = frame.data() + luma + plane * (luma >> 2) + static_cast<size_t>(line) * (w >> 1);
        return {p, p + (w >> 1)};
    }
    bool LineIs(int line, uint8_t value) const {
        for (int x = 0; x < w; ++x)
            if (Y(line, x) != value)
                return false;
        return true;
    }
};

Picture Convert(FrameRoutine routine, const std::vector<uint8_t>& source, int w, int n) {
    EngineRecord record{};
    SetConversionGeometry(record, w, n, w, n);
    Picture picture{std::vector<uint8_t>(WorkFrameBytes(w, n), 0x33), w, n};
    routine(record, picture.frame.data(), source.data());
    return picture;
}

std::vector<uint8_t> PlanarSource(Format format, int w, const std::vector<uint8_t>& lineValues,
                                  const std::vector<uint8_t>& vLines, const std::vector<uint8_t>& uLines) {
    const int n = static_cast<int>(lineValues.size());
    std::vector<uint8_t> s(SourceBytes(format, w, n));
    for (int y = 0; y < n; ++y)
        std::memset(&s[static_cast<size_t>(y) * w], lineValues[y], w);
    const size_t luma = static_cast<size_t>(w) * n;
    const size_t chroma = format == Format::YV12 ? luma / 4 : luma / 16;
    const size_t stride = format == Format::YV12 ? w / 2 : w / 4;
    for (size_t k = 0; k < vLines.size(); ++k) {
        std::memset(&s[luma + k * stride], vLines[k], stride);
        std::memset(&s[luma + chroma + k * stride], uLines[k], stride);
    }
    return s;
}

std::vector<uint8_t> Repeat(uint8_t value, int count) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> FlatY41PSource(const std::vector<uint8_t>& lumaLines, const uint8_t (*chroma)[4]) {
    const int n = static_cast<int>(lumaLines.size());
    std::vector<uint8_t> source(SourceBytes(Format::Y41P, 16, n));
    for (int y = 0; y < n; ++y)
        for (int b = 0; b < 2; ++b) {
            uint8_t* p = &source[y * 24 + 12 * b];
            std::memset(p, lumaLines[y], 12);
            p[0] = chroma[y][0];
            p[2] = chroma[y][1];
            p[4] = chroma[y][2];
            p[6] = chroma[y][3];
        }
    return source;
}

TEST(ConversionWorkedExamples, YV12) {
    const std::vector<uint8_t> source = PlanarSource(Format::YV12, 16, {10, 200, 30, 41}, {150, 160}, {90, 100});
    const Picture plain = Convert(ConvertYV12Plain, source, 16, 4);
    EXPECT_TRUE(plain.LineIs(0, 10));
    EXPECT_TRUE(plain.LineIs(1, 20));
    EXPECT_TRUE(plain.LineIs(2, 30));
    EXPECT_TRUE(plain.LineIs(3, 30));
    EXPECT_EQ(plain.Chroma(0, 0), Repeat(90, 8));
    EXPECT_EQ(plain.Chroma(0, 1), Repeat(100, 8));
    EXPECT_EQ(plain.Chroma(1, 0), Repeat(150, 8));
    EXPECT_EQ(plain.Chroma(1, 1), Repeat(160, 8));
    SKIP_WITHOUT_SSE();
    // Lines 0 and 3 copied; 1 = B(10, 200, 30) = R(20, 200) = 110; 2 = B(200, 30, 41) =
    // R(121, 30) = 76. Both chroma lines copied.
    const Picture sse = Convert(ConvertYV12Sse, source, 16, 4);
    EXPECT_TRUE(sse.LineIs(0, 10));
    EXPECT_TRUE(sse.LineIs(1, 110));
    EXPECT_TRUE(sse.LineIs(2, 76));
    EXPECT_TRUE(sse.LineIs(3, 41));
    EXPECT_EQ(sse.Chroma(0, 0), Repeat(90, 8));
    EXPECT_EQ(sse.Chroma(0, 1), Repeat(100, 8));
    EXPECT_EQ(sse.Chroma(1, 0), Repeat(150, 8));
    EXPECT_EQ(sse.Chroma(1, 1), Repeat(160, 8));
}

TEST(ConversionWorkedExamples, YV12CombedAndFlatPictures) {
    const std::vector<uint8_t> combed = PlanarSource(Format::YV12, 16, {16, 235, 16, 235, 16, 235}, {}, {});
    const Picture plain = Convert(ConvertYV12Plain, combed, 16, 6);
    for (int y = 0; y < 6; ++y)
        EXPECT_TRUE(plain.LineIs(y, 16)) << "plain line " << y;
    struct Flat { uint8_t v, rebuilt; };
    for (const Flat flat : {Flat{255, 254}, Flat{17, 16}, Flat{16, 16}}) {
        const Picture p = Convert(ConvertYV12Plain, PlanarSource(Format::YV12, 32, Repeat(flat.v, 6), {}, {}), 32, 6);
        for (int y = 0; y < 6; ++y)
            EXPECT_TRUE(p.LineIs(y, (y % 2 == 1 && y != 5) ? flat.rebuilt : flat.v)) << int(flat.v) << " line " << y;
    }
    SKIP_WITHOUT_SSE();
    // B(16, 235, 16) = R(16, 235) = 126 and B(235, 16, 235) = R(235, 16) = 126 inside; the
    // edge lines keep 16 and 235.
    const Picture sse = Convert(ConvertYV12Sse, combed, 16, 6);
    const uint8_t sseLines[6] = {16, 126, 126, 126, 126, 235};
    for (int y = 0; y < 6; ++y)
        EXPECT_TRUE(sse.LineIs(y, sseLines[y])) << "SSE line " << y;
    const Picture flat = Convert(ConvertYV12Sse, PlanarSource(Format::YV12, 32, Repeat(255, 6), {}, {}), 32, 6);
    for (int y = 0; y < 6; ++y)
        EXPECT_TRUE(flat.LineIs(y, 255)) << "SSE flat line " << y;
}

TEST(ConversionWorkedExamples, YVU9) {
    std::vector<uint8_t> source = PlanarSource(Format::YVU9, 16, {10, 200, 30, 41}, {0}, {0});
    const size_t luma = 16 * 4;
    const uint8_t v[4] = {60, 70, 80, 90};
    const uint8_t u[4] = {110, 120, 130, 140};
    std::memcpy(&source[luma], v, 4);
    std::memcpy(&source[luma + 4], u, 4);
    const std::vector<uint8_t> spreadV = {60, 60, 70, 70, 80, 80, 90, 90};
    const std::vector<uint8_t> spreadU = {110, 110, 120, 120, 130, 130, 140, 140};

    const Picture plain = Convert(ConvertYVU9Plain, source, 16, 4);
    const uint8_t plainLines[4] = {10, 20, 30, 30};
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(plain.LineIs(y, plainLines[y])) << "plain line " << y;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(plain.Chroma(0, k), spreadU);
        EXPECT_EQ(plain.Chroma(1, k), spreadV);
    }
    SKIP_WITHOUT_SSE();
    const Picture sse = Convert(ConvertYVU9Sse, source, 16, 4);
    const uint8_t sseLines[4] = {10, 110, 76, 41};
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(sse.LineIs(y, sseLines[y])) << "SSE line " << y;
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(sse.Chroma(0, k), spreadU);
        EXPECT_EQ(sse.Chroma(1, k), spreadV);
    }
}

TEST(ConversionWorkedExamples, Y41P) {
    // (U0, V0, U4, V4) of every block on source lines 0 to 3.
    const uint8_t chroma[4][4] = {{100, 150, 104, 154}, {103, 160, 107, 164}, {90, 140, 94, 144}, {91, 141, 95, 145}};
    const std::vector<uint8_t> source = FlatY41PSource({kFlatLines, kFlatLines + 4}, chroma);
    auto twice = [](uint8_t a, uint8_t b) { return std::vector<uint8_t>{a, a, b, b, a, a, b, b}; };

    const Picture plain = Convert(ConvertY41PPlain, source, 16, 4);
    const uint8_t plainLines[4] = {30, 30, 20, 10};
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(plain.LineIs(y, plainLines[y])) << "plain line " << y;
    EXPECT_EQ(plain.Chroma(0, 0), twice(90, 94));
    EXPECT_EQ(plain.Chroma(0, 1), twice(101, 105));
    EXPECT_EQ(plain.Chroma(1, 0), twice(140, 144));
    EXPECT_EQ(plain.Chroma(1, 1), twice(155, 159));
    SKIP_WITHOUT_SSE();
    // Bottom-up: work line 3 = source line 0 (copied), 2 = B(10, 200, 30) = 110,
    // 1 = B(200, 30, 41) = 76, 0 = source line 3 (copied). Chroma line 1 (source lines 0, 1):
    // the blend centred on line 1, U0 = B(100, 103, 90) = R(95, 103) = 99, U4 = B(104, 107, 94)
    // = R(99, 107) = 103, V0 = B(150, 160, 140) = R(145, 160) = 153, V4 = B(154, 164, 144) =
    // R(149, 164) = 157. Chroma line 0 (source lines 2, 3, the last pair): T(90, 91) = 90,
    // T(94, 95) = 94, T(140, 141) = 140, T(144, 145) = 144.
    const Picture sse = Convert(ConvertY41PSse, source, 16, 4);
    const uint8_t sseLines[4] = {41, 76, 110, 10};
    for (int y = 0; y < 4; ++y)
        EXPECT_TRUE(sse.LineIs(y, sseLines[y])) << "SSE line " << y;
    EXPECT_EQ(sse.Chroma(0, 0), twice(90, 94));
    EXPECT_EQ(sse.Chroma(0, 1), twice(99, 103));
    EXPECT_EQ(sse.Chroma(1, 0), twice(140, 144));
    EXPECT_EQ(sse.Chroma(1, 1), twice(153, 157));
}

// Frames of one to three lines: the edge lines are copies, the one inner line of N = 3 is
// B(10, 200, 30) = 110; no line is black and no chroma line stays neutral.
TEST(ConversionWorkedExamples, SseShortFramesCopyTheirEdgeLines) {
    SKIP_WITHOUT_SSE();
    const uint8_t y41pChroma[3][4] = {{100, 150, 104, 154}, {103, 160, 107, 164}, {90, 140, 94, 144}};
    struct Row {
        std::vector<uint8_t> source;       // flat source luma lines, top first
        std::vector<uint8_t> planarWork;   // "YV12" and "YVU9" work lines, top first
        std::vector<uint8_t> y41pWork;     // "Y41P" work lines, top first (bottom-up walk)
        std::vector<uint8_t> y41pU, y41pV; // U0 U4 and V0 V4 of "Y41P" chroma line 0, if any
    };
    const Row rows[] = {
        {{10}, {10}, {10}, {}, {}},
        // N = 2: one pair, its second line the last: T(100, 103) = 101, T(104, 107) = 105,
        // T(150, 160) = 155, T(154, 164) = 159.
        {{10, 200}, {10, 200}, {200, 10}, {101, 105}, {155, 159}},
        // N = 3: source line 0 is unpaired; the pair (1, 2) ends on the last line:
        // T(103, 90) = 96, T(107, 94) = 100, T(160, 140) = 150, T(164, 144) = 154.
        {{10, 200, 30}, {10, 110, 30}, {30, 110, 10}, {96, 100}, {150, 154}},
    };
    for (const Row& row : rows) {
        const int n = static_cast<int>(row.source.size());
        SCOPED_TRACE(::testing::Message() << "N=" << n);
        const std::vector<uint8_t> vLines(n / 2, 150), uLines(n / 2, 90);
        const Picture yv12 = Convert(ConvertYV12Sse, PlanarSource(Format::YV12, 16, row.source, vLines, uLines), 16, n);
        const Picture yvu9 = Convert(ConvertYVU9Sse, PlanarSource(Format::YVU9, 16, row.source, {}, {}), 16, n);
        const Picture y41p = Convert(ConvertY41PSse, FlatY41PSource(row.source, y41pChroma), 16, n);
        for (int y = 0; y < n; ++y) {
            EXPECT_TRUE(yv12.LineIs(y, row.planarWork[y])) << "YV12 line " << y;
            EXPECT_TRUE(yvu9.LineIs(y, row.planarWork[y])) << "YVU9 line " << y;
            EXPECT_TRUE(y41p.LineIs(y, row.y41pWork[y])) << "Y41P line " << y;
        }
        if (n >= 2) {
            EXPECT_EQ(yv12.Chroma(0, 0), Repeat(90, 8));
            EXPECT_EQ(yv12.Chroma(1, 0), Repeat(150, 8));
            const auto twice = [](uint8_t a, uint8_t b) { return std::vector<uint8_t>{a, a, b, b, a, a, b, b}; };
            EXPECT_EQ(y41p.Chroma(0, 0), twice(row.y41pU[0], row.y41pU[1]));
            EXPECT_EQ(y41p.Chroma(1, 0), twice(row.y41pV[0], row.y41pV[1]));
        }
    }
}

// The odd source lines reach the plain "Y41P" picture through its chroma only.
TEST(ConversionWorkedExamples, Y41PPlainIgnoresTheLumaOfOddLines) {
    std::mt19937 rng(41);
    std::vector<uint8_t> source(SourceBytes(Format::Y41P, 24, 6));
    FillRandom(source.data(), source.size(), rng);
    const Picture before = Convert(ConvertY41PPlain, source, 24, 6);
    for (int y = 1; y < 6; y += 2)
        for (int i = 0; i < 36; ++i)
            if (i % 12 >= 8 || (i % 12) % 2 == 1)
                source[y * 36 + i] ^= 0x5A;
    EXPECT_EQ(Convert(ConvertY41PPlain, source, 24, 6).frame, before.frame);
}

}  // namespace

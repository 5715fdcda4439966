// "I420" and "NV12" against "YV12" on the same picture, and the one-pass forms against the
// two-pass road (conversion into the WorkFrame, then the packer), byte for byte, at every level
// and register width, on random geometry with guard zones around every buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "dil_adaptive.h"
#include "dil_kni.h"

namespace {

const int32_t kLevels[] = {0, 1, 2, 3, 4, -1, 5};
const int32_t kWidths[] = {VectorBytesMmx, VectorBytesSse2, VectorBytesAvx2};

// Whether this processor runs the routines of a level and register width; says why not.
bool Runs(int32_t level, int32_t vectorBytes) {
    CpuFeatures f{};
    DetectCpuFeatures(f);
    const char* missing = nullptr;
    if (level == CpuLevelSse && !(f.HasMmx && f.HasSse))
        missing = "SSE";
    else if (level >= 1 && level <= 4 && !f.HasMmx)
        missing = "MMX";
    else if (level == CpuLevelSse && vectorBytes == VectorBytesSse2 && !f.HasSse2)
        missing = "SSE2";
    else if (level == CpuLevelSse && vectorBytes == VectorBytesAvx2 && !f.HasAvx2)
        missing = "AVX2";
    if (missing != nullptr)
        std::printf("skipped level %d width %d: no %s on this processor\n", level, vectorBytes, missing);
    return missing == nullptr;
}

size_t FrameBytes(const std::string& format, int w, int h) {
    const size_t luma = static_cast<size_t>(w) * h;
    if (format == "YVU9")
        return luma + 2 * (luma >> 4);
    if (format == "Y41P")
        return static_cast<size_t>(h) * (w + (w >> 1));
    return luma + 2 * (luma >> 2);
}

// One 4:2:0 picture in the three layouts: "YV12" random (padding bytes past the chroma lines
// included), "I420" with the planes exchanged, "NV12" with them interleaved (SW >> 1 pairs a
// line) and whatever follows the pairs left random.
struct Picture {
    std::vector<uint8_t> yv12, i420, nv12;
};

Picture MakePicture(int w, int h, std::mt19937& rng) {
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t plane = luma >> 2;
    const size_t stride = static_cast<size_t>(w >> 1);
    Picture p;
    p.yv12.resize(FrameBytes("YV12", w, h));
    FillRandom(p.yv12.data(), p.yv12.size(), rng);
    p.i420 = p.yv12;
    std::memcpy(p.i420.data() + luma, p.yv12.data() + luma + plane, plane);
    std::memcpy(p.i420.data() + luma + plane, p.yv12.data() + luma, plane);
    p.nv12.resize(p.yv12.size());
    FillRandom(p.nv12.data(), p.nv12.size(), rng);
    std::memcpy(p.nv12.data(), p.yv12.data(), luma);
    for (size_t k = 0; k < static_cast<size_t>(h >> 1); ++k)
        for (size_t j = 0; j < stride; ++j) {
            p.nv12[luma + 2 * (k * stride + j)] = p.yv12[luma + plane + k * stride + j];  // U
            p.nv12[luma + 2 * (k * stride + j) + 1] = p.yv12[luma + k * stride + j];      // V
        }
    return p;
}

// Runs a WorkFrame routine on a guarded copy of `source` into a guarded WorkFrame of random
// bytes (the same seed for every format) and returns the WorkFrame.
std::vector<uint8_t> RunIntoWorkFrame(FrameRoutine routine, const EngineRecord& record,
                                      const std::vector<uint8_t>& source, size_t workBytes, uint32_t seed) {
    GuardedBuffer in(source.size(), seed % 8);
    std::memcpy(in.data(), source.data(), source.size());
    GuardedBuffer work(workBytes, (seed / 8) % 8);
    std::mt19937 fill(seed);
    FillRandom(work.data(), work.size(), fill);
    in.Seal();
    work.Seal();
    routine(record, work.data(), in.data());
    EXPECT_EQ(in.GuardDamage(), "");
    EXPECT_EQ(work.GuardDamage(), "");
    EXPECT_EQ(std::memcmp(in.data(), source.data(), source.size()), 0) << "the source changed";
    EXPECT_TRUE(FloatingPointWorks());
    return std::vector<uint8_t>(work.data(), work.data() + work.size());
}

std::string FirstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(expected[i]) + " expected, " +
                   std::to_string(actual[i]) + " found";
    return {};
}

struct Geometry {
    int w, h;     // the frame
    int ww, wh;   // the WorkFrame, when it differs (crop or centring); 0: the frame's
};

// Random sizes (odd and below 2 included), the usual one, and crops and centrings both ways.
std::vector<Geometry> Geometries() {
    std::vector<Geometry> all = {{720, 480, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 5, 0, 0},  {64, 8, 0, 0},
                                 {40, 12, 24, 8},  {24, 8, 40, 12}, {66, 10, 34, 6}};
    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> width(1, 140);
    std::uniform_int_distribution<int> height(1, 13);
    for (int i = 0; i < 3 * kRandomCaseScale; ++i)
        all.push_back({width(rng), height(rng), 0, 0});
    return all;
}

// Each WorkFrame routine of "I420" and "NV12" (the blend mode's slot, the progressive
// conversion, the adaptive mode for both kept fields) writes the WorkFrame that the "YV12"
// routine of the same level and width writes for the same picture.
TEST(FourTwoZeroLayouts, GiveTheWorkFrameOfYV12AtEveryLevel) {
    for (const Geometry& g : Geometries()) {
        std::mt19937 rng(static_cast<uint32_t>(g.w * 131 + g.h));
        const Picture picture = MakePicture(g.w, g.h, rng);
        const int ww = g.ww ? g.ww : g.w;
        const int wh = g.wh ? g.wh : g.h;
        const size_t workBytes = static_cast<size_t>(ww) * wh * 12 / 8;
        for (const int32_t level : kLevels)
            for (const int32_t width : kWidths) {
                if (!Runs(level, width))
                    continue;
                for (const int keptField : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << g.w << "x" << g.h << " work " << ww << "x" << wh << " level "
                                                      << level << " width " << width << " field " << keptField);
                    EngineRecord record{};
                    FrameRoutine yv12 = nullptr, i420 = nullptr, nv12 = nullptr;
                    ConfigureEngineForLevel(record, level, ww, wh, &yv12, "YV12", 1, width);
                    ConfigureEngineForLevel(record, level, ww, wh, &i420, "I420", 1, width);
                    ConfigureEngineForLevel(record, level, ww, wh, &nv12, "NV12", 1, width);
                    SetConversionGeometry(record, ww, wh, g.w, g.h);
                    SetKeptField(record, keptField);
                    ASSERT_NE(i420, nullptr);
                    ASSERT_NE(nv12, nullptr);
                    const struct {
                        const char* mode;
                        FrameRoutine yv12, i420, nv12;
                    } modes[] = {
                        {"blend", yv12, i420, nv12},
                        {"progressive", ProgressiveConversionRoutine("YV12"), ProgressiveConversionRoutine("I420"),
                         ProgressiveConversionRoutine("NV12")},
                        {"adaptive", AdaptiveRoutineForLevel(level, "YV12", width),
                         AdaptiveRoutineForLevel(level, "I420", width), AdaptiveRoutineForLevel(level, "NV12", width)},
                    };
                    for (const auto& m : modes) {
                        if (keptField == 1 && std::strcmp(m.mode, "adaptive") != 0)
                            continue;
                        SCOPED_TRACE(m.mode);
                        ASSERT_NE(m.i420, nullptr);
                        ASSERT_NE(m.nv12, nullptr);
                        const uint32_t seed = static_cast<uint32_t>(rng());
                        const std::vector<uint8_t> expected =
                            RunIntoWorkFrame(m.yv12, record, picture.yv12, workBytes, seed);
                        EXPECT_EQ(FirstDifference(expected, RunIntoWorkFrame(m.i420, record, picture.i420,
                                                                             workBytes, seed)),
                                  "")
                            << "I420";
                        EXPECT_EQ(FirstDifference(expected, RunIntoWorkFrame(m.nv12, record, picture.nv12,
                                                                             workBytes, seed)),
                                  "")
                            << "NV12";
                    }
                }
            }
    }
}

// The one-pass form whose bytes the road of a level and width has: the blending forms at
// level 2 (16 and 32 bytes), the plain forms at every other level.
FrameRoutine OnePassForm(const std::string& format, int32_t level, int32_t width) {
    struct Forms {
        const char* format;
        FrameRoutine plain, sse2, avx2;
    };
    static const Forms forms[] = {
        {"YV12", OnePassYV12Plain, OnePassYV12Sse2, OnePassYV12Avx2},
        {"I420", OnePassI420Plain, OnePassI420Sse2, OnePassI420Avx2},
        {"NV12", OnePassNV12Plain, OnePassNV12Sse2, OnePassNV12Avx2},
        {"YVU9", OnePassYVU9Plain, OnePassYVU9Sse2, OnePassYVU9Avx2},
        {"Y41P", OnePassY41PPlain, OnePassY41PSse2, OnePassY41PAvx2},
    };
    for (const Forms& f : forms)
        if (format == f.format) {
            if (level != CpuLevelSse)
                return f.plain;
            return width == VectorBytesAvx2 ? f.avx2 : width == VectorBytesSse2 ? f.sse2 : nullptr;
        }
    return nullptr;
}

// The one-pass forms write, over the same previous output bytes, exactly the frame that the
// two-pass road of the same level and width writes: every byte of every line up to the pitch.
TEST(OnePass, WritesTheBytesOfTheTwoPassRoad) {
    int ran = 0;
    for (const char* format : {"YV12", "I420", "NV12", "YVU9", "Y41P"})
        for (const Geometry& g : Geometries()) {
            if (g.ww != 0)
                continue;  // the filter converts frames of their own size
            std::mt19937 rng(static_cast<uint32_t>(g.w * 977 + g.h * 7 + format[0]));
            std::vector<uint8_t> source(FrameBytes(format, g.w, g.h));
            FillRandom(source.data(), source.size(), rng);
            const int pitch = 2 * g.w + static_cast<int>(rng() % 3) * 7;
            const size_t outputBytes = static_cast<size_t>(g.h - 1) * pitch + 2 * g.w;
            std::vector<uint8_t> previous(outputBytes);
            FillRandom(previous.data(), previous.size(), rng);
            // Every form, chosen or not, against the road of the levels whose bytes it gives.
            for (const int32_t level : kLevels)
                for (const int32_t width : kWidths) {
                    const FrameRoutine onePass = OnePassForm(format, level, width);
                    if (onePass == nullptr || !Runs(level, width))
                        continue;
                    SCOPED_TRACE(::testing::Message() << format << " " << g.w << "x" << g.h << " P=" << pitch
                                                      << " level " << level << " width " << width);
                    EngineRecord record{};
                    FrameRoutine convert = nullptr;
                    ConfigureEngineForLevel(record, level, g.w, g.h, &convert, format, 1, width);
                    SetupPackerForLevel(record, level, g.w, g.h, pitch, width);
                    std::vector<uint8_t> work(static_cast<size_t>(g.w) * g.h * 12 / 8);
                    std::vector<uint8_t> expected = previous;
                    convert(record, work.data(), source.data());
                    record.Packer.PackRoutine(record, expected.data(), work.data());

                    GuardedBuffer in(source.size(), rng() % 8);
                    std::memcpy(in.data(), source.data(), source.size());
                    GuardedBuffer out(outputBytes, rng() % 8);
                    std::memcpy(out.data(), previous.data(), previous.size());
                    in.Seal();
                    out.Seal();
                    onePass(record, out.data(), in.data());
                    EXPECT_EQ(in.GuardDamage(), "");
                    EXPECT_EQ(out.GuardDamage(), "");
                    EXPECT_TRUE(FloatingPointWorks());
                    const std::vector<uint8_t> actual(out.data(), out.data() + out.size());
                    const std::string difference = FirstDifference(expected, actual);
                    EXPECT_EQ(difference, "");
                    if (!difference.empty())
                        return;
                    ++ran;
                }
        }
    EXPECT_GT(ran, 0);
}

// Where the filter keeps the two passes: the 8-byte bodies of level 2, the levels whose packer
// is the MMX one, "Y41P" in 16-byte bodies, every format that is not planar.
TEST(OnePass, IsChosenWhereItIsTheFasterRoad) {
    for (const char* format : {"YV12", "I420", "NV12", "YVU9", "Y41P"}) {
        EXPECT_EQ(OnePassRoutineForLevel(CpuLevelSse, format, VectorBytesMmx), nullptr) << format;
        EXPECT_NE(OnePassRoutineForLevel(CpuLevelSse, format, VectorBytesAvx2), nullptr) << format;
        for (const int32_t level : {1, 3, 4})
            EXPECT_EQ(OnePassRoutineForLevel(level, format, VectorBytesAvx2), nullptr) << format << " " << level;
        for (const int32_t level : {0, -1, 5})
            EXPECT_NE(OnePassRoutineForLevel(level, format), nullptr) << format << " " << level;
    }
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelSse, "YV12", VectorBytesAvx2), &OnePassYV12Avx2);
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelSse, "NV12", VectorBytesSse2), &OnePassNV12Sse2);
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelSse, "Y41P", VectorBytesSse2), nullptr);
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelNone, "I420"), &OnePassI420Plain);
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelSse, "YUY2", VectorBytesAvx2), nullptr);
    EXPECT_EQ(OnePassRoutineForLevel(CpuLevelNone, "UYVY"), nullptr);
}

}  // namespace

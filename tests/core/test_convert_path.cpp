// The planar road of a frame, end to end, for every processor level: configure the engine,
// convert through the frame-routine slot, pack through the packer's slot, and compare the
// whole "YUY2" output with what the formulas give from the source frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "dil_kni.h"

namespace {

uint8_t M(int a, int b) { return static_cast<uint8_t>((a >> 1) + (b >> 1)); }
uint8_t T(int a, int b) { return static_cast<uint8_t>((a + b) >> 1); }
uint8_t R(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
uint8_t B(int a, int m, int c) { return R(R(a, c), m); }

bool LevelRuns(int32_t level) {
    CpuFeatures f{};
    DetectCpuFeatures(f);
    // Levels 1, 3 and 4 run the plain conversions and the MMX packer; level 2 the SSE set.
    if (level == 2)
        return f.HasMmx && f.HasSse;
    if (level >= 1 && level <= 4)
        return f.HasMmx;
    return true;
}

struct PathCase {
    const char* format;
    int w, h, pitch;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.format << " " << c.w << "x" << c.h << " P=" << c.pitch; }

size_t SourceBytes(const std::string& format, int w, int h) {
    const size_t luma = static_cast<size_t>(w) * h;
    if (format == "YV12")
        return luma * 3 / 2;
    if (format == "YVU9")
        return luma + 2 * (luma >> 4);
    return static_cast<size_t>(h) * (w + w / 2);
}

// The source frame's samples, by source line.
struct Source {
    std::string format;
    int w, h;
    std::vector<uint8_t> bytes;

    int Luma(int s, int x) const {
        if (format != "Y41P")
            return bytes[static_cast<size_t>(s) * w + x];
        static const int kLuma[8] = {1, 3, 5, 7, 8, 9, 10, 11};
        const int line = w + w / 2;
        // The last pixels of a partial block have no luma byte: they repeat their left neighbour.
        for (int p = x; p >= 0; --p)
            if (12 * (p >> 3) + kLuma[p & 7] < line)
                return bytes[static_cast<size_t>(s) * line + 12 * (p >> 3) + kLuma[p & 7]];
        return 0;
    }
    // Chroma of pixel pair j: plane 0 is U, plane 1 is V.
    int Chroma(int line, int j, int plane) const {
        const size_t luma = static_cast<size_t>(w) * h;
        if (format == "YV12")
            return bytes[(plane == 1 ? luma : luma + luma / 4) + static_cast<size_t>(line) * (w / 2) + j];
        if (format == "YVU9")
            return bytes[(plane == 1 ? luma : luma + luma / 16) + static_cast<size_t>(line) * (w / 4) + j];
        return bytes[static_cast<size_t>(line) * (w + w / 2) + 12 * (j >> 2) + ((j & 2) ? 4 : 0) + 2 * plane];
    }
};

// The "YUY2" frame predicted for a processor level (blending at level 2, field keeping at
// every other), at the given pitch over a copy of the output's previous bytes.
std::vector<uint8_t> Predict(const Source& src, bool blending, int pitch, std::vector<uint8_t> out) {
    const int w = src.w;
    const int h = src.h;
    const bool y41p = src.format == "Y41P";
    for (int y = 0; y < h; ++y) {
        const int s = y41p ? h - 1 - y : y;  // "Y41P" comes out upside down
        const int k = y / 2;
        for (int x = 0; x < w; ++x) {
            int luma;
            if (blending && (s == 0 || s == h - 1))
                luma = src.Luma(s, x);
            else if (blending)
                luma = B(src.Luma(s - 1, x), src.Luma(s, x), src.Luma(s + 1, x));
            else if (s % 2 == 0)
                luma = src.Luma(s, x);
            else
                luma = s + 1 < h ? M(src.Luma(s - 1, x), src.Luma(s + 1, x)) : src.Luma(s - 1, x);

            const int j = x / 2;
            const int plane = x % 2;  // U with the even pixel, V with the odd one
            int chroma = 128;
            if (src.format == "YV12") {
                chroma = src.Chroma(k, j, plane);
            } else if (src.format == "YVU9") {
                if (k / 2 < h / 4 && j / 2 < w / 4)
                    chroma = src.Chroma(k / 2, j / 2, plane);
            } else {
                const int first = h - 2 - 2 * k;  // output lines 2k, 2k + 1 are source lines first + 1, first
                // Blending: the blend centred on the pair's second line, or T of the pair
                // when that line is the last (copied).
                if (!blending || first + 2 == h)
                    chroma = T(src.Chroma(first, j, plane), src.Chroma(first + 1, j, plane));
                else
                    chroma = B(src.Chroma(first, j, plane), src.Chroma(first + 1, j, plane),
                               src.Chroma(first + 2, j, plane));
            }
            out[static_cast<size_t>(y) * pitch + 2 * x] = static_cast<uint8_t>(luma);
            out[static_cast<size_t>(y) * pitch + 2 * x + 1] = static_cast<uint8_t>(chroma);
        }
    }
    return out;
}

class PlanarPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PlanarPath, WholeFrameAtEveryLevel) {
    const PathCase& c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(c.w * 1000 + c.h));
    Source src{c.format, c.w, c.h, std::vector<uint8_t>(SourceBytes(c.format, c.w, c.h))};
    FillRandom(src.bytes.data(), src.bytes.size(), rng);

    for (const int32_t level : {0, 1, 2, 3, 4, -1, 5}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        if (!LevelRuns(level)) {
            std::printf("skipped level %d: its instructions are missing on this processor\n", level);
            continue;
        }
        EngineRecord record{};
        FrameRoutine slot = nullptr;
        ConfigureEngineForLevel(record, level, c.w, c.h, &slot, c.format, 1);
        SetOutputPitch(record, c.pitch);
        SetupPackerForLevel(record, level, c.w, c.h, c.pitch);
        ASSERT_NE(slot, nullptr);

        GuardedBuffer source(src.bytes.size(), 3);
        std::memcpy(source.data(), src.bytes.data(), src.bytes.size());
        GuardedBuffer work(static_cast<size_t>(c.w) * c.h * 12 / 8, 5);
        GuardedBuffer output(static_cast<size_t>(c.h - 1) * c.pitch + 2 * c.w, 1);
        FillRandom(work.data(), work.size(), rng);
        FillRandom(output.data(), output.size(), rng);
        const std::vector<uint8_t> before(output.data(), output.data() + output.size());

        source.Seal();
        work.Seal();
        output.Seal();
        slot(record, work.data(), source.data());
        record.Packer.PackRoutine(record, output.data(), work.data());
        EXPECT_EQ(source.GuardDamage(), "");
        EXPECT_EQ(work.GuardDamage(), "");
        EXPECT_EQ(output.GuardDamage(), "");

        const std::vector<uint8_t> expected = Predict(src, level == 2, c.pitch, before);
        for (size_t i = 0; i < expected.size(); ++i)
            if (expected[i] != output.data()[i]) {
                ADD_FAILURE() << "output line " << i / c.pitch << " byte " << i % c.pitch << ": expected "
                              << int(expected[i]) << ", got " << int(output.data()[i]);
                break;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlanarPath,
                         ::testing::Values(PathCase{"YV12", 720, 480, 1536}, PathCase{"YV12", 44, 10, 88},
                                           PathCase{"YV12", 40, 6, 100}, PathCase{"YVU9", 720, 480, 1440},
                                           PathCase{"YVU9", 44, 10, 96}, PathCase{"YVU9", 22, 6, 44},
                                           PathCase{"Y41P", 720, 480, 1440}, PathCase{"Y41P", 44, 10, 90},
                                           PathCase{"Y41P", 20, 4, 40}));

// One smooth picture sent twice at level 2 through the routines the filter selects: as
// "YV12" (converted, then packed) and as "YUY2" (the packed blend). Both blend the luma with
// the same B centred on each line and copy the edge lines, so the luma must be equal; the
// chroma differs only by the 4:2:0 sampling (one chroma line per line pair, taken half a
// line from each of its lines, against the packed blend of every line's own chroma).
TEST(PlanarPathYV12, AgreesWithTheSamePictureSentAsYuy2) {
    if (!LevelRuns(2))
        GTEST_SKIP() << "skipped: no SSE on this processor";
    const int w = 720, h = 480;
    const double kTwoPi = 6.283185307179586;
    // Luma 25 to 225, never 0; U 140 to 220 and V 30 to 110, never near the neutral 128.
    // Vertical slopes up to about 16 (luma) and 4 (chroma) per line.
    auto luma = [&](double x, double y) { return 125 + 100 * std::sin(kTwoPi * (y / 40 + x / 90)); };
    auto chromaU = [&](double j, double y) { return 180 + 40 * std::sin(kTwoPi * (y / 64 + j / 150)); };
    auto chromaV = [&](double j, double y) { return 70 + 40 * std::cos(kTwoPi * (y / 72 - j / 110)); };
    auto byte = [](double v) { return static_cast<uint8_t>(std::lround(v)); };

    std::vector<uint8_t> yv12(static_cast<size_t>(w) * h * 3 / 2);
    std::vector<uint8_t> yuy2(static_cast<size_t>(2) * w * h);
    const size_t lumaSize = static_cast<size_t>(w) * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            yv12[static_cast<size_t>(y) * w + x] = byte(luma(x, y));
            yuy2[static_cast<size_t>(y) * 2 * w + 2 * x] = byte(luma(x, y));
            yuy2[static_cast<size_t>(y) * 2 * w + 2 * x + 1] = byte(x % 2 == 0 ? chromaU(x / 2, y) : chromaV(x / 2, y));
        }
    for (int k = 0; k < h / 2; ++k)
        for (int j = 0; j < w / 2; ++j) {
            const size_t at = static_cast<size_t>(k) * (w / 2) + j;
            yv12[lumaSize + at] = byte(chromaV(j, 2 * k + 0.5));                    // V plane first
            yv12[lumaSize + lumaSize / 4 + at] = byte(chromaU(j, 2 * k + 0.5));
        }

    EngineRecord planar{};
    FrameRoutine convert = nullptr;
    ConfigureEngineForLevel(planar, 2, w, h, &convert, "YV12", 1);
    SetupPackerForLevel(planar, 2, w, h, 2 * w);
    std::vector<uint8_t> work(lumaSize * 12 / 8);
    std::vector<uint8_t> fromYv12(yuy2.size(), 0x77);
    convert(planar, work.data(), yv12.data());
    planar.Packer.PackRoutine(planar, fromYv12.data(), work.data());

    EngineRecord packed{};
    FrameRoutine blend = nullptr;
    ConfigureEngineForLevel(packed, 2, w, h, &blend, "YUY2", 1);
    std::vector<uint8_t> fromYuy2(yuy2.size(), 0x77);
    blend(packed, fromYuy2.data(), yuy2.data());

    for (int y = 0; y < h; ++y) {
        const uint8_t* line = &fromYv12[static_cast<size_t>(y) * 2 * w];
        bool allZero = true;
        for (int x = 0; x < w; ++x)
            allZero = allZero && line[2 * x] == 0;
        EXPECT_FALSE(allZero) << "output line " << y << " has luma 0 throughout";
    }
    // The chroma may differ by half a line's slope plus the roundings of both roads (3 here).
    const int kChromaTolerance = 4;
    for (int y = 0; y < h; ++y) {
        const uint8_t* a = &fromYv12[static_cast<size_t>(y) * 2 * w];
        const uint8_t* b = &fromYuy2[static_cast<size_t>(y) * 2 * w];
        for (int x = 0; x < w; ++x) {
            if (a[2 * x] != b[2 * x]) {
                ADD_FAILURE() << "luma of line " << y << " pixel " << x << ": " << int(a[2 * x]) << " from YV12, "
                              << int(b[2 * x]) << " from YUY2";
                return;
            }
            if (std::abs(a[2 * x + 1] - b[2 * x + 1]) > kChromaTolerance) {
                ADD_FAILURE() << (x % 2 == 0 ? "U" : "V") << " of line " << y << " pixel " << x << ": "
                              << int(a[2 * x + 1]) << " from YV12, " << int(b[2 * x + 1]) << " from YUY2";
                return;
            }
        }
    }
}

// The first "Y41P" source line in memory is the last output line.
TEST(PlanarPathY41P, FirstSourceLineIsTheLastOutputLine) {
    const int w = 16, h = 4;
    std::vector<uint8_t> source(static_cast<size_t>(h) * 24, 0);
    for (int i = 0; i < 24; ++i)
        source[i] = static_cast<uint8_t>(100 + i);  // line 0 alone is not flat
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    ConfigureEngineForLevel(record, 0, w, h, &slot, "Y41P", 1);
    SetupPackerForLevel(record, 0, w, h, 2 * w);
    std::vector<uint8_t> work(static_cast<size_t>(w) * h * 12 / 8);
    std::vector<uint8_t> output(static_cast<size_t>(2 * w) * h);
    slot(record, work.data(), source.data());
    record.Packer.PackRoutine(record, output.data(), work.data());
    const int luma[16] = {1, 3, 5, 7, 8, 9, 10, 11, 13, 15, 17, 19, 20, 21, 22, 23};
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(output[static_cast<size_t>(h - 1) * 2 * w + 2 * x], 100 + luma[x]) << "pixel " << x;
}

}  // namespace

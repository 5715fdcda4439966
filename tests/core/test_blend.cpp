// Vertical blend and copy routines: every variant against its own byte formula on random
// frames, the worked values and geometry as tables, the routine chosen for each level, and
// the machine state a routine leaves for the code after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "dil_kni.h"

namespace {

// The oracles: one byte result per routine, applied to every byte of the interior lines.
using ByteFormula = uint8_t (*)(unsigned above, unsigned middle, unsigned below);

uint8_t PlainFormula(unsigned a, unsigned m, unsigned b) { return static_cast<uint8_t>((a + 2 * m + b) >> 2); }
uint8_t HalvingFormula(unsigned a, unsigned m, unsigned b) {
    return static_cast<uint8_t>((((a >> 1) + (b >> 1)) >> 1) + (m >> 1));
}
unsigned Avg(unsigned x, unsigned y) { return (x + y + 1) >> 1; }
uint8_t AveragingFormula(unsigned a, unsigned m, unsigned b) { return static_cast<uint8_t>(Avg(Avg(a, b), m)); }
uint8_t CopyFormula(unsigned, unsigned m, unsigned) { return static_cast<uint8_t>(m); }

enum class Family { Plain, Halving, Averaging, Copy };

struct Variant {
    const char* name;
    FrameRoutine routine;
    ByteFormula formula;
    Family family;
    bool (*available)(const CpuFeatures&);
    const char* missing;
};

// Failure messages name the routine instead of dumping the parameter's bytes.
void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

const Variant kVariants[] = {
    {"BlendFramePlain", BlendFramePlain, PlainFormula, Family::Plain, Always, ""},
    {"BlendFrameMmx", BlendFrameMmx, HalvingFormula, Family::Halving, HasMmx, "no MMX"},
    {"BlendFrameSse", BlendFrameSse, AveragingFormula, Family::Averaging, HasSse, "no SSE"},
    // BlendFrameSse's bytes in wider registers: the same oracle.
    {"BlendFrameSse2", BlendFrameSse2, AveragingFormula, Family::Averaging, HasSse2, "no SSE2"},
    {"BlendFrameAvx2", BlendFrameAvx2, AveragingFormula, Family::Averaging, HasAvx2,
     "no AVX2 (or no operating-system support for it)"},
    {"BlendFrame3DNowExt", BlendFrame3DNowExt, AveragingFormula, Family::Averaging, Has3DNowExt,
     "no 3DNow! extensions"},
    {"CopyFrame", CopyFrame, CopyFormula, Family::Copy, Always, ""},
};

struct Geometry {
    int32_t width;
    int32_t height;
    int32_t pitch;
    size_t sourceOffset;
    size_t destinationOffset;
};

std::string Describe(const Geometry& g) {
    return "W=" + std::to_string(g.width) + " H=" + std::to_string(g.height) + " P=" + std::to_string(g.pitch) +
           " source+" + std::to_string(g.sourceOffset) + " destination+" + std::to_string(g.destinationOffset);
}

size_t LineBytes(const Geometry& g) { return 2 * static_cast<size_t>(g.width); }
size_t SourceBytes(const Geometry& g) { return g.height > 0 ? g.height * LineBytes(g) : 0; }
size_t DestinationBytes(const Geometry& g) {
    return g.height > 0 ? static_cast<size_t>(g.height - 1) * g.pitch + LineBytes(g) : 0;
}

EngineRecord RecordFor(const Geometry& g) {
    EngineRecord record{};
    record.Engine.ImageWidth = g.width;
    record.Engine.ImageHeight = g.height;
    record.Engine.OutputPitch = g.pitch;
    return record;
}

// One call of a routine on a frame: the source in a block that ends with the frame (reads
// past it are caught by AddressSanitizer), the destination exactly (H - 1) * P + 2W bytes
// between guard zones and pre-filled with random bytes, which must survive past 2W.
class FrameRun {
public:
    FrameRun(const Geometry& g, std::mt19937& rng)
        : m_geometry(g), m_source(SourceBytes(g), g.sourceOffset), m_destination(DestinationBytes(g), g.destinationOffset) {
        FillRandom(m_source.storage().data(), m_source.storage().size(), rng);
        FillRandom(m_destination.data(), m_destination.size(), rng);
    }

    uint8_t* source() { return m_source.data(); }

    // Empty when every byte is what `formula` predicts; otherwise the first difference.
    std::string Run(const Variant& variant, const EngineRecord& record) {
        const std::vector<uint8_t> sourceBefore = m_source.storage();
        std::vector<uint8_t> expected(m_destination.data(), m_destination.data() + m_destination.size());
        Predict(variant.formula, expected.data());

        variant.routine(record, m_destination.data(), m_source.data());

        const std::string where = std::string(variant.name) + " " + Describe(m_geometry);
        if (std::string damage = m_destination.GuardDamage(); !damage.empty())
            return where + ": destination " + damage;
        if (m_source.storage() != sourceBefore)
            return where + ": the source changed";
        for (size_t i = 0; i < expected.size(); ++i) {
            if (m_destination.data()[i] == expected[i])
                continue;
            const size_t line = i / m_geometry.pitch, column = i % m_geometry.pitch;
            std::string text = where + ": line " + std::to_string(line) + " byte " + std::to_string(column) + " is " +
                               std::to_string(m_destination.data()[i]) + ", expected " + std::to_string(expected[i]);
            if (column >= LineBytes(m_geometry))
                return text + " (past 2W: must keep its previous contents)";
            if (line > 0 && line + 1 < static_cast<size_t>(m_geometry.height)) {
                const uint8_t* middle = m_source.data() + line * LineBytes(m_geometry) + column;
                text += " from A=" + std::to_string(middle[-static_cast<ptrdiff_t>(LineBytes(m_geometry))]) +
                        " M=" + std::to_string(middle[0]) + " B=" + std::to_string(middle[LineBytes(m_geometry)]);
            }
            return text;
        }
        return {};
    }

private:
    // Lines 0 and H - 1 are copies, interior lines hold the formula on every one of their 2W
    // bytes, and bytes from 2W up to the pitch keep what the destination held.
    void Predict(ByteFormula formula, uint8_t* expected) const {
        const size_t lineBytes = LineBytes(m_geometry);
        for (int32_t y = 0; y < m_geometry.height; ++y) {
            const uint8_t* middle = m_source.data() + y * lineBytes;
            uint8_t* out = expected + static_cast<size_t>(y) * m_geometry.pitch;
            if (y == 0 || y == m_geometry.height - 1) {
                std::copy(middle, middle + lineBytes, out);
                continue;
            }
            const uint8_t* above = middle - lineBytes;
            const uint8_t* below = middle + lineBytes;
            for (size_t i = 0; i < lineBytes; ++i)
                out[i] = formula(above[i], middle[i], below[i]);
        }
    }

    Geometry m_geometry;
    ExactEndBuffer m_source;
    GuardedBuffer m_destination;
};

std::string RunRandomFrame(const Variant& variant, const Geometry& g, std::mt19937& rng) {
    FrameRun run(g, rng);
    return run.Run(variant, RecordFor(g));
}

class BlendVariant : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "skipped: " << GetParam().missing << " on this processor";
    }
};

TEST_P(BlendVariant, MatchesItsByteFormulaOnRandomFrames) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> smallHeight(0, 7), largeHeight(8, 40), extraPitch(0, 19), offset(0, 7);
    std::uniform_int_distribution<int> coin(0, 3);
    const int32_t largeWidths[] = {720, 1023, 1920, 255, 129, 97, 113};
    auto randomGeometry = [&](int32_t width) {
        const int32_t height = coin(rng) == 0 ? largeHeight(rng) : smallHeight(rng);
        const int32_t pitch = 2 * width + (coin(rng) == 0 ? 0 : extraPitch(rng));
        return Geometry{width, height, pitch, static_cast<size_t>(offset(rng)), static_cast<size_t>(offset(rng))};
    };
    for (int round = 0; round < kRandomCaseScale; ++round) {
        for (int32_t width = 1; width <= 64; ++width)
            ASSERT_EQ(RunRandomFrame(GetParam(), randomGeometry(width), rng), "");
        for (int32_t width : largeWidths)
            ASSERT_EQ(RunRandomFrame(GetParam(), randomGeometry(width), rng), "");
    }
}

// The geometries the routines' units of work split differently: 20 pixels are one 32-byte
// unit and a 4-pixel tail for the averaging routines and five 8-byte units for MMX; 8 pixels
// the 16-byte unit alone; 6 pixels no averaging unit at all and one MMX unit. Every interior
// byte holds the routine's own result, the tail included; bytes past 2W stay as they were.
TEST_P(BlendVariant, UnitAndTailGeometries) {
    const Geometry geometries[] = {
        {20, 4, 48, 0, 0}, {24, 4, 48, 0, 0}, {12, 4, 32, 3, 5}, {8, 4, 24, 1, 0}, {6, 4, 20, 0, 7},
        {3, 5, 6, 2, 2},   {16, 3, 32, 0, 1}, {15, 3, 31, 5, 3}, {17, 3, 34, 7, 6},
    };
    std::mt19937 rng(20);
    for (const Geometry& g : geometries)
        EXPECT_EQ(RunRandomFrame(GetParam(), g, rng), "");
}

// One row: three flat source lines A, M, B, and the middle line each family makes of them.
struct WorkedValue {
    uint8_t a, m, b;
    uint8_t plain, halving, averaging;
};

const WorkedValue kWorkedValues[] = {
    {0, 0, 1, 0, 0, 1},           {1, 1, 1, 1, 0, 1},           {1, 2, 4, 2, 2, 3},
    {7, 8, 9, 8, 7, 8},           {10, 20, 30, 20, 20, 20},     {16, 235, 16, 125, 125, 126},
    {100, 101, 103, 101, 100, 102}, {128, 129, 128, 128, 128, 129}, {0, 255, 0, 127, 127, 128},
    {254, 255, 254, 254, 254, 255}, {255, 255, 255, 255, 254, 255},
    // The order of the two averages matters: avg(avg(A, M), B) would give 2 here.
    {1, 0, 2, 0, 0, 1},
    // Flat frames: the halving blend clears the low bit.
    {129, 129, 129, 129, 128, 129}, {0, 0, 0, 0, 0, 0},
    // Lines alternating between 0 and 255, on an even and on an odd interior line.
    {255, 0, 255, 127, 127, 128},   {0, 255, 0, 127, 127, 128},
};

uint8_t ExpectedMiddle(Family family, const WorkedValue& row) {
    switch (family) {
    case Family::Plain: return row.plain;
    case Family::Halving: return row.halving;
    case Family::Averaging: return row.averaging;
    case Family::Copy: return row.m;
    }
    return 0;
}

// Three-line frames of 27 pixels, so every family runs whole units and a tail on line 1.
TEST_P(BlendVariant, WorkedValues) {
    constexpr int32_t kWidth = 27;
    constexpr size_t kLine = 2 * kWidth;
    const EngineRecord record = RecordFor({kWidth, 3, static_cast<int32_t>(kLine), 0, 0});
    for (const WorkedValue& row : kWorkedValues) {
        SCOPED_TRACE(testing::Message() << "A=" << int(row.a) << " M=" << int(row.m) << " B=" << int(row.b));
        const uint8_t want = ExpectedMiddle(GetParam().family, row);
        EXPECT_EQ(GetParam().formula(row.a, row.m, row.b), want) << "the oracle disagrees with the table";

        std::vector<uint8_t> source(3 * kLine);
        std::fill(source.begin(), source.begin() + kLine, row.a);
        std::fill(source.begin() + kLine, source.begin() + 2 * kLine, row.m);
        std::fill(source.begin() + 2 * kLine, source.end(), row.b);
        std::vector<uint8_t> destination(3 * kLine, 0x5C);
        GetParam().routine(record, destination.data(), source.data());

        for (size_t i = 0; i < kLine; ++i) {
            ASSERT_EQ(destination[i], row.a) << "line 0 byte " << i;
            ASSERT_EQ(destination[kLine + i], want) << "line 1 byte " << i;
            ASSERT_EQ(destination[2 * kLine + i], row.b) << "line 2 byte " << i;
        }
    }
}

// H = 0 writes nothing, H = 1 copies line 0, H = 2 returns the frame unchanged, H = 3 blends
// exactly line 1. The frame's lines alternate between 0 and 255, so a blended line differs
// from its source line in every blend routine.
TEST_P(BlendVariant, SmallHeights) {
    constexpr int32_t kWidth = 24;
    constexpr size_t kLine = 2 * kWidth;
    constexpr size_t kPitch = kLine + 6;
    for (int32_t height = 0; height <= 3; ++height) {
        SCOPED_TRACE(testing::Message() << "H=" << height);
        std::vector<uint8_t> source(height * kLine);
        for (int32_t y = 0; y < height; ++y)
            std::fill(source.begin() + y * kLine, source.begin() + (y + 1) * kLine, y % 2 == 0 ? 0 : 255);
        GuardedBuffer destination(3 * kPitch, 0, 0x5C);
        GetParam().routine(RecordFor({kWidth, height, static_cast<int32_t>(kPitch), 0, 0}), destination.data(),
                           source.data());
        EXPECT_EQ(destination.GuardDamage(), "");

        for (int32_t y = 0; y < 3; ++y) {
            const uint8_t* line = destination.data() + y * kPitch;
            for (size_t i = 0; i < kPitch; ++i) {
                uint8_t want = 0x5C;
                if (y < height && i < kLine) {
                    const bool blended = height == 3 && y == 1 && GetParam().family != Family::Copy;
                    want = blended ? GetParam().formula(0, 255, 0) : source[y * kLine + i];
                }
                ASSERT_EQ(line[i], want) << "line " << y << " byte " << i;
            }
        }
    }
}

// The pitch is read at every call: after SetOutputPitch the next frame's lines move.
TEST_P(BlendVariant, PitchChangeBetweenFrames) {
    std::mt19937 rng(7);
    const Geometry first{13, 6, 26, 0, 0};
    const Geometry second{13, 6, 26 + 9, 0, 3};
    EngineRecord record = RecordFor(first);

    FrameRun firstRun(first, rng);
    ASSERT_EQ(firstRun.Run(GetParam(), record), "");
    SetOutputPitch(record, second.pitch);
    FrameRun secondRun(second, rng);
    EXPECT_EQ(secondRun.Run(GetParam(), record), "");
}

// Before any configuration the record is all zero: nothing may be read or written, and the
// pointers are never even handed to a block copy.
TEST_P(BlendVariant, AllZeroRecordTouchesNothing) {
    const EngineRecord record{};
    GetParam().routine(record, nullptr, nullptr);
    EXPECT_TRUE(FloatingPointWorks());
}

TEST_P(BlendVariant, FloatingPointWorksAfterTheCall) {
    std::mt19937 rng(99);
    ASSERT_EQ(RunRandomFrame(GetParam(), {45, 9, 97, 1, 2}, rng), "");
    EXPECT_TRUE(FloatingPointWorks());
}

// Foreign streaming threads start with whatever stack alignment their creator gave them.
TEST_P(BlendVariant, RunsOnAFreshThread) {
    std::string result;
    bool floatingPointWorks = false;
    std::thread worker([&] {
        std::mt19937 rng(5);
        result = RunRandomFrame(GetParam(), {57, 7, 121, 3, 5}, rng);
        floatingPointWorks = FloatingPointWorks();
    });
    worker.join();
    EXPECT_EQ(result, "");
    EXPECT_TRUE(floatingPointWorks);
}

INSTANTIATE_TEST_SUITE_P(, BlendVariant, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// CopyFrame copies exactly H lines, odd H included, and nothing for H = 0; the destination
// ends right after line H - 1, so a sixth line would hit the guard.
TEST(CopyFrame, CopiesExactlyItsLines) {
    std::mt19937 rng(3);
    for (const Geometry& g : {Geometry{10, 5, 27, 1, 0}, Geometry{10, 0, 27, 0, 0}, Geometry{10, -3, 27, 0, 0}})
        EXPECT_EQ(RunRandomFrame(kVariants[6], g, rng), "");
}

struct LevelCase {
    int32_t level;
    FrameRoutine routine;
    const char* name;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level << " -> " << c.name; }

class BlendRoutineSelection : public testing::TestWithParam<LevelCase> {};

// Without a width, and with the 8-byte width, each level gets its own routine; wider
// registers change only level 2's body.
TEST_P(BlendRoutineSelection, PicksTheRoutineOfTheLevel) {
    EXPECT_EQ(BlendRoutineForLevel(GetParam().level), GetParam().routine) << "expected " << GetParam().name;
    EXPECT_EQ(BlendRoutineForLevel(GetParam().level, 8), GetParam().routine) << "expected " << GetParam().name;
    for (int32_t vectorBytes : {16, 32}) {
        const FrameRoutine wide = BlendRoutineForLevel(GetParam().level, vectorBytes);
        if (GetParam().level == CpuLevelSse)
            EXPECT_EQ(wide, vectorBytes == 16 ? BlendFrameSse2 : BlendFrameAvx2) << vectorBytes << " bytes";
        else
            EXPECT_EQ(wide, GetParam().routine) << vectorBytes << " bytes";
    }
    EXPECT_EQ(BlendRoutineForLevel(GetParam().level, 64), GetParam().routine) << "an unknown width is 8 bytes";
}

INSTANTIATE_TEST_SUITE_P(, BlendRoutineSelection,
                         testing::Values(LevelCase{0, BlendFramePlain, "BlendFramePlain"},
                                         LevelCase{1, BlendFrameMmx, "BlendFrameMmx"},
                                         LevelCase{2, BlendFrameSse, "BlendFrameSse"},
                                         LevelCase{3, BlendFrameMmx, "BlendFrameMmx"},
                                         LevelCase{4, BlendFrame3DNowExt, "BlendFrame3DNowExt"},
                                         LevelCase{5, BlendFramePlain, "BlendFramePlain"},
                                         LevelCase{-1, BlendFramePlain, "BlendFramePlain"}),
                         [](const testing::TestParamInfo<LevelCase>& info) {
                             return "Level" + std::string(info.param.level < 0 ? "Minus" : "") +
                                    std::to_string(info.param.level < 0 ? -info.param.level : info.param.level);
                         });

}  // namespace

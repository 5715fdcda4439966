// Adaptive deinterlace: every form against the rule's one-line byte formula on random frames
// and planes (guard zones, exact-end sources, both kept fields), the composed planar
// conversions, a worked table, the selection, the machine state left behind, and a quality
// check on a synthetic interlaced picture against the blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"
#include "dil_adaptive.h"
#include "dil_adaptive_walk.h"

namespace {

// The oracle: C kept where it lies within [min(A, B) - 2, max(A, B) + 2], clamped to the byte
// range, else the rounding average of A and B.
uint8_t Rule(int a, int c, int b) {
    // The arguments are ints, so A - 2 and B + 2 cannot wrap as bytes would. With A = 10 and B =
    // 30 the accepted range is 8 to 32: C = 32 stays, while C = 33 becomes (10 + 30 + 1) >> 1 =
    // 20.
    return static_cast<uint8_t>(c >= std::max(std::min(a, b) - 2, 0) && c <= std::min(std::max(a, b) + 2, 255) ? c : (a + b + 1) >> 1);
}

// Oracle for one frame of `height` lines of `bytes` bytes `stride` apart, applied to `lines`.
// Lines of the kept parity, and a lone line, stay as they are.
std::vector<uint8_t> PredictFrame(const uint8_t* source, size_t bytes, size_t stride, int32_t height, int32_t kept) {
    // The result is packed at `bytes` per line whatever the source stride is, so callers index it
    // with the line width. A height of zero or less gives an empty vector.
    std::vector<uint8_t> out(height > 0 ? static_cast<size_t>(height) * bytes : 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* c = source + y * stride;
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t v = c[i];
            // With kept = 0 the even lines pass through and the odd ones are rebuilt. The height
            // test also protects the reads below: a lone line with kept = 1 would otherwise look
            // for a neighbour outside the source.
            if ((y & 1) != kept && height > 1) {
                // At the top or bottom edge A and B are the same byte, so the average is that byte
                // itself: C stays if it is within 2 of the neighbour and is replaced by it
                // otherwise. Both neighbours come from the source, not from `out`.
                const uint8_t a = y > 0 ? c[i - stride] : c[i + stride];
                const uint8_t b = y + 1 < height ? c[i + stride] : c[i - stride];
                v = Rule(a, c[i], b);
            }
            out[y * bytes + i] = v;
        }
    }
    return out;
}

// One row of the parameter table: a frame routine and the check that says whether this processor
// can run it.
struct PackedForm {
    const char* name;
    FrameRoutine routine;
    bool (*available)(const CpuFeatures&);
};
// GoogleTest finds this overload by argument lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const PackedForm& f, std::ostream* os) { *os << f.name; }

const PackedForm kPackedForms[] = {
    {"AdaptiveFramePlain", AdaptiveFramePlain, Always},
    {"AdaptiveFrameMmx", AdaptiveFrameMmx, HasMmx},
    {"AdaptiveFrameSse", AdaptiveFrameSse, HasSse},
    {"AdaptiveFrame3DNowExt", AdaptiveFrame3DNowExt, Has3DNowExt},
    {"AdaptiveFrameSse2", AdaptiveFrameSse2, HasSse2},
    {"AdaptiveFrameAvx2", AdaptiveFrameAvx2, HasAvx2},
};

// Width and height are in pixels and lines, pitch is in bytes and belongs to the destination only;
// the source lines are packed. The offsets shift each buffer off 8-byte alignment.
struct PackedGeometry {
    int32_t width, height, pitch, kept;
    size_t sourceOffset, destinationOffset;
};

// The cases are random, so this text is what identifies a failing one.
std::string Describe(const PackedGeometry& g) {
    return "W=" + std::to_string(g.width) + " H=" + std::to_string(g.height) + " P=" + std::to_string(g.pitch) +
           " kept=" + std::to_string(g.kept) + " +" + std::to_string(g.sourceOffset) + "/+" +
           std::to_string(g.destinationOffset);
}

// Empty when the destination holds the oracle's bytes on 2W of every line, the rest of each
// line and the guards are untouched, and the source is unchanged.
std::string RunPacked(FrameRoutine routine, const PackedGeometry& g, std::mt19937& rng) {
    const size_t line = 2 * static_cast<size_t>(g.width);
    const size_t sourceBytes = g.height * line;
    // The last line has no padding after it. For W = 13, H = 3 and P = 29 the size is 2 * 29 + 26
    // = 84 bytes, so a routine that writes on to the full pitch of the last line lands in the
    // guard zone.
    const size_t destinationBytes = g.height > 0 ? (g.height - 1) * static_cast<size_t>(g.pitch) + line : 0;
    ExactEndBuffer source(sourceBytes, g.sourceOffset);
    // Fills the whole block, including the bytes in front of the frame, since the later comparison
    // with sourceBefore covers those as well.
    FillRandom(source.storage().data(), source.storage().size(), rng);
    // Half the frames are smooth, so that both outcomes of the rule occur often.
    if (rng() % 2 == 0)
        for (size_t i = 0; i < sourceBytes; ++i)
            source.data()[i] = static_cast<uint8_t>(source.data()[i] % 8 + (i / line) * 3 + i % 5);
    GuardedBuffer destination(destinationBytes, g.destinationOffset);
    // Random content makes stray writes between the end of a line and the next pitch step visible;
    // `before` remembers what must still be there.
    FillRandom(destination.data(), destinationBytes, rng);
    const std::vector<uint8_t> before(destination.data(), destination.data() + destinationBytes);
    const std::vector<uint8_t> sourceBefore = source.storage();
    // Computed before the call, so a routine that damaged its source could not alter the expected
    // result too.
    const std::vector<uint8_t> expected = PredictFrame(source.data(), line, line, g.height, g.kept);

    EngineRecord record{};
    record.Engine.ImageWidth = g.width;
    record.Engine.ImageHeight = g.height;
    record.Engine.OutputPitch = g.pitch;
    SetKeptField(record, g.kept);
    // Everything that fills or copies the destination has to come before this, and GuardDamage()
    // below lifts the seal again before the bytes are compared.
    destination.Seal();
    routine(record, destination.data(), source.data());
    if (std::string damage = destination.GuardDamage(); !damage.empty())
        return Describe(g) + ": " + damage;
    if (source.storage() != sourceBefore)
        return Describe(g) + ": the source changed";
    for (int32_t y = 0; y < g.height; ++y)
        for (size_t i = 0; i < static_cast<size_t>(g.pitch) && y * static_cast<size_t>(g.pitch) + i < destinationBytes; ++i) {
            // The destination advances by the pitch while the oracle's output advances by the
            // line. Bytes from `line` up to the pitch must equal their old content.
            const size_t at = y * static_cast<size_t>(g.pitch) + i;
            const uint8_t want = i < line ? expected[y * line + i] : before[at];
            if (destination.data()[at] != want)
                return Describe(g) + ": line " + std::to_string(y) + " byte " + std::to_string(i) + " is " +
                       std::to_string(destination.data()[at]) + ", expected " + std::to_string(want);
        }
    return {};
}

// Runs each packed test once per row of kPackedForms.
class AdaptivePacked : public testing::TestWithParam<PackedForm> {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so an unsupported instruction
        // is never reached.
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "skipped: " << GetParam().name << " needs instructions this processor lacks";
    }
};

TEST_P(AdaptivePacked, MatchesTheRuleOnRandomFrames) {
    // The fixed seed repeats the same cases on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> small(0, 7), large(8, 30), extra(0, 19), offset(0, 7);
    // Widths 1 to 40 give lines of 2 to 80 bytes, which covers each even remainder of 8, 16 and
    // 32-byte units. The larger ones add long runs with a tail: 1023 pixels are 2046 bytes, or 63
    // units of 32 and 30 bytes over.
    const int32_t largeWidths[] = {720, 1023, 255, 129};
    for (int round = 0; round < kRandomCaseScale; ++round) {
        std::vector<int32_t> widths;
        for (int32_t w = 1; w <= 40; ++w)
            widths.push_back(w);
        widths.insert(widths.end(), std::begin(largeWidths), std::end(largeWidths));
        for (int32_t w : widths) {
            // About three cases in four have 0 to 7 lines, where empty frames, lone lines and edge
            // lines are frequent; the others have 8 to 30.
            const int32_t h = rng() % 4 == 0 ? large(rng) : small(rng);
            // About a third of the cases have no padding at all. An odd pitch changes the
            // alignment from one destination line to the next.
            const int32_t pitch = 2 * w + (rng() % 3 == 0 ? 0 : extra(rng));
            const PackedGeometry g{w, h, pitch, static_cast<int32_t>(rng() % 2), static_cast<size_t>(offset(rng)),
                                   static_cast<size_t>(offset(rng))};
            ASSERT_EQ(RunPacked(GetParam().routine, g, rng), "");
        }
    }
}

// Heights 1 to 3 with either field kept: a lone line is copied, an edge line of the other
// field takes its one neighbour as both A and B.
TEST_P(AdaptivePacked, SmallHeightsAndEdgeLines) {
    // Height 0 is included and must leave the buffers alone. The pitch of 2W + 3 is odd, and the
    // offsets 1 and 5 give source and destination different alignments.
    std::mt19937 rng(3);
    for (int32_t h = 0; h <= 4; ++h)
        for (int32_t kept = 0; kept <= 1; ++kept)
            for (int32_t w : {1, 4, 5, 8, 13})
                ASSERT_EQ(RunPacked(GetParam().routine, {w, h, 2 * w + 3, kept, 1, 5}, rng), "");
}

// Rows of A, C, B and the result the rule gives, written by hand.
struct WorkedRow {
    uint8_t a, c, b, result;
};
// For {255, 254, 253} the range is 251 to 257, cut to 255, so 254 is kept. For {0, 3, 0} the range
// is 0 to 2, so 3 falls outside and the average 0 replaces it.
const WorkedRow kWorked[] = {
    {10, 20, 30, 20},   {30, 20, 10, 20},  // between the neighbours: kept
    {10, 32, 30, 32},   {10, 33, 30, 20},  // up to 2 above the larger neighbour: kept; 3 above: averaged
    {10, 8, 30, 8},     {10, 7, 30, 20},   // the same below the smaller one
    {0, 255, 0, 0},     {255, 0, 255, 255},  // full-range comb
    {0, 1, 1, 1},       {1, 0, 0, 0},        // lo clamps at 0: C = 0 always passes the lower bound
    {255, 254, 253, 254}, {254, 255, 253, 255}, // hi clamps at 255
    {100, 200, 101, 101}, // comb, rounding average rounds up
    {0, 3, 0, 0},       {0, 2, 0, 2},        // flat neighbours: within 2 kept
};

TEST_P(AdaptivePacked, WorkedTable) {
    constexpr int32_t kWidth = 13;  // one 8-byte unit per line... three, and a 2-byte tail
    constexpr size_t kLine = 2 * kWidth;
    EngineRecord record{};
    record.Engine.ImageWidth = kWidth;
    record.Engine.ImageHeight = 3;
    record.Engine.OutputPitch = kLine;
    for (const WorkedRow& row : kWorked) {
        SCOPED_TRACE(testing::Message() << "A=" << int(row.a) << " C=" << int(row.c) << " B=" << int(row.b));
        // Checks the hand-written result against Rule as well, so an error in the oracle cannot
        // hide behind a routine with the same error.
        EXPECT_EQ(Rule(row.a, row.c, row.b), row.result) << "the oracle disagrees with the table";
        std::vector<uint8_t> source(3 * kLine);
        std::fill(source.begin(), source.begin() + kLine, row.a);
        std::fill(source.begin() + kLine, source.begin() + 2 * kLine, row.c);
        std::fill(source.begin() + 2 * kLine, source.end(), row.b);
        // The fill value occurs nowhere in the table, so a byte the routine fails to write cannot
        // pass by chance.
        std::vector<uint8_t> destination(3 * kLine, 0x5C);
        GetParam().routine(record, destination.data(), source.data());
        for (size_t i = 0; i < kLine; ++i) {
            ASSERT_EQ(destination[i], row.a) << "byte " << i;
            ASSERT_EQ(destination[kLine + i], row.result) << "byte " << i;
            ASSERT_EQ(destination[2 * kLine + i], row.b) << "byte " << i;
        }
    }
}

// With zero width and height a routine must return without using its pointers, which are null
// here. The x87 check comes after a real frame, because only a run that used the MMX registers
// could leave their state behind.
TEST_P(AdaptivePacked, AllZeroRecordTouchesNothingAndMachineStateIsClean) {
    const EngineRecord record{};
    GetParam().routine(record, nullptr, nullptr);
    std::mt19937 rng(8);
    ASSERT_EQ(RunPacked(GetParam().routine, {45, 9, 97, 0, 1, 2}, rng), "");
    EXPECT_TRUE(FloatingPointWorks());
}

// A new thread starts with its own register state, so a routine cannot depend on something an
// earlier test set up. The worker only records its outcome; the captured variables are read after
// join().
TEST_P(AdaptivePacked, RunsOnAFreshThread) {
    std::string result;
    bool floatingPoint = false;
    std::thread worker([&] {
        std::mt19937 rng(5);
        result = RunPacked(GetParam().routine, {57, 7, 121, 1, 3, 5}, rng);
        floatingPoint = FloatingPointWorks();
    });
    worker.join();
    EXPECT_EQ(result, "");
    EXPECT_TRUE(floatingPoint);
}

// The generator makes the routine's name part of the test name, so names in the table must be
// unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, AdaptivePacked, testing::ValuesIn(kPackedForms),
                         [](const testing::TestParamInfo<PackedForm>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Planar: the in-place plane pass and the composed conversions.

using PlaneRoutine = void (*)(uint8_t*, ptrdiff_t, int32_t, int32_t, int32_t);

// One instruction set's routines for planar work: the bare plane pass, that pass applied to a
// whole work frame, and the three conversions that end with it.
struct PlanarForm {
    const char* name;
    // Takes the data, the stride, the width in bytes, the line count and the kept parity, in that
    // order, and changes the plane in place.
    PlaneRoutine plane;
    void (*workFrame)(const EngineRecord&, uint8_t*);
    FrameRoutine yv12, yvu9, y41p;
    bool (*available)(const CpuFeatures&);
};
void PrintTo(const PlanarForm& f, std::ostream* os) { *os << f.name; }

// There is no 3DNowExt row: the selection tests below expect the planar formats to get the MMX
// conversions at level 4.
const PlanarForm kPlanarForms[] = {
    {"Plain", AdaptivePlanePlain, AdaptiveWorkFrame<AdaptivePlanePlain>, ConvertYV12AdaptivePlain, ConvertYVU9AdaptivePlain,
     ConvertY41PAdaptivePlain, Always},
    {"Mmx", AdaptivePlaneMmx, AdaptiveWorkFrame<AdaptivePlaneMmx>, ConvertYV12AdaptiveMmx, ConvertYVU9AdaptiveMmx,
     ConvertY41PAdaptiveMmx, HasMmx},
    {"Sse", AdaptivePlaneSse, AdaptiveWorkFrame<AdaptivePlaneSse>, ConvertYV12AdaptiveSse, ConvertYVU9AdaptiveSse,
     ConvertY41PAdaptiveSse, HasSse},
    {"Sse2", AdaptivePlaneSse2, AdaptiveWorkFrame<AdaptivePlaneSse2>, ConvertYV12AdaptiveSse2, ConvertYVU9AdaptiveSse2,
     ConvertY41PAdaptiveSse2, HasSse2},
    {"Avx2", AdaptivePlaneAvx2, AdaptiveWorkFrame<AdaptivePlaneAvx2>, ConvertYV12AdaptiveAvx2, ConvertYVU9AdaptiveAvx2,
     ConvertY41PAdaptiveAvx2, HasAvx2},
};

class AdaptivePlanar : public testing::TestWithParam<PlanarForm> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "skipped: " << GetParam().name << " needs instructions this processor lacks";
    }
};

// A plane in a guarded buffer, stride >= width: the other field's lines hold the rule of the
// original bytes (in place), everything else (kept lines, bytes past the width) is unchanged.
TEST_P(AdaptivePlanar, PlaneInPlaceMatchesTheRule) {
    std::mt19937 rng(41);
    for (int round = 0; round < 4 * kRandomCaseScale; ++round) {
        // The widths sit on and just beside multiples of 8, 16, 32 and 64, where a routine passes
        // from whole units to its tail.
        for (int32_t width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 63, 64, 65, 720, 1001}) {
            const int32_t lines = static_cast<int32_t>(rng() % 12);
            const int32_t stride = width + static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 11);
            const int32_t kept = static_cast<int32_t>(rng() % 2);
            // The last line ends at its width rather than at the stride, so the guard zone begins
            // right after the last byte that belongs to the plane.
            const size_t bytes = lines > 0 ? (lines - 1) * static_cast<size_t>(stride) + width : 0;
            GuardedBuffer plane(bytes, rng() % 8);
            FillRandom(plane.data(), bytes, rng);
            const std::vector<uint8_t> before(plane.data(), plane.data() + bytes);
            // Predicted from the copy, because the routine overwrites the plane it reads.
            const std::vector<uint8_t> expected = PredictFrame(before.data(), width, stride, lines, kept);
            plane.Seal();
            GetParam().plane(plane.data(), stride, width, lines, kept);
            const std::string where = "W=" + std::to_string(width) + " N=" + std::to_string(lines) +
                                      " stride=" + std::to_string(stride) + " kept=" + std::to_string(kept);
            ASSERT_EQ(plane.GuardDamage(), "") << where;
            for (size_t at = 0; at < bytes; ++at) {
                // Splits the flat index into line and column. The stride is at least the width,
                // which is at least 1, so the division is defined.
                const size_t y = at / stride, i = at % stride;
                const uint8_t want = i < static_cast<size_t>(width) ? expected[y * width + i] : before[at];
                ASSERT_EQ(plane.data()[at], want) << where << " line " << y << " byte " << i;
            }
        }
    }
    EXPECT_TRUE(FloatingPointWorks());
}

// Each composed conversion gives the progressive conversion's WorkFrame with the rule applied
// to its luma; "Y41P" keeps the work lines that hold the kept source lines (bottom-up).
TEST_P(AdaptivePlanar, ConversionsAreProgressiveThenTheRule) {
    // `bottomUp` marks a format whose first source line becomes the last work line, which can swap
    // the parity of the kept lines.
    struct Format {
        const char* name;
        FrameRoutine adaptive, progressive;
        size_t (*sourceBytes)(int32_t w, int32_t h);
        bool bottomUp;
    };
    const PlanarForm& form = GetParam();
    // The source sizes are exact and round down for odd dimensions: 13x7 in YV12 is 91 * 3 / 2 =
    // 136 bytes, and a 13-pixel Y41P line is 13 + 6 = 19. With ExactEndBuffer a read beyond them
    // is reported under AddressSanitizer.
    const Format formats[] = {
        {"YV12", form.yv12, ConvertYV12Progressive, [](int32_t w, int32_t h) { return size_t(w) * h * 3 / 2; }, false},
        {"YVU9", form.yvu9, ConvertYVU9Progressive,
         [](int32_t w, int32_t h) { return size_t(w) * h + 2 * ((size_t(w) * h) >> 4); }, false},
        {"Y41P", form.y41p, ConvertY41PProgressive, [](int32_t w, int32_t h) { return size_t(h) * (w + (w >> 1)); }, true},
    };
    std::mt19937 rng(9);
    for (const Format& f : formats)
        for (int32_t width : {1, 2, 8, 13, 16, 24, 33, 37, 720})
            for (int32_t height : {1, 2, 3, 4, 7, 10})
                for (int32_t kept = 0; kept <= 1; ++kept) {
                    const std::string where = std::string(f.name) + " W=" + std::to_string(width) +
                                              " H=" + std::to_string(height) + " kept=" + std::to_string(kept);
                    EngineRecord record{};
                    SetConversionGeometry(record, width, height, width, height);
                    SetKeptField(record, kept);
                    // The work frame takes 12 bits per pixel for all three formats, whatever the
                    // source layout.
                    const size_t workBytes = size_t(width) * height * 12 / 8;
                    ExactEndBuffer source(f.sourceBytes(width, height), rng() % 8);
                    FillRandom(source.storage().data(), source.storage().size(), rng);
                    GuardedBuffer work(workBytes, rng() % 8);
                    std::vector<uint8_t> expected(workBytes);
                    // Running the progressive conversion on the same source supplies the starting
                    // point, so this test covers the adaptive step and not the conversion itself.
                    f.progressive(record, expected.data(), source.data());
                    // Source line s sits on work line s, or on H - 1 - s bottom-up.
                    const int32_t keptWork = f.bottomUp ? (kept ^ (height - 1)) & 1 : kept;
                    const std::vector<uint8_t> luma(expected.begin(), expected.begin() + size_t(width) * height);
                    const std::vector<uint8_t> adapted = PredictFrame(luma.data(), width, width, height, keptWork);
                    // Only luma is replaced. The chroma bytes keep their progressive values, so
                    // the comparison also shows that the adaptive pass leaves them alone.
                    std::copy(adapted.begin(), adapted.end(), expected.begin());
                    work.Seal();
                    f.adaptive(record, work.data(), source.data());
                    ASSERT_EQ(work.GuardDamage(), "") << where;
                    for (size_t i = 0; i < workBytes; ++i)
                        ASSERT_EQ(work.data()[i], expected[i]) << where << " WorkFrame byte " << i;
                }
    EXPECT_TRUE(FloatingPointWorks());
}

TEST_P(AdaptivePlanar, WorkFramePassUsesTheConversionGeometry) {
    EngineRecord record{};
    SetConversionGeometry(record, 10, 6, 10, 6);
    SetKeptField(record, 1);
    std::vector<uint8_t> work(10 * 6 * 12 / 8);
    std::mt19937 rng(2);
    FillRandom(work.data(), work.size(), rng);
    std::vector<uint8_t> expected = work;
    const std::vector<uint8_t> adapted = PredictFrame(work.data(), 10, 10, 6, 1);
    std::copy(adapted.begin(), adapted.end(), expected.begin());
    GetParam().workFrame(record, work.data());
    EXPECT_EQ(work, expected);
    EXPECT_TRUE(FloatingPointWorks());
}

// The odd width of 33 leaves one byte after a 32-byte unit. As in the packed test, the outcome is
// recorded in the worker and checked after join().
TEST_P(AdaptivePlanar, RunsOnAFreshThread) {
    bool same = false, floatingPoint = false;
    std::thread worker([&] {
        std::vector<uint8_t> plane(33 * 9);
        std::mt19937 rng(6);
        FillRandom(plane.data(), plane.size(), rng);
        const std::vector<uint8_t> expected = PredictFrame(plane.data(), 33, 33, 9, 0);
        GetParam().plane(plane.data(), 33, 33, 9, 0);
        same = plane == expected;
        floatingPoint = FloatingPointWorks();
    });
    worker.join();
    EXPECT_TRUE(same);
    EXPECT_TRUE(floatingPoint);
}

INSTANTIATE_TEST_SUITE_P(, AdaptivePlanar, testing::ValuesIn(kPlanarForms),
                         [](const testing::TestParamInfo<PlanarForm>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

TEST(AdaptiveSelection, RoutineForLevelAndFormat) {
    struct Row {
        int32_t level;
        const char* format;
        FrameRoutine routine;
    };
    // Levels outside 0 to 4, such as -1, 5 and 7, fall back to the plain form, and level 3 shares
    // the MMX form with level 1. Format names must match exactly: lower case, a shortened name and
    // an empty one all give null.
    const Row rows[] = {
        {0, "YUY2", AdaptiveFramePlain},   {1, "YUY2", AdaptiveFrameMmx},   {2, "UYVY", AdaptiveFrameSse},
        {3, "UYVY", AdaptiveFrameMmx},     {4, "YUY2", AdaptiveFrame3DNowExt}, {5, "YUY2", AdaptiveFramePlain},
        {-1, "UYVY", AdaptiveFramePlain},  {0, "YV12", ConvertYV12AdaptivePlain}, {1, "YV12", ConvertYV12AdaptiveMmx},
        {2, "YV12", ConvertYV12AdaptiveSse}, {4, "YV12", ConvertYV12AdaptiveMmx}, {2, "YVU9", ConvertYVU9AdaptiveSse},
        {3, "YVU9", ConvertYVU9AdaptiveMmx}, {7, "YVU9", ConvertYVU9AdaptivePlain}, {2, "Y41P", ConvertY41PAdaptiveSse},
        {1, "Y41P", ConvertY41PAdaptiveMmx}, {0, "Y41P", ConvertY41PAdaptivePlain}, {2, "yuy2", nullptr},
        {2, "YUY", nullptr},               {2, "", nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AdaptiveRoutineForLevel(row.level, row.format), row.routine)
            << "level " << row.level << " format \"" << row.format << "\"";
}

// The width picks the body at level 2 only; a width the selectors do not know keeps the SSE form.
TEST(AdaptiveSelection, VectorBytesPickTheWideBodiesAtLevelTwo) {
    struct Row {
        int32_t level;
        const char* format;
        int32_t vectorBytes;
        FrameRoutine routine;
    };
    // Widths 0, 8 and 24 are the unknown ones here. A known width does not rescue an unknown
    // format, which still gives null.
    const Row rows[] = {
        {2, "YUY2", 16, AdaptiveFrameSse2},       {2, "UYVY", 32, AdaptiveFrameAvx2},
        {2, "YUY2", 8, AdaptiveFrameSse},         {2, "YUY2", 24, AdaptiveFrameSse},
        {2, "YV12", 16, ConvertYV12AdaptiveSse2}, {2, "YV12", 32, ConvertYV12AdaptiveAvx2},
        {2, "YVU9", 16, ConvertYVU9AdaptiveSse2}, {2, "YVU9", 32, ConvertYVU9AdaptiveAvx2},
        {2, "Y41P", 16, ConvertY41PAdaptiveSse2}, {2, "Y41P", 32, ConvertY41PAdaptiveAvx2},
        {2, "Y41P", 0, ConvertY41PAdaptiveSse},   {1, "YUY2", 32, AdaptiveFrameMmx},
        {4, "YUY2", 16, AdaptiveFrame3DNowExt},   {4, "YV12", 32, ConvertYV12AdaptiveMmx},
        {3, "YVU9", 32, ConvertYVU9AdaptiveMmx},  {0, "UYVY", 32, AdaptiveFramePlain},
        {0, "Y41P", 16, ConvertY41PAdaptivePlain}, {2, "yv12", 32, nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(AdaptiveRoutineForLevel(row.level, row.format, row.vectorBytes), row.routine)
            << "level " << row.level << " format \"" << row.format << "\" " << row.vectorBytes << " bytes";
}

// Configuring the engine must leave the field at 0. SetKeptField then has to reduce its argument
// to 0 or 1: a stored 5 would never equal a line's parity y & 1.
TEST(AdaptiveSelection, KeptFieldIsSetOnlyBySetKeptField) {
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    ConfigureEngineForLevel(record, 2, 16, 8, &slot, "YUY2", 1);
    EXPECT_EQ(record.Engine.KeptField, 0);
    SetKeptField(record, 5);
    EXPECT_EQ(record.Engine.KeptField, 1);
    SetKeptField(record, 0);
    EXPECT_EQ(record.Engine.KeptField, 0);
}

// ---------------------------------------------------------------------------------------
// Quality: a detailed still background (fine vertical and horizontal structure) with a bright
// block moving across it, rendered at twice the frame rate and interlaced as a camera would
// (top field from time 2n, bottom field from 2n + 1); the truth is the picture at time 2n.

double LumaPsnr(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, size_t stride, int32_t w, int32_t h) {
    double sum = 0;
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            // Luma is every second byte, so chroma does not enter the score. The conversion to
            // double comes before the subtraction, which keeps negative differences.
            const double d = double(x[j * stride + 2 * i]) - double(y[j * stride + 2 * i]);
            sum += d * d;
        }
    const double mse = sum / (double(w) * h);
    // Identical pictures would divide by zero, so they score a fixed 99 dB, which also keeps the
    // average finite. A mean squared error of 65.025 gives 10 * log10(1000) = 30 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(AdaptiveQuality, BeatsTheBlendOnAMovingBlockOverStillDetail) {
    constexpr int32_t W = 160, H = 120;
    auto picture = [&](int32_t t) {
        std::vector<uint8_t> frame(2 * W * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // The background does not depend on t, so it is still. It peaks at 60 + 100 + 30 =
                // 190, below the block's 200 to 230, and both fit in a byte.
                int luma = 60 + ((x / 3 + y / 2) % 5) * 25 + ((y % 4) < 2 ? 30 : 0);
                // The block moves 4 pixels per field. At the last time used, t = 11, it spans
                // columns 54 to 83 and is still wholly inside the picture.
                const int32_t left = 4 * t + 10;
                if (x >= left && x < left + 30 && y >= 40 && y < 80)
                    luma = 200 + (x - left) % 7 * 5;
                frame[2 * (y * W + x)] = static_cast<uint8_t>(luma);
                frame[2 * (y * W + x) + 1] = 128;
            }
        return frame;
    };
    EngineRecord record{};
    record.Engine.ImageWidth = W;
    record.Engine.ImageHeight = H;
    record.Engine.OutputPitch = 2 * W;
    double adaptive = 0, blend = 0;
    constexpr int kFrames = 6;
    for (int n = 0; n < kFrames; ++n) {
        const std::vector<uint8_t> truth = picture(2 * n), next = picture(2 * n + 1);
        // Even lines stay from time 2n and odd lines are overwritten from 2n + 1. The record keeps
        // field 0, so the kept lines already equal the truth and the score measures how well the
        // odd ones are rebuilt.
        std::vector<uint8_t> woven = truth;
        for (int32_t y = 1; y < H; y += 2)
            std::copy(next.begin() + 2 * W * y, next.begin() + 2 * W * (y + 1), woven.begin() + 2 * W * y);
        std::vector<uint8_t> out(woven.size());
        AdaptiveFramePlain(record, out.data(), woven.data());
        // Scored before the blend reuses `out`. Each frame adds a sixth of its value, so the
        // totals are mean decibels.
        adaptive += LumaPsnr(out, truth, 2 * W, W, H) / kFrames;
        BlendFramePlain(record, out.data(), woven.data());
        blend += LumaPsnr(out, truth, 2 * W, W, H) / kFrames;
    }
    // Asks for a lead of more than 5 dB on the mean, so a marginal win is not enough.
    EXPECT_GT(adaptive, blend + 5.0) << "adaptive " << adaptive << " dB, blend " << blend << " dB";
}

}  // namespace

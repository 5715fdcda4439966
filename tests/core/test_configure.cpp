// Engine configuration and conversion selection: the routine tables for every level (and
// out-of-range ones), the format names compared exactly, what a configuration replaces and
// what it leaves, and two filters' records kept apart.
#include <gtest/gtest.h>

#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "dil_kni.h"

namespace {

// Does nothing when called; only its address matters. Tests preset a slot with it so that a slot
// that was written, even with null, can be told from one left alone.
void SentinelRoutine(const EngineRecord&, uint8_t*, const uint8_t*) {}

// The initialisers below are positional and all three members share one type, so a swapped pair
// would still compile. Keep the order Y41P, YV12, YVU9.
struct ConversionSet {
    FrameRoutine y41p, yv12, yvu9;
};
const ConversionSet kPlainSet = {ConvertY41PPlain, ConvertYV12Plain, ConvertYVU9Plain};
const ConversionSet kSseSet = {ConvertY41PSse, ConvertYV12Sse, ConvertYVU9Sse};

// The checks are non-fatal, so one wrong pointer does not hide the other two. Failures are
// reported from inside this helper, which is why looping callers add a trace naming the row.
void ExpectSet(const ConversionState& c, const ConversionSet& set) {
    EXPECT_EQ(c.Y41PRoutine, set.y41p);
    EXPECT_EQ(c.YV12Routine, set.yv12);
    EXPECT_EQ(c.YVU9Routine, set.yvu9);
}

TEST(SelectConversionRoutines, SseSetOnlyAtLevelTwo) {
    struct Row { int32_t level; const ConversionSet* set; };
    // Levels 3 and 4 expect the plain set although they are above 2, so the choice is an exact
    // match on 2 and not a threshold. The rows for -1 and 5 cover values outside 0 to 4.
    const Row rows[] = {{0, &kPlainSet}, {1, &kPlainSet}, {2, &kSseSet}, {3, &kPlainSet},
                        {4, &kPlainSet}, {-1, &kPlainSet}, {5, &kPlainSet}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "level " << row.level);
        // A fresh zeroed record for each row keeps routines selected by the previous row from
        // satisfying this one.
        EngineRecord record{};
        SelectConversionRoutines(record, row.level, 1);
        ExpectSet(record.Conversion, *row.set);
    }
}

// Forced register widths: level 2 gets the body of the width, every other level its own set.
TEST(SelectConversionRoutines, WidthPicksTheLevelTwoBody) {
    const ConversionSet sse2Set = {ConvertY41PSse2, ConvertYV12Sse2, ConvertYVU9Sse2};
    const ConversionSet avx2Set = {ConvertY41PAvx2, ConvertYV12Avx2, ConvertYVU9Avx2};
    struct Row { int32_t vectorBytes; const ConversionSet* levelTwo; };
    // Only 16 and 32 pick a wider body. The widths 8, 64 and 0 all end on the Sse set, so an
    // unlisted width falls back instead of leaving null pointers.
    const Row rows[] = {{8, &kSseSet}, {16, &sse2Set}, {32, &avx2Set}, {64, &kSseSet}, {0, &kSseSet}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.vectorBytes << " bytes");
        for (int32_t level : {0, 1, 2, 3, 4, 5}) {
            EngineRecord record{};
            SelectConversionRoutines(record, level, 1, row.vectorBytes);
            ExpectSet(record.Conversion, level == 2 ? *row.levelTwo : kPlainSet);
        }
        // Needs its own empty record: null below proves that nothing was written, which a record
        // filled by the loop above could not show.
        EngineRecord record{};
        SelectConversionRoutines(record, 2, 0, row.vectorBytes);
        EXPECT_EQ(record.Conversion.YV12Routine, nullptr) << "another mode selects nothing at any width";
    }
}

// The engine hands its width to the blend and the conversions alike.
TEST(ConfigureEngine, WidthReachesTheBlendAndTheConversions) {
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    // The first 32 is the frame height, the last is the register width in bytes.
    ConfigureEngineForLevel(record, 2, 64, 32, &slot, "YUY2", 1, 32);
    EXPECT_EQ(slot, BlendFrameAvx2);
    ConfigureEngineForLevel(record, 2, 64, 32, &slot, "YV12", 1, 16);
    EXPECT_EQ(slot, ConvertYV12Sse2);
    // The blend routine follows the width even when the format puts a conversion in the slot, so
    // both must be checked after this one call.
    EXPECT_EQ(record.Engine.BlendRoutine, BlendFrameSse2);
    // Level 4 has a single blend body, so a width of 32 must not turn it into the Avx2 one.
    ConfigureEngineForLevel(record, 4, 64, 32, &slot, "UYVY", 1, 32);
    EXPECT_EQ(slot, BlendFrame3DNowExt);
    // With the width left out, level 2 gives the Sse body, the same result as passing 8.
    ConfigureEngineForLevel(record, 2, 64, 32, &slot, "Y41P", 1);
    EXPECT_EQ(slot, ConvertY41PSse);
}

TEST(SelectConversionRoutines, OtherModesChangeNothing) {
    EngineRecord record{};
    SelectConversionRoutines(record, 2, 0);
    EXPECT_EQ(record.Conversion.YV12Routine, nullptr);  // empty before the first selection
    // Installs the plain set first, then tries modes 0 and 2 at level 2. Had either mode selected
    // anything, the Sse set would have replaced the plain one.
    SelectConversionRoutines(record, 0, 1);
    SelectConversionRoutines(record, 2, 0);
    SelectConversionRoutines(record, 2, 2);
    ExpectSet(record.Conversion, kPlainSet);
    // Goes to the Sse set and back, so the plain set below must come from the level 1 call
    // rewriting all three pointers.
    SelectConversionRoutines(record, 2, 1);
    SelectConversionRoutines(record, 1, 1);
    ExpectSet(record.Conversion, kPlainSet);
}

struct SlotCase {
    const char* format;
    int32_t level;
    FrameRoutine expected;  // nullptr: the slot keeps what it held
};

TEST(ConfigureEngine, FrameRoutineForEachFormatAndLevel) {
    const SlotCase cases[] = {
        {"YUY2", 0, BlendFramePlain},  {"YUY2", 1, BlendFrameMmx},      {"YUY2", 2, BlendFrameSse},
        {"YUY2", 3, BlendFrameMmx},    {"YUY2", 4, BlendFrame3DNowExt}, {"YUY2", 5, BlendFramePlain},
        {"YUY2", -1, BlendFramePlain}, {"UYVY", 1, BlendFrameMmx},      {"UYVY", 4, BlendFrame3DNowExt},
        {"YV12", 0, ConvertYV12Plain}, {"YV12", 2, ConvertYV12Sse},     {"YV12", 4, ConvertYV12Plain},
        {"YVU9", 1, ConvertYVU9Plain}, {"YVU9", 2, ConvertYVU9Sse},     {"YVU9", 3, ConvertYVU9Plain},
        {"Y41P", 3, ConvertY41PPlain}, {"Y41P", 2, ConvertY41PSse},     {"Y41P", -1, ConvertY41PPlain},
        // Exact comparison: letter case, prefixes and longer names match nothing, and the slot
        // is emptied rather than left with the routine of an earlier configuration.
        {"yuy2", 2, nullptr},          {"YV1", 2, nullptr},             {"YV12 ", 2, nullptr},
        {"Y41", 0, nullptr},           {"", 0, nullptr},                {"YUY2X", 1, nullptr},
        {"Yvu9", 2, nullptr},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.format << "\" at level " << c.level);
        EngineRecord record{};
        // Starts non-null, so a row expecting nullptr passes only if the call itself cleared the
        // slot.
        FrameRoutine slot = SentinelRoutine;
        ConfigureEngineForLevel(record, c.level, 64, 32, &slot, c.format, 1);
        EXPECT_EQ(slot, c.expected);
        // Holds for every row, unmatched names included: "yuy2" at level 2 empties the slot, yet
        // the record still receives the level 2 blend.
        EXPECT_EQ(record.Engine.BlendRoutine, BlendRoutineForLevel(c.level));
    }
}

TEST(ConfigureEngine, DeinterlacingOffInstallsCopyAndStillSetsUpTheConversion) {
    EngineRecord record{};
    FrameRoutine slot = SentinelRoutine;
    ConfigureEngineForLevel(record, 2, 352, 288, &slot, "YV12", 0);
    EXPECT_EQ(slot, CopyFrame);
    const ConversionState& c = record.Conversion;
    EXPECT_EQ(c.WorkWidth, 352);
    EXPECT_EQ(c.SourceWidth, 352);
    EXPECT_EQ(c.CopyWidth, 352);
    EXPECT_EQ(c.CopyLines, 288);
    EXPECT_EQ(c.WorkLumaSize, 352 * 288);
    EXPECT_EQ(c.WorkChromaSize, 352 * 288 / 4);
    // The Sse set is expected although the last argument was 0, while SelectConversionRoutines
    // given mode 0 selects nothing. Configuration must therefore select the conversions regardless
    // of its own deinterlacing argument.
    ExpectSet(c, kSseSet);

    slot = SentinelRoutine;
    // With deinterlacing off the format name has no say: an unknown name gets CopyFrame here,
    // where it would empty the slot with deinterlacing on.
    ConfigureEngineForLevel(record, 0, 352, 288, &slot, "not a format", 0);
    EXPECT_EQ(slot, CopyFrame);
}

TEST(ConfigureEngine, ReplacesGeometryAndPitch) {
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    ConfigureEngineForLevel(record, 1, 320, 240, &slot, "YUY2", 1);
    SetOutputPitch(record, 2048);
    ConfigureEngineForLevel(record, 1, 720, 480, &slot, "YUY2", 1);
    EXPECT_EQ(record.Engine.ImageWidth, 720);
    EXPECT_EQ(record.Engine.ImageHeight, 480);
    // The pitch returns to two bytes per pixel, 720 * 2 = 1440, and the 2048 set earlier is lost.
    // A caller with its own pitch has to call SetOutputPitch after each configuration.
    EXPECT_EQ(record.Engine.OutputPitch, 1440);
    EXPECT_EQ(record.Conversion.CopyWidth, 720);
    EXPECT_EQ(record.Conversion.CopyLines, 480);
}

TEST(ConfigureEngine, ConsecutiveConfigurationsFollowTheLevel) {
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    ConfigureEngineForLevel(record, 2, 64, 32, &slot, "UYVY", 1);
    EXPECT_EQ(slot, BlendFrameSse);
    ConfigureEngineForLevel(record, 1, 64, 32, &slot, "UYVY", 1);
    EXPECT_EQ(slot, BlendFrameMmx);
    ConfigureEngineForLevel(record, 2, 64, 32, &slot, "YVU9", 1);
    EXPECT_EQ(slot, ConvertYVU9Sse);
    ConfigureEngineForLevel(record, 1, 64, 32, &slot, "YVU9", 1);
    EXPECT_EQ(slot, ConvertYVU9Plain);
    ExpectSet(record.Conversion, kPlainSet);
}

// Each filter owns its record: configuring one leaves the other's geometry and routines.
TEST(ConfigureEngine, TwoRecordsStayApart) {
    EngineRecord first{};
    EngineRecord second{};
    FrameRoutine firstSlot = nullptr;
    FrameRoutine secondSlot = nullptr;
    ConfigureEngineForLevel(first, 2, 720, 480, &firstSlot, "YV12", 1);
    SetupPackerForLevel(first, 2, 720, 480, 1440);
    // The second record differs in level, size, format and pitch, and is set up before the first
    // is checked, so any state shared between them would show up as 176 or a plain routine in the
    // first.
    ConfigureEngineForLevel(second, 0, 176, 144, &secondSlot, "Y41P", 1);
    SetupPackerForLevel(second, 0, 176, 144, 400);
    EXPECT_EQ(first.Conversion.CopyWidth, 720);
    EXPECT_EQ(first.Engine.OutputPitch, 1440);
    EXPECT_EQ(first.Packer.PackPitch, 1440);
    EXPECT_EQ(first.Packer.PackRoutine, PackWorkFrameMmx);
    ExpectSet(first.Conversion, kSseSet);
    EXPECT_EQ(firstSlot, ConvertYV12Sse);
    EXPECT_EQ(secondSlot, ConvertY41PPlain);
    EXPECT_EQ(second.Packer.PackRoutine, PackWorkFramePlain);
}

// The form that asks the processor agrees with the level it reports.
TEST(ConfigureEngine, AsksTheProcessorForItsLevel) {
    EngineRecord asked{};
    EngineRecord forced{};
    FrameRoutine askedSlot = nullptr;
    FrameRoutine forcedSlot = nullptr;
    ConfigureEngine(asked, 64, 32, &askedSlot, "YV12", 1);
    // The width is passed explicitly because the default gives the Sse body at level 2, which
    // could differ from what ConfigureEngine picks on a processor with wider registers.
    ConfigureEngineForLevel(forced, QueryCpuLevel(), 64, 32, &forcedSlot, "YV12", 1, QueryVectorBytes());
    EXPECT_EQ(askedSlot, forcedSlot);
    // Compared separately because the "YV12" slot holds a conversion and says nothing about the
    // blend. Comparing the two records, not naming a routine, lets the test run on any processor.
    EXPECT_EQ(asked.Engine.BlendRoutine, forced.Engine.BlendRoutine);
}

}  // namespace

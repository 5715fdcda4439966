// The WorkFrame to "YUY2" packer: both routines against the byte table on random frames,
// widths, heights, pitches and alignments (odd sizes included), with the output's pitch
// bytes and guard zones untouched; the worked example; and the routine each level installs.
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
#include "core/guarded_buffer.h"
#include "cpu/cpu.h"

namespace {

// Checks routines that turn a planar frame of 12 bits per pixel into interleaved two-byte pixels
// against a slow per-pixel model. kPackers feeds the parameterized suite, and SetUp skips a
// routine whose registers the processor lacks. CheckPack puts the geometry into an EngineRecord,
// calls the routine under test directly and compares the result with ExpectedOutput. Setup has to
// come before the call, because the routine gets its size and pitch through the record alone.
struct Packer {
    const char* name;
    PackFrameRoutine routine;
    int32_t vectorBytes;  // registers the routine needs: 0 none, 8 MMX, 16 SSE2, 32 AVX2
};

void PrintTo(const Packer& packer, std::ostream* os) { *os << packer.name; }

const Packer kPackers[] = {{"PackWorkFramePlain", PackWorkFramePlain, 0},
                           {"PackWorkFrameMmx", PackWorkFrameMmx, 8},
                           {"PackWorkFrameSse2", PackWorkFrameSse2, 16},
                           {"PackWorkFrameAvx2", PackWorkFrameAvx2, 32}};

bool CanRun(const Packer& packer) {
    CpuFeatures f{};
    DetectCpuFeatures(f);
    // A row with 0 reaches the default and runs on any processor. A number without a case would do
    // the same, so a new register size needs its own case here.
    switch (packer.vectorBytes) {
    case 8: return f.HasMmx;
    case 16: return f.HasSse2;
    case 32: return f.HasSse2 && f.HasAvx2;
    default: return true;
    }
}

// Multiplies before dividing, so rounding happens once: 5 by 3 gives 180 / 8 = 22 bytes, enough
// for 15 of luma and two chroma planes of 3.
size_t WorkFrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 12 / 8; }
size_t OutputBytes(int w, int h, int pitch) {
    // The last line counts its pixels only, so a write into its pitch bytes lands in the guard
    // zone: 720 by 480 at pitch 1536 is 479 * 1536 + 1440 = 737184 bytes. The test of h keeps h -
    // 1 from wrapping to a huge size_t.
    return h <= 0 ? 0 : static_cast<size_t>(h - 1) * pitch + 2 * static_cast<size_t>(w);
}

// Output line y, pixel pair j: Y(y, 2j) U(y >> 1, j) Y(y, 2j + 1) V(y >> 1, j). An unpaired last
// line takes the chroma line above it, an unpaired last pixel the U of the pair to its left,
// and where neither exists the chroma is 128.
std::vector<uint8_t> ExpectedOutput(const uint8_t* work, int w, int h, int pitch, const uint8_t* before) {
    // Starting from the earlier contents makes the bytes between the lines part of the comparison:
    // they are expected unchanged.
    std::vector<uint8_t> out(before, before + OutputBytes(w, h, pitch));
    const size_t luma = static_cast<size_t>(w) * h;
    const uint8_t* u = work + luma;
    // V starts a quarter of the luma size after U, which can exceed the samples in use: at 5 by 3
    // the distance is 15 >> 2 = 3, while 2 * 1 = 2 samples are read.
    const uint8_t* v = u + (luma >> 2);
    for (int y = 0; y < h; ++y) {
        int k = y >> 1;
        if (k >= h / 2)
            k = h / 2 - 1;
        for (int x = 0; x < w; ++x) {
            uint8_t* o = &out[static_cast<size_t>(y) * pitch + 2 * x];
            o[0] = work[static_cast<size_t>(y) * w + x];
            int j = x >> 1;
            if (j >= w / 2)
                j = w / 2 - 1;
            const bool hasChroma = k >= 0 && j >= 0;
            const uint8_t* chroma = (x % 2 == 0) ? u : v;
            o[1] = hasChroma ? chroma[static_cast<size_t>(k) * (w / 2) + j] : 128;
        }
    }
    return out;
}

class PackerVariant : public ::testing::TestWithParam<Packer> {
protected:
    void SetUp() override {
        if (!CanRun(GetParam()))
            GTEST_SKIP() << "skipped: this processor lacks the " << GetParam().vectorBytes << "-byte registers of "
                         << GetParam().name;
    }
};

void CheckPack(const Packer& packer, int w, int h, int pitch, size_t outputOffset, size_t workOffset,
               std::mt19937& rng) {
    SCOPED_TRACE(::testing::Message() << packer.name << " W=" << w << " H=" << h << " P=" << pitch << " out+"
                                      << outputOffset << " work+" << workOffset);
    EngineRecord record{};
    // The level is the same for all packers, since only the geometry in the record matters here;
    // the routine it installs is not the one called below.
    SetupPackerForLevel(record, CpuLevelMmx, w, h, pitch);
    GuardedBuffer work(WorkFrameBytes(w, h), workOffset);
    GuardedBuffer output(OutputBytes(w, h, pitch), outputOffset);
    FillRandom(work.data(), work.size(), rng);
    FillRandom(output.data(), output.size(), rng);
    // Both copies are taken before the call, so a packer that wrote into its input could not shift
    // the expected result along with it.
    const std::vector<uint8_t> workBefore(work.data(), work.data() + work.size());
    const std::vector<uint8_t> outputBefore(output.data(), output.data() + output.size());

    work.Seal();
    output.Seal();
    packer.routine(record, output.data(), work.data());
    EXPECT_EQ(work.GuardDamage(), "");
    EXPECT_EQ(output.GuardDamage(), "");
    EXPECT_TRUE(std::equal(workBefore.begin(), workBefore.end(), work.data())) << "WorkFrame changed";

    const std::vector<uint8_t> expected = ExpectedOutput(workBefore.data(), w, h, pitch, outputBefore.data());
    for (size_t i = 0; i < expected.size(); ++i)
        if (expected[i] != output.data()[i]) {
            ADD_FAILURE() << "line " << i / pitch << " byte " << i % pitch << ": expected " << int(expected[i])
                          << ", got " << int(output.data()[i]);
            return;
        }
}

TEST_P(PackerVariant, MatchesTheByteTableOnRandomFrames) {
    std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(GetParam().name)));
    std::uniform_int_distribution<int> narrow(1, 70);
    std::uniform_int_distribution<int> lines(0, 9);
    std::uniform_int_distribution<int> extra(0, 40);
    std::uniform_int_distribution<int> offset(0, 7);
    const int wide[] = {255, 720, 721, 1920};
    for (int i = 0; i < 40 * kRandomCaseScale; ++i) {
        // One case in ten is wide: i = 9, 19, 29 and 39 take 255, 720, 721 and 1920.
        const int w = (i % 10 == 9) ? wide[(i / 10) % 4] : narrow(rng);
        const int h = (i % 7 == 6) ? 10 + lines(rng) * 3 : lines(rng);
        const int pitch = 2 * w + ((i % 3 == 0) ? 0 : extra(rng));
        CheckPack(GetParam(), w, h, pitch, offset(rng), offset(rng), rng);
        if (HasFailure())
            return;
    }
}

TEST_P(PackerVariant, EveryNarrowGeometry) {
    std::mt19937 rng(3);
    for (int w = 1; w <= 40; ++w)
        for (int h = 0; h <= 5; ++h) {
            // The extra 0 to 2 pitch bytes also make odd pitches, so successive lines start at
            // different alignments: w = 10 gives pitch 21.
            CheckPack(GetParam(), w, h, 2 * w + (w % 3), static_cast<size_t>(w % 8), static_cast<size_t>(h % 8), rng);
            if (HasFailure())
                return;
        }
}

TEST_P(PackerVariant, FullFramesAtTheLinePitchAndWider) {
    std::mt19937 rng(720);
    CheckPack(GetParam(), 720, 480, 1440, 0, 0, rng);
    CheckPack(GetParam(), 720, 480, 1536, 1, 6, rng);  // bytes 1440 to 1535 keep their contents
}

TEST_P(PackerVariant, WorkedExample) {
    std::vector<uint8_t> work(WorkFrameBytes(8, 2));
    for (int x = 0; x < 8; ++x) {
        work[x] = static_cast<uint8_t>(10 + x);
        work[8 + x] = static_cast<uint8_t>(20 + x);
    }
    for (int j = 0; j < 4; ++j) {
        work[16 + j] = static_cast<uint8_t>(100 + j);
        work[20 + j] = static_cast<uint8_t>(200 + j);
    }
    EngineRecord record{};
    SetupPackerForLevel(record, CpuLevelSse, 8, 2, 16);
    std::vector<uint8_t> output(32);
    GetParam().routine(record, output.data(), work.data());
    // Written out by hand, so a mistake in ExpectedOutput cannot hide here. Both lines carry the
    // same chroma, as one chroma line serves two luma lines.
    const std::vector<uint8_t> line0 = {10, 100, 11, 200, 12, 101, 13, 201, 14, 102, 15, 202, 16, 103, 17, 203};
    const std::vector<uint8_t> line1 = {20, 100, 21, 200, 22, 101, 23, 201, 24, 102, 25, 202, 26, 103, 27, 203};
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 16), line0);
    EXPECT_EQ(std::vector<uint8_t>(output.begin() + 16, output.end()), line1);
}

TEST_P(PackerVariant, NeutralChromaGivesNeutralOddBytes) {
    std::mt19937 rng(128);
    const int w = 36, h = 6;
    // The whole frame starts at 128 and only the luma is then randomized, so an odd output byte
    // other than 128 was not taken from the chroma planes.
    std::vector<uint8_t> work(WorkFrameBytes(w, h), 128);
    FillRandom(work.data(), static_cast<size_t>(w) * h, rng);
    EngineRecord record{};
    SetupPackerForLevel(record, CpuLevelMmx, w, h, 2 * w);
    std::vector<uint8_t> output(2 * w * h);
    GetParam().routine(record, output.data(), work.data());
    for (size_t i = 1; i < output.size(); i += 2)
        ASSERT_EQ(output[i], 128) << "byte " << i;
}

// The pitch is the one fixed by SetupPacker; the packer leaves the MMX state clear.
TEST_P(PackerVariant, FloatingPointWorksAfterwardsOnAFreshThread) {
    // MMX and x87 share registers, and their state belongs to the thread. A new thread starts
    // clean, so nothing left by other tests counts, and the check has to run on the thread that
    // ran the packer.
    std::thread worker([] {
        EngineRecord record{};
        SetupPackerForLevel(record, CpuLevelMmx, 24, 4, 64);
        std::vector<uint8_t> work(WorkFrameBytes(24, 4), 7);
        std::vector<uint8_t> output(OutputBytes(24, 4, 64));
        GetParam().routine(record, output.data(), work.data());
        EXPECT_TRUE(FloatingPointWorks());
    });
    worker.join();
}

INSTANTIATE_TEST_SUITE_P(Packers, PackerVariant, ::testing::ValuesIn(kPackers),
                         [](const ::testing::TestParamInfo<Packer>& info) { return std::string(info.param.name); });

TEST(SetupPacker, RoutineAndGeometryForEachLevel) {
    struct Row { int32_t level; PackFrameRoutine routine; };
    const Row rows[] = {{0, PackWorkFramePlain}, {1, PackWorkFrameMmx}, {2, PackWorkFrameMmx}, {3, PackWorkFrameMmx},
                        {4, PackWorkFrameMmx}, {-1, PackWorkFramePlain}, {5, PackWorkFramePlain}};
    EngineRecord record{};
    // One record serves all rows, so setup must replace what the row before stored: level -1
    // follows level 4 and has to bring back the plain routine.
    for (const Row& row : rows) {
        SetupPackerForLevel(record, row.level, 720, 480, 1536);
        EXPECT_EQ(record.Packer.PackRoutine, row.routine) << "level " << row.level;
        EXPECT_EQ(record.Packer.PackWidth, 720);
        EXPECT_EQ(record.Packer.PackHeight, 480);
        EXPECT_EQ(record.Packer.PackPitch, 1536);
    }
    // Wider registers change only level 2's body.
    const Row wideRows[] = {{0, PackWorkFramePlain}, {1, PackWorkFrameMmx}, {3, PackWorkFrameMmx},
                            {4, PackWorkFrameMmx}, {5, PackWorkFramePlain}};
    // 64 matches no routine and falls back to the MMX one, not to the widest available.
    for (int32_t vectorBytes : {8, 16, 32, 64}) {
        SetupPackerForLevel(record, 2, 720, 480, 1536, vectorBytes);
        const PackFrameRoutine level2 =
            vectorBytes == 16 ? PackWorkFrameSse2 : vectorBytes == 32 ? PackWorkFrameAvx2 : PackWorkFrameMmx;
        EXPECT_EQ(record.Packer.PackRoutine, level2) << vectorBytes << " bytes";
        for (const Row& row : wideRows) {
            SetupPackerForLevel(record, row.level, 720, 480, 1536, vectorBytes);
            EXPECT_EQ(record.Packer.PackRoutine, row.routine) << "level " << row.level << ", " << vectorBytes;
        }
    }
    SetupPackerForLevel(record, 2, 720, 480, 1536);

    // The pitch is fixed here: a later change of the engine's pitch does not reach the packer.
    SetOutputPitch(record, 4096);
    EXPECT_EQ(record.Packer.PackPitch, 1536);

    SetupPacker(record, 32, 16, 64);
    EngineRecord forced{};
    // The choice depends on the processor, so it is compared with a setup given the queried level
    // and register width instead of a fixed routine.
    SetupPackerForLevel(forced, QueryCpuLevel(), 32, 16, 64, QueryVectorBytes());
    EXPECT_EQ(record.Packer.PackRoutine, forced.Packer.PackRoutine);
    EXPECT_EQ(record.Packer.PackPitch, 64);
}

}  // namespace

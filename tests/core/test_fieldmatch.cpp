// Field matching: the comb and order measures of every form against their byte formulas on
// random geometry (both kept parities, bottom-up planes, frames ending exactly where the plane
// ends, unaligned starts), the choice of the other field on hand-made pictures (a clean weave,
// a combed weave, a match with the frame before and the frame after, a cut), the field-order
// detector, the exact weaves and the selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "dil_fieldmatch.h"
#include "dil_fieldmatch_decision.h"

namespace {

struct Form {
    const char* name;
    CombRoutine comb;
    OrderEvidenceRoutine evidence;
    bool (*available)(const CpuFeatures&);
};
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

const Form kForms[] = {
    {"Plain", CombFieldsPlain, OrderEvidencePlain, Always},
    {"Sse2", CombFieldsSse2, OrderEvidenceSse2, HasSse2},
    {"Avx2", CombFieldsAvx2, OrderEvidenceAvx2, HasAvx2},
};

// --- The byte formulas, written from the definitions ----------------------------------------

int Sat(int x, int y) { return std::max(x - y, 0); }

// The plane line of byte i of line y in a frame.
uint8_t At(const FieldMatchPlane& p, const uint8_t* frame, int32_t y, size_t i) {
    return frame[p.Offset + y * p.Stride + static_cast<ptrdiff_t>(i)];
}

CombCount ExpectedComb(const FieldMatchPlane& p, const uint8_t* kept, const uint8_t* other, int32_t keptParity) {
    const int32_t otherParity = ((p.BottomUp ? keptParity ^ (p.Lines - 1) : keptParity) & 1) ^ 1;
    const size_t blocksAcross = (p.Bytes + kCombBlockBytes - 1) / kCombBlockBytes;
    std::vector<uint32_t> blocks(blocksAcross * (p.Lines / 4 / kCombBlockLines + 2), 0);
    CombCount count{0, 0};
    for (int32_t y = otherParity, band = 0; y + 1 < p.Lines; y += 4, ++band)
        for (size_t i = 0; i < p.Bytes; ++i) {
            const int o = At(p, other, y, i), b = At(p, kept, y + 1, i);
            const int a = y > 0 ? At(p, kept, y - 1, i) : b;
            const int o2 = y + 2 < p.Lines ? At(p, other, y + 2, i) : o;
            const int t = kCombThreshold;
            const bool up = Sat(o, a) > t && Sat(o, b) > t && Sat(o2, b) > t;
            const bool down = Sat(a, o) > t && Sat(b, o) > t && Sat(b, o2) > t;
            if (up || down) {
                ++count.Combed;
                uint32_t& block = blocks[(band / kCombBlockLines) * blocksAcross + i / kCombBlockBytes];
                count.WorstBlock = std::max(count.WorstBlock, ++block);
            }
        }
    return count;
}

uint64_t ExpectedOutside(const FieldMatchPlane& p, const uint8_t* previous, const uint8_t* current,
                         int32_t sourceParity) {
    const int32_t kept = (p.BottomUp ? sourceParity ^ (p.Lines - 1) : sourceParity) & 1;
    uint64_t sum = 0;
    for (int32_t y = kept ^ 1; y < p.Lines; y += 2) {
        if (y == 0 && p.Lines == 1)
            continue;
        for (size_t i = 0; i < p.Bytes; ++i) {
            const int a = At(p, current, y > 0 ? y - 1 : y + 1, i);
            const int b = At(p, current, y + 1 < p.Lines ? y + 1 : y - 1, i);
            const int o = At(p, previous, y, i);
            sum += static_cast<uint64_t>(Sat(o, std::max(a, b)) + Sat(std::min(a, b), o));
        }
    }
    return sum;
}

// A frame whose lines alternate between two pictures more often than not: comb counts far
// from zero and far from full, so a wrong block or a wrong test shows.
void FillMixed(uint8_t* data, size_t size, size_t stride, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), small(0, 24), kind(0, 3);
    const int pick = kind(rng);
    for (size_t i = 0; i < size; ++i) {
        const size_t line = stride ? i / stride : 0;
        switch (pick) {
        case 0:
            data[i] = static_cast<uint8_t>(byte(rng));
            break;
        case 1:  // alternate lines bright and dark with noise: combs nearly everywhere
            data[i] = static_cast<uint8_t>((line & 1) ? 200 + small(rng) : 30 + small(rng));
            break;
        default:  // patches of combing in a smooth picture, saturating values at the ends
            data[i] = static_cast<uint8_t>(((i / 37) & 1) && (line & 1) ? 255 - small(rng) / 4
                                                                          : 100 + small(rng) + (i % 7));
        }
    }
}

struct Geometry {
    FieldMatchPlane plane;
    size_t frameBytes;
};

Geometry RandomGeometry(std::mt19937& rng) {
    std::uniform_int_distribution<int> lines(1, 45), bytes(1, 200), extra(0, 40), coin(0, 1), wide(0, 9);
    FieldMatchPlane p{};
    p.Bytes = static_cast<size_t>(wide(rng) == 0 ? 2000 + bytes(rng) * 23 : bytes(rng));
    p.Lines = lines(rng);
    p.Stride = static_cast<ptrdiff_t>(p.Bytes) + (coin(rng) ? 0 : extra(rng));
    p.Offset = coin(rng) ? 0 : extra(rng);
    p.BottomUp = coin(rng);
    return Geometry{p, static_cast<size_t>(p.Offset + (p.Lines - 1) * p.Stride) + p.Bytes};
}

class FieldMatchForm : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "skipped: this processor cannot run the " << GetParam().name << " form";
    }
};

TEST_P(FieldMatchForm, CombCountsAreTheByteFormulasOnRandomGeometry) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> offset(0, 7), coin(0, 1);
    for (int round = 0; round < 40 * kRandomCaseScale; ++round) {
        const Geometry g = RandomGeometry(rng);
        ExactEndBuffer kept(g.frameBytes, offset(rng)), other(g.frameBytes, offset(rng));
        FillMixed(kept.data(), g.frameBytes, g.plane.Stride, rng);
        if (coin(rng))
            std::memcpy(other.data(), kept.data(), g.frameBytes);
        else
            FillMixed(other.data(), g.frameBytes, g.plane.Stride, rng);
        for (int32_t parity = 0; parity < 2; ++parity) {
            const CombCount want = ExpectedComb(g.plane, kept.data(), other.data(), parity);
            const CombCount got = GetParam().comb(g.plane, kept.data(), other.data(), parity);
            ASSERT_EQ(got.Combed, want.Combed) << "round " << round << ", " << g.plane.Bytes << " bytes x "
                                               << g.plane.Lines << " lines, parity " << parity;
            ASSERT_EQ(got.WorstBlock, want.WorstBlock) << "round " << round << ", parity " << parity;
        }
    }
    EXPECT_TRUE(FloatingPointWorks());
}

TEST_P(FieldMatchForm, OrderEvidenceIsTheByteFormulaOnRandomGeometry) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> offset(0, 7);
    for (int round = 0; round < 40 * kRandomCaseScale; ++round) {
        const Geometry g = RandomGeometry(rng);
        ExactEndBuffer previous(g.frameBytes, offset(rng)), current(g.frameBytes, offset(rng));
        FillMixed(previous.data(), g.frameBytes, g.plane.Stride, rng);
        FillMixed(current.data(), g.frameBytes, g.plane.Stride, rng);
        const OrderEvidence got = GetParam().evidence(g.plane, previous.data(), current.data());
        ASSERT_EQ(got.TopFirst, ExpectedOutside(g.plane, previous.data(), current.data(), 0)) << "round " << round;
        ASSERT_EQ(got.BottomFirst, ExpectedOutside(g.plane, previous.data(), current.data(), 1))
            << "round " << round;
    }
}

TEST_P(FieldMatchForm, RunsOnAFreshThreadWithTheStackItGets) {
    // Our routines run on other modules' streaming threads (4-byte stack alignment on 32-bit
    // Windows): the SIMD entries realign it.
    std::mt19937 rng(13);
    const FieldMatchPlane plane{0, 96, 96, 24, 0};
    std::vector<uint8_t> a(96 * 24), b(96 * 24);
    FillMixed(a.data(), a.size(), 96, rng);
    FillMixed(b.data(), b.size(), 96, rng);
    CombCount got{}, want = ExpectedComb(plane, a.data(), b.data(), 1);
    std::thread([&] { got = GetParam().comb(plane, a.data(), b.data(), 1); }).join();
    EXPECT_EQ(got.Combed, want.Combed);
}

INSTANTIATE_TEST_SUITE_P(Forms, FieldMatchForm, testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form>& info) { return info.param.name; });

TEST(FieldMatchSelection, TheTablePicksTheWideFormsOnlyAtLevelTwo) {
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelNone, VectorBytesAvx2).Comb, CombFieldsPlain);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelMmx, VectorBytesSse2).Comb, CombFieldsPlain);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelSse, VectorBytesMmx).Comb, CombFieldsPlain);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelSse, VectorBytesSse2).Comb, CombFieldsSse2);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelSse, VectorBytesAvx2).Comb, CombFieldsAvx2);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevelSse, VectorBytesAvx2).Evidence, OrderEvidenceAvx2);
    EXPECT_EQ(FieldMatchRoutinesForLevel(CpuLevel3DNowExt, VectorBytesAvx2).Comb, CombFieldsPlain);
    EXPECT_EQ(FieldMatchRoutinesForLevel(99, VectorBytesAvx2).Comb, CombFieldsPlain);
}

// --- Hand-made pictures ------------------------------------------------------------------

constexpr int32_t kWidth = 96, kHeight = 64;  // packed: 192 bytes a line
constexpr size_t kLine = 2 * kWidth;

// A picture of scene `scene` at instant t: a textured background and a bright bar that moves
// 4 bytes an instant; a different scene has another texture and no bar.
uint8_t Scene(int scene, int t, int32_t y, size_t i) {
    const double x = static_cast<double>(i);
    if (scene == 1)
        return static_cast<uint8_t>(90 + 40 * std::sin(x * 0.11 + y * 0.23));
    const size_t bar = static_cast<size_t>(20 + 4 * t);
    if (i >= bar && i < bar + 24 && y >= 8 && y < 56)
        return 235;
    return static_cast<uint8_t>(60 + 30 * std::sin(x * 0.07) * std::cos(y * 0.05));
}

using Frame = std::vector<uint8_t>;

// A frame whose top field shows (scene, topT) and whose bottom field (otherScene, bottomT).
Frame MakeFrame(int topScene, int topT, int bottomScene, int bottomT) {
    Frame f(kLine * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (size_t i = 0; i < kLine; ++i)
            f[y * kLine + i] = (y & 1) ? Scene(bottomScene, bottomT, y, i) : Scene(topScene, topT, y, i);
    return f;
}

MatchChoice Choose(const Frame* previous, const Frame& current, const Frame* next, int32_t keptParity,
                   const Form& form, bool keptIsFirst = true) {
    FieldMatcher matcher;
    matcher.Configure(FieldMatchRoutines{form.comb, form.evidence}, FieldMatchPlane{0, kLine, kLine, kHeight, 0});
    return matcher.Choose(MotionFields{previous ? previous->data() : nullptr, current.data(),
                                       next ? next->data() : nullptr},
                          keptParity, keptIsFirst);
}

TEST_P(FieldMatchForm, ChoosesTheFieldThatWeavesCleanly) {
    const Form& form = GetParam();
    struct Case {
        const char* what;
        Frame previous, current, next;
        int32_t kept;
        MatchChoice want;
        bool keptIsFirst;
    };
    const Case cases[] = {
        // A progressive frame: its own fields weave.
        {"progressive frame", MakeFrame(0, 0, 0, 0), MakeFrame(0, 2, 0, 2), MakeFrame(0, 4, 0, 4), 0, MatchCurrent,
         true},
        // Interlaced video: every weave combs over the moving bar.
        {"interlaced motion", MakeFrame(0, 0, 0, 1), MakeFrame(0, 2, 0, 3), MakeFrame(0, 4, 0, 5), 0, MatchNone, true},
        {"interlaced motion, later field", MakeFrame(0, 0, 0, 1), MakeFrame(0, 2, 0, 3), MakeFrame(0, 4, 0, 5), 1,
         MatchNone, false},
        // Pulled-down film: the bottom field of the frame before holds the kept field's instant.
        {"match before", MakeFrame(0, 0, 0, 1), MakeFrame(0, 1, 0, 2), MakeFrame(0, 2, 0, 2), 0, MatchPrevious, true},
        // ... and of the frame after, either field kept.
        // ... and of the frame after, for the later field of either parity.
        {"match after, bottom kept", MakeFrame(0, 0, 0, 0), MakeFrame(0, 1, 0, 2), MakeFrame(0, 2, 0, 3), 1,
         MatchNext, false},
        {"match after, top kept", MakeFrame(0, 0, 0, 0), MakeFrame(0, 2, 0, 1), MakeFrame(0, 3, 0, 2), 0,
         MatchNext, false},
        // A cut between the fields of a frame: the later (bottom) field shows the new scene,
        // the kept earlier one the old scene, whole in the frame before.
        {"cut inside the frame", MakeFrame(0, 3, 0, 3), MakeFrame(0, 3, 1, 0), MakeFrame(1, 0, 1, 0), 0,
         MatchPrevious, true},
        // ... and the later field kept: the new scene, whole in the frame after.
        {"cut inside the frame, later field", MakeFrame(0, 3, 0, 3), MakeFrame(0, 3, 1, 0), MakeFrame(1, 0, 1, 0),
         1, MatchNext, false},
        // A cut between frames: the frame before is another scene, the frame itself whole.
        {"cut before the frame", MakeFrame(0, 0, 0, 0), MakeFrame(1, 0, 1, 0), MakeFrame(1, 0, 1, 0), 1,
         MatchCurrent, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Choose(&c.previous, c.current, &c.next, c.kept, form, c.keptIsFirst), c.want) << c.what;
    // Without neighbours: only the frame's own field can weave.
    EXPECT_EQ(Choose(nullptr, cases[0].current, nullptr, 0, form), MatchCurrent);
    EXPECT_EQ(Choose(nullptr, cases[1].current, nullptr, 0, form), MatchNone);
    EXPECT_EQ(Choose(nullptr, cases[5].current, &cases[5].next, 0, form, false), MatchNext);
}

TEST(FieldMatchChoice, ClearMatchesAreTakenAndCloseCallsAreNot) {
    // Counts of a 720 x 480 packed frame: 43200 measured bytes, a cut combs over more than 5400.
    const CombCount none{0, 0}, fine{500, 20}, combed{4500, 60}, alike{1500, 22}, cut{30000, 64};
    auto make = [](CombCount p, CombCount c, CombCount n, bool hasP, bool hasN, bool first, bool same) {
        return MatchCandidates{p, c, n, hasP, hasN, first, same, 43200};
    };
    struct Case {
        const char* what;
        MatchCandidates candidates;
        MatchChoice want;
    };
    const Case cases[] = {
        {"progressive: the frame itself", make(combed, none, combed, true, true, true, false), MatchCurrent},
        {"film: the frame before", make(none, combed, combed, true, true, true, false), MatchPrevious},
        {"film: the frame after, later field", make(combed, combed, none, true, true, false, false), MatchNext},
        {"fine detail, clearly the match", make(combed, fine, combed, true, true, true, false), MatchCurrent},
        {"fine detail, not eight times less", make(CombCount{3000, 40}, fine, combed, true, true, true, false),
         MatchNone},
        {"interlaced: the near two alike", make(alike, fine, combed, true, true, true, false), MatchNone},
        {"still: every weave alike", make(none, none, none, true, true, true, false), MatchNone},
        {"a repeated field and a far one", make(fine, fine, cut, true, true, true, true), MatchCurrent},
        {"a repeated field alone", make(fine, fine, none, true, false, true, true), MatchCurrent},
        {"the near field missing, the frame combs", make(none, fine, cut, false, true, true, false), MatchNone},
        {"the near field missing, the frame whole", make(none, none, cut, false, true, true, false), MatchCurrent},
        {"a cut next to the kept field", make(cut, CombCount{30, 2}, fine, true, true, true, false), MatchNone},
        {"a cut, the frame whole", make(cut, CombCount{kCutMatchMost, 1}, fine, true, true, true, false),
         MatchCurrent},
        {"the match combs in a block", make(cut, CombCount{100, kMatchBlockMost + 1}, cut, true, true, true, false),
         MatchNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseMatch(c.candidates), c.want) << c.what;
}

// --- Field order ----------------------------------------------------------------------

// Frame n of an interlaced clip of the moving bar: top first, the top field at instant 2n and
// the bottom field at 2n + 1; bottom first the other way round.
Frame InterlacedFrame(int n, bool bottomFirst) {
    return bottomFirst ? MakeFrame(0, 2 * n + 1, 0, 2 * n) : MakeFrame(0, 2 * n, 0, 2 * n + 1);
}

void Feed(FieldOrderDetector& detector, int first, int pairs, bool bottomFirst, bool still = false) {
    const FieldMatchPlane plane{0, kLine, kLine, kHeight, 0};
    for (int n = first; n < first + pairs; ++n) {
        const Frame a = still ? InterlacedFrame(0, false) : InterlacedFrame(n, bottomFirst);
        const Frame b = still ? a : InterlacedFrame(n + 1, bottomFirst);
        detector.Add(OrderEvidencePlain(plane, a.data(), b.data()), kLine * kHeight / 2);
    }
}

TEST(FieldOrderDetector, TellsTheOrderFromMovingFieldsAndNothingFromStillOnes) {
    FieldOrderDetector detector;
    detector.Reset();
    Feed(detector, 0, 1, true);
    EXPECT_TRUE(detector.Detected());
    EXPECT_TRUE(detector.BottomFirst());

    detector.Reset();
    Feed(detector, 0, 3, false);
    EXPECT_TRUE(detector.Detected());
    EXPECT_FALSE(detector.BottomFirst());

    detector.Reset();
    Feed(detector, 0, 10, false, true);
    EXPECT_FALSE(detector.Detected()) << "a still picture says nothing of the order";
    EXPECT_FALSE(detector.BottomFirst());
}

TEST(FieldOrderDetector, ABreakKeepsTheOrderUntilNewEvidenceTurnsIt) {
    FieldOrderDetector detector;
    detector.Reset();
    Feed(detector, 0, 4, true);
    ASSERT_TRUE(detector.BottomFirst());
    detector.Restart();
    EXPECT_EQ(detector.Pairs(), 0u);
    Feed(detector, 10, 5, false, true);  // still after the break: no say
    EXPECT_TRUE(detector.BottomFirst());
    detector.Restart();
    Feed(detector, 15, 1, false);  // top first after the break: turns it
    EXPECT_FALSE(detector.BottomFirst());
    EXPECT_TRUE(detector.Detected());
}

TEST(FieldOrderDetector, EvidenceFromBeforeABreakIsNotMixedIn) {
    // Much bottom-first evidence, a break, then a little top-first evidence: without the
    // restart the old sums would outweigh the new pair.
    FieldOrderDetector detector;
    detector.Reset();
    Feed(detector, 0, 8, true);
    detector.Restart();
    Feed(detector, 5, 1, false);
    EXPECT_FALSE(detector.BottomFirst());
}

// --- The weaves ---------------------------------------------------------------------------

TEST(FieldMatchWeave, PackedWeaveTakesEachParityFromItsFrameAndKeepsThePitchTail) {
    std::mt19937 rng(14);
    for (int32_t height : {1, 2, 7, 8}) {
        const int32_t width = 13, pitch = 2 * width + 6;
        EngineRecord record{};
        record.Engine.ImageWidth = width;
        record.Engine.ImageHeight = height;
        record.Engine.OutputPitch = pitch;
        std::vector<uint8_t> kept(2 * width * height), other(kept.size());
        FillRandom(kept.data(), kept.size(), rng);
        FillRandom(other.data(), other.size(), rng);
        for (int32_t parity = 0; parity < 2; ++parity) {
            GuardedBuffer out(static_cast<size_t>((height - 1) * pitch + 2 * width), 3, 0x77);
            out.Seal();
            WeavePackedFrame(record, out.data(), kept.data(), other.data(), parity);
            EXPECT_EQ(out.GuardDamage(), "");
            for (int32_t y = 0; y < height; ++y) {
                const std::vector<uint8_t>& from = ((y ^ parity) & 1) == 0 ? kept : other;
                EXPECT_EQ(std::memcmp(out.data() + y * pitch, from.data() + y * 2 * width, 2 * width), 0)
                    << "line " << y;
                for (int32_t i = 2 * width; y + 1 < height && i < pitch; ++i) {
                    ASSERT_EQ(out.data()[y * pitch + i], 0x77) << "pitch tail of line " << y;
                }
            }
        }
    }
}

TEST(FieldMatchWeave, WorkFrameWeaveReplacesOnlyTheOtherLumaLinesOfThePlane) {
    for (const char* format : {"YV12", "YVU9", "Y41P"}) {
        EngineRecord record{};
        FrameRoutine slot = nullptr;
        ConfigureEngineForLevel(record, CpuLevelNone, 24, 9, &slot, format, 1);
        const FieldMatchPlane plane = FieldMatchPlaneOf(record, format);
        const size_t frameBytes =
            static_cast<size_t>(record.Conversion.WorkLumaSize) + 2 * static_cast<size_t>(record.Conversion.WorkChromaSize);
        ASSERT_GT(plane.Lines, 1) << format;
        ASSERT_LE(static_cast<size_t>(plane.Offset + (plane.Lines - 1) * plane.Stride) + plane.Bytes, frameBytes);
        std::vector<uint8_t> kept(frameBytes, 1), other(frameBytes, 2), out(frameBytes, 0);
        WeaveWorkFrame(record, plane, out.data(), kept.data(), other.data(), 0);
        size_t fromOther = 0;
        for (int32_t y = 0; y < plane.Lines; ++y)
            for (size_t i = 0; i < plane.Bytes; ++i) {
                const bool otherLine = (y & 1) != PlaneParityOf(plane, 0);
                EXPECT_EQ(out[plane.Offset + y * plane.Stride + i], otherLine ? 2 : 1) << format << " line " << y;
            }
        for (uint8_t byte : out)
            fromOther += byte == 2;
        EXPECT_EQ(fromOther, plane.Bytes * (plane.Lines / 2)) << format << ": nothing outside the plane's lines";
    }
}

TEST(FieldMatchPlaneOf, NamesTheMeasuredLinesOfEachFormat) {
    EngineRecord record{};
    FrameRoutine slot = nullptr;
    ConfigureEngineForLevel(record, CpuLevelNone, 20, 10, &slot, "YUY2", 1);
    FieldMatchPlane p = FieldMatchPlaneOf(record, "UYVY");
    EXPECT_EQ(p.Bytes, 40u);
    EXPECT_EQ(p.Lines, 10);
    EXPECT_EQ(p.BottomUp, 0);
    EXPECT_EQ(FieldMatchPlaneOf(record, "NV12").Lines, 0);
    ConfigureEngineForLevel(record, CpuLevelNone, 24, 11, &slot, "Y41P", 1);
    p = FieldMatchPlaneOf(record, "Y41P");
    EXPECT_EQ(p.BottomUp, 1);
    EXPECT_EQ(PlaneParityOf(p, 0), (p.Lines - 1) & 1);
}

}  // namespace

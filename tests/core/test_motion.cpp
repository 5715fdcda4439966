// Motion-adaptive deinterlace: the plain rule on hand-made pictures (a still picture gives the
// woven frame, no history gives the spatial rule, a moving comb is rebuilt, the fields around
// the kept one are the ones read), each step of the rule on a hand-computed picture through
// every form, then every SIMD form against the plain form on random geometry with history
// (still and moving regions, both kept fields and instants, every combination of missing
// fields, lines of several chunks, guard zones, exact-end fields, unaligned pointers), the
// WorkFrame forms, the selection, and the machine state left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "core/cpu_features.h"
#include "core/guarded_buffer.h"
#include "core/motion_forms.h"
#include "cpu/cpu.h"
#include "dil_motion.h"

namespace {

const MotionForm& kPlain = kMotionPlain;
const MotionForm* const kWideForms = kMotionForms + 1;  // the SSE2 and AVX2 bodies
constexpr int kWideCount = 2;

EngineRecord PackedRecord(int32_t width, int32_t height, int32_t pitch) {
    EngineRecord record{};
    record.Engine.ImageWidth = width;
    record.Engine.ImageHeight = height;
    record.Engine.OutputPitch = pitch;
    return record;
}

using Frame = std::vector<uint8_t>;

// Runs the plain packed form on frames of `height` lines of `bytes` bytes.
Frame RunPlain(int32_t height, size_t bytes, const Frame* previous, const Frame& current, const Frame* next,
               MotionPicture picture) {
    const EngineRecord record = PackedRecord(static_cast<int32_t>(bytes / 2), height, static_cast<int32_t>(bytes));
    Frame out(current.size(), 0x5A);
    MotionFramePlain(record, out.data(),
                     MotionFields{previous ? previous->data() : nullptr, current.data(), next ? next->data() : nullptr},
                     picture);
    return out;
}

Frame RandomFrame(size_t size, std::mt19937& rng) {
    Frame frame(size);
    FillRandom(frame.data(), size, rng);
    return frame;
}

// The four ways to keep a field (either parity, earlier or later instant).
const MotionPicture kPictures[] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

// --- The plain rule on hand-made pictures ---------------------------------------------------

TEST(MotionRule, StillPictureGivesTheWovenFrameWhateverFieldIsKept) {
    std::mt19937 rng(1);
    const int32_t height = 9;
    const size_t bytes = 2 * 13;
    const Frame frame = RandomFrame(height * bytes, rng);
    for (const MotionPicture& picture : kPictures)
        for (int history = 1; history < 4; ++history) {  // Previous, Next, both
            const Frame* previous = (history & 1) ? &frame : nullptr;
            const Frame* next = (history & 2) ? &frame : nullptr;
            EXPECT_EQ(RunPlain(height, bytes, previous, frame, next, picture), frame)
                << "kept parity " << picture.KeptParity << ", first " << picture.KeptIsFirst << ", history "
                << history;
        }
}

// Without a neighbouring field, each rebuilt byte stays where it lies between the kept bytes c
// and e above and below, and is (5 (c + e) - (a + f) + 4) >> 3 of the kept bytes around it
// elsewhere, a missing line replaced by the nearest kept line on its side.
TEST(MotionRule, NoHistoryGivesTheSpatialRule) {
    std::mt19937 rng(2);
    for (int32_t height : {1, 2, 3, 4, 7, 10})
        for (const MotionPicture& picture : kPictures) {
            const size_t bytes = 2 * 9;
            const Frame frame = RandomFrame(height * bytes, rng);
            const Frame out = RunPlain(height, bytes, nullptr, frame, nullptr, picture);
            for (int32_t y = 0; y < height; ++y)
                for (size_t i = 0; i < bytes; ++i) {
                    const uint8_t got = out[y * bytes + i];
                    auto at = [&](int32_t line) { return int{frame[line * bytes + i]}; };
                    if ((y & 1) == picture.KeptParity || height == 1) {
                        ASSERT_EQ(got, at(y)) << "kept line " << y;
                        continue;
                    }
                    const int32_t above = y > 0 ? y - 1 : y + 1, below = y + 1 < height ? y + 1 : y - 1;
                    const int32_t above2 = y >= 3 ? y - 3 : above, below2 = y + 3 < height ? y + 3 : below;
                    const int c = at(above), e = at(below), woven = at(y);
                    const int s = (5 * (c + e) - (at(above2) + at(below2)) + 4) >> 3;
                    const int expected = woven >= std::min(c, e) && woven <= std::max(c, e) ? woven : std::clamp(s, 0, 255);
                    ASSERT_EQ(got, expected) << "height " << height << " line " << y << " byte " << i;
                }
        }
}

// A bright bar on dark ground that moved between the fields: the rebuilt lines must follow the
// kept field, not weave the comb. Lines 0-7 of 8 bytes; the kept (top) field has the bar on
// columns 0-3, the other field (and the frame before) on columns 4-7.
TEST(MotionRule, MovingDetailIsRebuiltFromTheKeptField) {
    const size_t bytes = 8;
    const int32_t height = 8;
    Frame current(height * bytes), previous(height * bytes);
    for (int32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < bytes; ++i) {
            current[y * bytes + i] = ((y & 1) == 0) == (i < 4) ? 220 : 20;
            previous[y * bytes + i] = i >= 4 ? 220 : 20;
        }
    const Frame out = RunPlain(height, bytes, &previous, current, nullptr, MotionPicture{0, 1});
    for (int32_t y = 1; y < height; y += 2)
        for (size_t i = 0; i < bytes; ++i)
            EXPECT_EQ(out[y * bytes + i], i < 4 ? 220 : 20) << "line " << y << " byte " << i;
}

// --- Each step of the rule on a hand-computed picture --------------------------------------
//
// Pictures of 7 lines of 24 pixels, packed 4:2:2 with chroma 128 everywhere (so every chroma
// byte weaves: it equals its kept neighbours); the top field (lines 0, 2, 4, 6) is kept and the
// luma of line 3 is checked: c = line 2 and e = line 4 above and below it, a = line 0 and
// f = line 6 two out, the woven byte C = Current's line 3; lines 1 and 5 of the fields around
// the kept one give b and g. Each row isolates one step, and its comment works the byte out
// (with what the byte would be without that step). Every row runs through every form, as
// "YUY2" (luma on the even bytes) and as "UYVY" (luma on the odd ones).
constexpr int kHandWidth = 24, kHandLines = 7;

// A line's luma: `left` before pixel `split`, `right` from it on, then single pixels set.
struct HandLine {
    int left, right = -1, split = kHandWidth;
    std::vector<std::pair<int, int>> pixels = {};
    int At(int x) const {
        for (const auto& [at, value] : pixels)
            if (at == x)
                return value;
        return x < split ? left : right;
    }
};
using HandFrame = std::vector<HandLine>;  // kHandLines lines, or none for a missing frame

HandFrame Flat(int even, int odd) {
    HandFrame f;
    for (int y = 0; y < kHandLines; ++y)
        f.push_back({y % 2 == 0 ? even : odd});
    return f;
}
// A diagonal edge across the kept lines: on line y, `left` before pixel split(y) = base - step * y.
HandFrame Diagonal(int left, int right, int base, int step, int odd) {
    HandFrame f;
    for (int y = 0; y < kHandLines; ++y)
        f.push_back(y % 2 == 0 ? HandLine{left, right, base - step * y} : HandLine{odd});
    return f;
}
HandFrame With(HandFrame f, int y, HandLine line) {
    f[y] = std::move(line);
    return f;
}

struct HandCase {
    const char* step;
    HandFrame previous, current, next;
    MotionPicture picture;
    int all;                                    // every luma pixel of line 3, or -1
    std::vector<std::pair<int, int>> pixels;    // single pixels of line 3
};

const HandCase kHandCases[] = {
    // The clamp to the prediction plus and minus the motion. c 100, e 160, C 0; the frame
    // before differs in C's line by 8: motion 4 (w 4), d (8 + 0 + 1) >> 1 = 4; b 100 and g 160
    // agree with c and e, so the edge check adds nothing. |c - e| 60 > |8 - 0|: s leans from
    // the mean 130 by three eighths of d - (b + g) / 2 = -126, ((63 + 31) >> 1) = 47: 83; no
    // slope beats the vertical on flat lines. Clamped to 0 .. 8: 8; q = 130 (C combs);
    // (8 * 28 + 130 * 4 + 16) >> 5 = 23 (unclamped: 89).
    {"clamp to d +- m", HandFrame{{100}, {100}, {100}, {8}, {160}, {160}, {160}},
     HandFrame{{100}, {100}, {100}, {0}, {160}, {160}, {160}}, {}, {0, 1}, 23, {}},
    // The edge check. Kept lines 100, the other field 40 (44 in the frame before's line 3):
    // motion 2, d 42, b = g = 40 lie with d beyond the kept bytes, so the motion grows to 58.
    // |c - e| 0 is not above 4: s = 100 (the cubic leans by (100 - 100) / 4). Clamped to
    // -16 .. 100: 100; q 100; (100 * 30 + 100 * 2 + 16) >> 5 = 100 (without the check, clamped
    // to 40 .. 44: 48).
    {"edge check", With(Flat(100, 40), 3, {44}), Flat(100, 40), {}, {0, 1}, 100, {}},
    // The spread of motion to the neighbouring pixels. Kept lines 100, the other field 60; in
    // the frame before, pixel 11 of line 3 is 80: motion 10 there and, spread, at pixels 10
    // and 12 whose own motion is 0. At pixel 10: d 60, b = g = 60, the edge check raises the
    // motion to 40; s = 100 (the cubic on flat lines), clamped to 20 .. 100; q 100 (C combs):
    // 100 (without the spread: C, 60). Pixel 11: d 70, motion 30, s 100: 100.
    {"motion spread", With(Flat(100, 60), 3, {60, -1, kHandWidth, {{11, 80}}}), Flat(100, 60), {}, {0, 1}, 60,
     {{10, 100}, {11, 100}, {12, 100}}},
    // The look-ahead deciding a still pixel. The kept field is the later one; the other field of
    // Current and of the frame after agree (60), the kept lines of all three agree (100), only
    // the frame before's other field differs (90): with the frame after, the motion is 0 and C
    // stays (60). Without it the change is measured against the frame before (15): moving,
    // s = 100 (the cubic on flat lines), clamped to 20 .. 100 (motion 40 by the edge check),
    // q 100: 100.
    {"look-ahead: still", Flat(100, 90), Flat(100, 60), Flat(100, 60), {0, 0}, 60, {}},
    {"look-ahead: missing", Flat(100, 90), Flat(100, 60), {}, {0, 0}, 100, {}},
    // The keep test on a moving picture: C equal to c stands only where c and e differ by
    // less than 4. The frame before 20 everywhere; c 100, e 103 (a = f = 60), C 100: kept,
    // 100. With e 104: motion (80 + 84) / 2 = 82, d 60, the edge check leaves 82; the cubic
    // leans the mean 102 away from (60 + 60) / 2 by a quarter: 112, clamped to -22 .. 142:
    // 112; q 100: (112 * 26 + 100 * 6 + 16) >> 5 = 110 (e 103 without the test alike: 110).
    {"C equal to c, |c - e| 3", Flat(20, 20), HandFrame{{60}, {40}, {100}, {100}, {103}, {40}, {60}}, {}, {0, 1}, 100,
     {}},
    {"C equal to c, |c - e| 4", Flat(20, 20), HandFrame{{60}, {40}, {100}, {100}, {104}, {40}, {60}}, {}, {0, 1}, 110,
     {}},
    // C equal to c alone is rebuilt (a thin line's edge on flat colour that the other field
    // missed). The frame before 120 everywhere; c 196, e 24, C 196, lines 1 and 5 as the kept
    // lines next to them: motion (76 + 96) / 2 = 86 (w 6), d 158, b 158, g 72, the edge check
    // leaves 86. |c - e| 172 > |120 - 196|: s = 110 leaning by three eighths of 158 - 115 = 43,
    // ((21 + 10) >> 1) = 15: 125; no slope on flat lines; clamped to 72 .. 244: 125; q 196 (C
    // within c .. e): (125 * 26 + 196 * 6 + 16) >> 5 = 138 (keeping C: 196).
    {"C equal to c alone", Flat(120, 120), HandFrame{{196}, {196}, {196}, {196}, {24}, {24}, {24}}, {}, {0, 1}, 138,
     {}},
    // The combination with the temporal prediction. c 80, e 120 (a 80, f 120), C 140; the
    // frame before: other field 140 and 100 (so |early - late| 0 < 40), kept lines 40: motion
    // (40 + 80) / 2 = 60 (w 6), d 140, b = g = 100. s = 100 leaning by three eighths of
    // d - 100 = 40, ((20 + 10) >> 1) = 15: 115; the edge check leaves 60; clamped to 80 .. 200:
    // 115; q 100 (C combs): (115 * 26 + 100 * 6 + 16) >> 5 = 112 (without the temporal detail:
    // 100; leaning by half of it, 120: 116).
    {"temporal detail", HandFrame{{40}, {100}, {40}, {140}, {40}, {100}, {40}},
     HandFrame{{80}, {100}, {80}, {140}, {120}, {100}, {120}}, {}, {0, 1}, 112, {}},
    // The cubic where the early and late fields differ more than the kept lines. Kept lines
    // 100 (a = f = 60), C 40, the frame before's C 140: |140 - 40| > 0, s = 100 leaning away
    // from (60 + 60) / 2 by a quarter: 110; motion 50, d 90, clamped to 40 .. 140: 110; q 100:
    // (110 * 26 + 100 * 6 + 16) >> 5 = 108 (the mean alone: 100).
    {"cubic", HandFrame{{60}, {100}, {100}, {140}, {100}, {100}, {60}},
     HandFrame{{60}, {100}, {100}, {40}, {100}, {100}, {60}}, {}, {0, 1}, 108, {}},
    // The one-frame choice. Kept lines 100 above and 140 below (a 100, f 140), the other field
    // V, the frame before 20 everywhere: motion 100 (w 6); the cubic gives the mean 120
    // (a and f lean it nowhere), which the clamp keeps. V 138 lies in 98 .. 142, so q = 138:
    // (120 * 26 + 138 * 6 + 16) >> 5 = 123 (without the pull: 120); V 150 combs, q = 120:
    // 120 (taking C anyway: 126).
    {"pull towards C", Flat(20, 20), HandFrame{{100}, {138}, {100}, {138}, {140}, {138}, {140}}, {}, {0, 1}, 123,
     {}},
    {"C that combs", Flat(20, 20), HandFrame{{100}, {150}, {100}, {150}, {140}, {150}, {140}}, {}, {0, 1}, 120, {}},
    // The edge search choosing a slope. A dark (20) to bright (220) edge moving one pixel left
    // a line (line 2 from pixel 14, line 4 from 12), the other field 120, the frame before
    // 120 everywhere: motion 100. At pixel 13 (c 20, e 220) the vertical pairs c with e at
    // pixels 11, 13 and 15, half differences 0 + 100 + 0 = 100, half of it 50; slope -1 pairs
    // c[10, 12, 14] with e[12, 14, 16]: 100 + 100 + 0 = 200, lost; slope +1 pairs c[12, 14, 16]
    // with e[10, 12, 14]: 0, won, mean (c[14] + e[12] + 1) >> 1 = 220. Clamped to 20 .. 220:
    // 220; q 120: (220 * 26 + 120 * 6 + 16) >> 5 = 201. At pixel 12 slope +1 pairs c[13] with
    // e[11]: mean 20: (20 * 26 + 120 * 6 + 16) >> 5 = 39. (Without the search both are 120, the
    // mean of c and e with no temporal detail.)
    {"slope +1", Flat(120, 120), Diagonal(20, 220, 16, 1, 120), {}, {0, 1}, -1, {{12, 39}, {13, 201}}},
    // The same edge moving right (line 2 from pixel 10, line 4 from 12): slope -1 at pixels
    // 10 (mean 20: 39) and 11 (mean 220: 201).
    {"slope -1", Flat(120, 120), Diagonal(20, 220, 8, -1, 120), {}, {0, 1}, -1, {{10, 39}, {11, 201}}},
    // The guard refusing a weak edge: the same edge from 20 to 50, the other field and the
    // frame before 35. At pixel 13 |c - e| = 30 is below 32: no search; s 35, q 35: 35 (with
    // the search slope +1 wins, mean 50: (50 * 26 + 35 * 6 + 16) >> 5 = 47). From 20 to 52, the
    // other field 36, |c - e| = 32 is searched: the vertical scores 0 + 16 + 0 (half 8), slope
    // +1 0, mean 52; motion 16, clamped to 20 .. 52: (52 * 26 + 36 * 6 + 16) >> 5 = 49
    // (unsearched: the mean 36).
    {"weak edge refused", Flat(35, 35), Diagonal(20, 50, 16, 1, 35), {}, {0, 1}, -1, {{13, 35}}},
    {"edge of 32 searched", Flat(36, 36), Diagonal(20, 52, 16, 1, 36), {}, {0, 1}, -1, {{13, 49}}},
    // The pairs two pixels out. Kept lines 100, but pixel 8 of line 2 and pixels 9, 10 and 12
    // of line 4 are 30; the other field and the frame before 100. At pixel 10 (c 100, e 30):
    // the vertical pairs pixels 8, 10, 12: 35 + 35 + 35 = 105 (half 52); slope -1 pairs
    // c[7, 9, 11] with e[9, 11, 13]: 35 + 0 + 0 = 35, won, mean (c[9] + e[11] + 1) >> 1 = 100;
    // slope +1 (c[9, 11, 13] with e[7, 9, 11]) 35, not under it. Motion 35 (the frame before's
    // kept lines), d 100, the edge check leaves 35; clamped to 65 .. 135: 100; q 100 (C in
    // c .. e): 100. Scored on the neighbouring pairs instead (pixels 9 to 11), the vertical
    // scores 70 (half 35) and slope -1 35, refused: the mean 65, (65 * 26 + 100 * 6 + 16) >> 5
    // = 72.
    {"score two pixels out", Flat(100, 100),
     With(With(Flat(100, 100), 2, {100, -1, kHandWidth, {{8, 30}}}), 4,
          {100, -1, kHandWidth, {{9, 30}, {10, 30}, {12, 30}}}),
     {}, {0, 1}, -1, {{10, 100}}},
    // Half differences keep a strong edge's score under the cap. Line 2 is 200 and line 4 is 50
    // but at pixels 7, 9, 11 and 13, where they are 170 and 120; the other field and the frame
    // before 125. At pixel 10 (c 200, e 50) the vertical scores 75 + 75 + 75 = 225 (half 112);
    // slope -1 (c[7, 9, 11] with e[9, 11, 13]) 25 + 25 + 25 = 75, won, mean (170 + 120 + 1) >> 1
    // = 145; slope +1 75, not under it. Motion 75, d 125: clamped to 50 .. 200: 145; q 125:
    // (145 * 26 + 125 * 6 + 16) >> 5 = 141. Summed whole, the vertical's 450 would stop at 255
    // (half 127) and both slopes' 150 would lose: the mean 125 stays, 125.
    {"score under the cap", Flat(125, 125),
     With(With(Flat(200, 125), 2, {200, -1, kHandWidth, {{7, 170}, {9, 170}, {11, 170}, {13, 170}}}), 4,
          {50, -1, kHandWidth, {{7, 120}, {9, 120}, {11, 120}, {13, 120}}}),
     {}, {0, 1}, -1, {{10, 141}}},
    // The guard refusing a slope not under half the vertical's score (texture). At pixel 10,
    // c = line 2 holds 100 100 100 110 125 100 at pixels 8 to 13, e = line 4 holds
    // 100 65 110 160 160 140 at pixels 7 to 12: the vertical's half differences at pixels 8, 10
    // and 12 score 17 + 30 + 7 = 54 (half 27), slope +1 (c[9, 11, 13] with e[7, 9, 11])
    // 0 + 0 + 30 = 30 (better, but not under 27), slope -1 5 + 30 + 5 = 40. The other field and
    // the frame before 130: motion 30, d 130; s 130 (the mean, no temporal detail), q 130: 130
    // (taking slope +1, mean (110 + 110 + 1) >> 1 = 110: (110 * 26 + 130 * 6 + 16) >> 5 = 114).
    {"texture slope refused", Flat(130, 130),
     With(With(Flat(100, 130), 2, {100, -1, kHandWidth, {{11, 110}, {12, 125}}}), 4,
          {100, -1, kHandWidth, {{8, 65}, {9, 110}, {10, 160}, {11, 160}, {12, 140}}}),
     {}, {0, 1}, -1, {{10, 130}}},
    // The wide edge search choosing a slope past the three-pair search's reach. A dark (20) to
    // bright (220) edge moving two pixels left a line (lines 0, 2, 4, 6 from pixels 18, 14, 10, 6),
    // the other field 120, the frame before 120 on the kept lines and 100 on the other field.
    // Along slope 2 every pair matches (a[x + 2] and b[x - 2] both bright from x = 12), so every
    // unit's 32-sample window costs 0 there against the vertical's 4 x 200 = 800 (slope 1: 400,
    // slope 3: 400, the others more): slope 2 wins at every unit, its neighbours agree, and its
    // cost is under a quarter of the vertical's: level 4, s moves all the way to the value along
    // the slope, the cubic over lines 0 to 6 at x + 6, x + 2, x - 2, x - 6: 20 before pixel 12,
    // 220 from it. At pixels 10 to 13 (c 20, e 220, C 120): motion 100 (the kept lines'
    // change), w 6, d (100 + 120 + 1) >> 1 = 110, b = g = 110; the three-pair search finds
    // nothing (its slopes score 100 or more against the vertical's half, 100); the lean gives
    // 120 (no temporal detail), which is not d, so the edge's value stands; the motion of 100
    // lifts the clamp; q 120: (20 * 26 + 120 * 6 + 16) >> 5 = 39 and (220 * 26 + 120 * 6 + 16)
    // >> 5 = 201. (Without the wide search all four are 120.)
    {"wide slope 2", Flat(120, 100), Diagonal(20, 220, 18, 2, 120), {}, {0, 1}, -1,
     {{10, 39}, {11, 39}, {12, 201}, {13, 201}}},
    // The cubic along the slope: the same edge, but line 0 flat 20 and line 6 flat 220 (the costs
    // read lines 2 and 4 only): from pixel 12 the pair's mean 220 leans a quarter away from the
    // outer pair's (20 + 220 + 1) >> 1 = 120: 245, before it 20 leans to -5, held at 0;
    // (245 * 26 + 120 * 6 + 16) >> 5 = 222 and (0 + 720 + 16) >> 5 = 23 (the pair's mean alone:
    // 201 and 39).
    {"cubic along the slope", Flat(120, 100), With(With(Diagonal(20, 220, 18, 2, 120), 0, {20}), 6, {220}), {},
     {0, 1}, -1, {{10, 23}, {11, 23}, {12, 222}, {13, 222}}},
    // A level short of the whole move: pixels 4 and 5 of line 4 bright as well. They cost every
    // slope 2 x 200 more inside the windows of the units around pixels 10 to 13: the vertical 1200,
    // slope 2 400, under 1/2 of the vertical's (600) but not under 7/32 (1200 / 4 - 1200 / 32 =
    // 263): level 3, s moves three quarters of the way, (v + ((v + s + 1) >> 1) + 1) >> 1 with
    // s 120: 45 before pixel 12 and 195 from it; (45 * 26 + 736) >> 5 = 59 and
    // (195 * 26 + 736) >> 5 = 181.
    {"three quarters", Flat(120, 100), With(Diagonal(20, 220, 18, 2, 120), 4, {20, 220, 10, {{4, 220}, {5, 220}}}),
     {}, {0, 1}, -1, {{10, 59}, {11, 59}, {12, 181}, {13, 181}}},
    // An edge too faint to follow: 100 to 108 along the same slope, the other field 104, the frame
    // before 80 on the kept lines and 96 on the other field. The vertical's window sums to 4 x 8 =
    // 32, under 2 a sample (64): no edge. Motion 24, d 100; |c - e| 8 is not above |96 - 104|, so
    // the cubic over lines 0 to 6 gives 104 (their mean is c and e's); clamped to 76 .. 124, q 104:
    // 104 (followed, the value 100 or 108 would give 101 and 107).
    {"faint edge", With(Flat(80, 96), 3, {96}), Diagonal(100, 108, 18, 2, 104), {}, {0, 1}, -1,
     {{10, 104}, {11, 104}, {12, 104}, {13, 104}}},
    // The same picture with the frame before's other field 120: d = 120 = s, and where the
    // spatial prediction already is the temporal one the edge does not move it: 120.
    {"wide slope, s equal to d", Flat(120, 120), Diagonal(20, 220, 18, 2, 120), {}, {0, 1}, -1,
     {{10, 120}, {11, 120}, {12, 120}, {13, 120}}},
};

// A hand frame as packed 4:2:2 bytes, luma on the even bytes ("YUY2") or the odd ones ("UYVY").
Frame PackHand(const HandFrame& f, bool lumaOdd) {
    Frame bytes(kHandLines * 2 * kHandWidth, 128);
    for (int y = 0; y < kHandLines; ++y)
        for (int x = 0; x < kHandWidth; ++x)
            bytes[y * 2 * kHandWidth + 2 * x + (lumaOdd ? 1 : 0)] = static_cast<uint8_t>(f[y].At(x));
    return bytes;
}

TEST(MotionRule, EachStepOnAHandComputedPicture) {
    const MotionForm* forms[] = {&kPlain, &kWideForms[0], &kWideForms[1]};
    const EngineRecord record = PackedRecord(kHandWidth, kHandLines, 2 * kHandWidth);
    for (const HandCase& c : kHandCases)
        for (bool lumaOdd : {false, true})
            for (const MotionForm* form : forms) {
                if (!form->available(Features()))
                    continue;
                const Frame previous = PackHand(c.previous, lumaOdd), current = PackHand(c.current, lumaOdd);
                const Frame next = c.next.empty() ? Frame{} : PackHand(c.next, lumaOdd);
                const MotionFields fields{c.previous.empty() ? nullptr : previous.data(), current.data(),
                                          c.next.empty() ? nullptr : next.data()};
                Frame out(current.size(), 0x5A);
                (lumaOdd ? form->uyvy : form->packed)(record, out.data(), fields, c.picture);
                const std::string where = std::string(c.step) + ", " + form->name + (lumaOdd ? ", UYVY" : ", YUY2");
                const uint8_t* line = out.data() + 3 * 2 * kHandWidth;
                for (int x = 0; x < kHandWidth; ++x) {
                    int expected = c.all;
                    for (const auto& [at, value] : c.pixels)
                        if (at == x)
                            expected = value;
                    if (expected >= 0) {
                        EXPECT_EQ(line[2 * x + (lumaOdd ? 1 : 0)], expected) << where << ", pixel " << x;
                    }
                    EXPECT_EQ(line[2 * x + (lumaOdd ? 0 : 1)], 128) << where << ", chroma of pixel " << x;
                }
                for (int y = 0; y < kHandLines; y += 2)  // the kept lines are Current's
                    EXPECT_EQ(std::memcmp(out.data() + y * 2 * kHandWidth, current.data() + y * 2 * kHandWidth,
                                          2 * kHandWidth),
                              0)
                        << where << ", kept line " << y;
            }
}

// Which fields the motion test reads, for either kept field: a frame that differs from Current
// only in the other field's lines (the rebuilt parity), by one level, is still (the changes
// are halved); by half the range, it moves, and the rebuilt lines no longer weave. As Previous
// for both instants, and as Next for the earlier one.
TEST(MotionRule, TheOtherFieldOfTheNeighbouringFramesDecidesStillOrMoving) {
    const size_t bytes = 2 * 8;
    const int32_t height = 6;
    std::mt19937 rng(3);
    const Frame current = RandomFrame(height * bytes, rng);
    auto changed = [&](int32_t parity, int bits) {
        Frame f = current;
        for (int32_t y = parity; y < height; y += 2)
            for (size_t i = 0; i < bytes; ++i)
                f[y * bytes + i] = static_cast<uint8_t>(current[y * bytes + i] ^ bits);
        return f;
    };
    for (const MotionPicture& picture : kPictures) {
        const int32_t rebuilt = 1 - picture.KeptParity;
        const Frame nearly = changed(rebuilt, 1), moved = changed(rebuilt, 0x80);
        const std::string where =
            "parity " + std::to_string(picture.KeptParity) + " first " + std::to_string(picture.KeptIsFirst);
        EXPECT_EQ(RunPlain(height, bytes, &nearly, current, nullptr, picture), current) << where;
        EXPECT_NE(RunPlain(height, bytes, &moved, current, nullptr, picture), current) << where;
        if (picture.KeptIsFirst) {
            EXPECT_EQ(RunPlain(height, bytes, nullptr, current, &nearly, picture), current) << where;
            EXPECT_NE(RunPlain(height, bytes, nullptr, current, &moved, picture), current) << where;
        }
    }
}

// --- Every form against the plain form ------------------------------------------------------

// Fields with history: Current random, a few of its bytes equal to the byte above (which, on a
// rebuilt line, is the kept byte above); Previous and Next the same picture with a rectangle of
// each field's lines moved on its own and a few bytes a level or three off, so that every
// motion term, alone and near the threshold, decides somewhere.
struct History {
    Frame previous, current, next;
};

// A picture of straight edges and thin lines at random slopes (up to four pixels a line, so
// that every slope the edge search tries wins somewhere and some lie past its reach) over a
// flat or noisy ground, each edge `moved` pixels further along the lines; `pixel` bytes a pixel.
struct Stroke {
    double x0, slope, width;
    int level;
};
std::vector<Stroke> RandomStrokes(size_t bytes, std::mt19937& rng) {
    std::uniform_real_distribution<double> at(-20.0, static_cast<double>(bytes) / 2 + 20), slope(-4.0, 4.0),
        width(0.5, 12.0);
    std::uniform_int_distribution<int> level(0, 255), count(1, 6);
    std::vector<Stroke> strokes(static_cast<size_t>(count(rng)));
    for (Stroke& k : strokes)
        k = {at(rng), slope(rng), width(rng), level(rng)};
    return strokes;
}
Frame StrokePicture(size_t lines, size_t bytes, const std::vector<Stroke>& strokes, double moved, int noise,
                    std::mt19937& rng) {
    Frame frame(lines * bytes);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    for (size_t y = 0; y < lines; ++y)
        for (size_t i = 0; i < bytes; ++i) {
            const double x = static_cast<double>(i / 2);
            int v = 96 + static_cast<int>(i % 2) * 40;
            for (const Stroke& k : strokes) {
                const double from = k.x0 + moved + k.slope * static_cast<double>(y);
                if (x >= from && x < from + k.width)
                    v = k.level;
            }
            frame[y * bytes + i] = static_cast<uint8_t>(std::clamp(v + jitter(rng), 0, 255));
        }
    return frame;
}

History MakeHistory(size_t lines, size_t bytes, std::mt19937& rng, bool strokes = false) {
    History h;
    if (strokes) {
        // Edges the search follows: the frames around move them by a pixel or a few, or not.
        const std::vector<Stroke> picture = RandomStrokes(bytes, rng);
        std::uniform_int_distribution<int> noise(0, 3), move(-3, 3);
        const int grain = noise(rng);
        h.current = StrokePicture(lines, bytes, picture, 0, grain, rng);
        h.previous = StrokePicture(lines, bytes, picture, move(rng), grain, rng);
        h.next = StrokePicture(lines, bytes, picture, move(rng), grain, rng);
        return h;
    }
    h.current = RandomFrame(lines * bytes, rng);
    std::uniform_int_distribution<size_t> any(0, lines * bytes - 1);
    for (int k = 0; k < static_cast<int>(lines * bytes / 16); ++k) {
        const size_t i = any(rng);
        if (i >= bytes)
            h.current[i] = h.current[i - bytes];
    }
    std::uniform_int_distribution<size_t> column(0, bytes - 1), line(0, lines - 1);
    std::uniform_int_distribution<int> small(-3, 3);
    for (Frame* f : {&h.previous, &h.next}) {
        *f = h.current;
        for (size_t parity = 0; parity < 2; ++parity) {
            const size_t x0 = column(rng), x1 = column(rng), y0 = line(rng), y1 = line(rng);
            for (size_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
                if (y % 2 == parity || lines == 1)
                    for (size_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
                        (*f)[y * bytes + x] = static_cast<uint8_t>(rng());
        }
        for (int k = 0; k < static_cast<int>(lines * bytes / 8); ++k) {
            uint8_t& byte = (*f)[any(rng)];
            byte = static_cast<uint8_t>(std::clamp(byte + small(rng), 0, 255));
        }
    }
    return h;
}

class MotionForms : public testing::TestWithParam<MotionForm> {
protected:
    void SetUp() override {
        if (!GetParam().available(Features()))
            GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

// Each field copied to a block that ends exactly at its last byte, at an offset.
struct PlacedFields {
    ExactEndBuffer previous, current, next;
    PlacedFields(const History& h, size_t offset)
        : previous(h.previous.size(), offset), current(h.current.size(), (offset + 3) & 7),
          next(h.next.size(), (offset + 5) & 7) {
        std::memcpy(previous.data(), h.previous.data(), h.previous.size());
        std::memcpy(current.data(), h.current.data(), h.current.size());
        std::memcpy(next.data(), h.next.data(), h.next.size());
    }
    MotionFields Fields(int history) const {
        return {(history & 1) ? previous.data() : nullptr, current.data(), (history & 2) ? next.data() : nullptr};
    }
};

TEST_P(MotionForms, PackedFramesMatchThePlainForm) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> widthOf(1, 90), heightOf(1, 14), padOf(0, 9);
    std::uniform_int_distribution<size_t> offsetOf(0, 7);
    std::uniform_int_distribution<int32_t> wideOf(200, 700);  // lines of more than one chunk of the wide bodies
    for (int run = 0; run < 40 * kRandomCaseScale; ++run) {
        const int32_t width = run < 4 ? 1 + run * 8 : run % 6 == 0 ? wideOf(rng) : widthOf(rng);
        const int32_t height = heightOf(rng);
        const int32_t pitch = 2 * width + padOf(rng);
        const size_t bytes = 2 * static_cast<size_t>(width);
        const History h = MakeHistory(height, bytes, rng, run % 2 == 1);
        const PlacedFields placed(h, offsetOf(rng));
        const EngineRecord record = PackedRecord(width, height, pitch);
        const size_t outSize = static_cast<size_t>(std::max(height - 1, 0)) * static_cast<size_t>(pitch) + bytes;
        for (bool uyvy : {false, true})
        for (const MotionPicture& picture : kPictures)
            for (int history = 0; history < 4; ++history) {
                const MotionFields fields = placed.Fields(history);
                GuardedBuffer expected(outSize, 0, 0x3C), got(outSize, offsetOf(rng), 0x3C);
                (uyvy ? kPlain.uyvy : kPlain.packed)(record, expected.data(), fields, picture);
                got.Seal();
                (uyvy ? GetParam().uyvy : GetParam().packed)(record, got.data(), fields, picture);
                ASSERT_EQ(got.GuardDamage(), "");
                const std::string where = std::string(uyvy ? "UYVY " : "YUY2 ") + std::to_string(width) + "x" +
                                          std::to_string(height) + " pitch " + std::to_string(pitch) + " parity " +
                                          std::to_string(picture.KeptParity) + " first " +
                                          std::to_string(picture.KeptIsFirst) + " history " + std::to_string(history);
                ASSERT_EQ(std::memcmp(got.data(), expected.data(), outSize), 0) << where;
                for (int32_t y = 0; y + 1 < height; ++y)  // bytes past 2W up to the pitch never written
                    for (int32_t i = static_cast<int32_t>(bytes); i < pitch; ++i)
                        ASSERT_EQ(got.data()[y * pitch + i], 0x3C) << where << " line " << y << " byte " << i;
            }
    }
    EXPECT_TRUE(FloatingPointWorks());
}

// The planar WorkFrames: Current's bytes everywhere but the rebuilt luma of the copy region,
// which matches the plain form; the kept lines and the chroma planes are Current's.
TEST_P(MotionForms, WorkFramesMatchThePlainForm) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int32_t> sizeOf(1, 24), wideOf(16, 300);
    std::uniform_int_distribution<size_t> offsetOf(0, 7);
    for (int run = 0; run < 30 * kRandomCaseScale; ++run) {
        // Every third run wide enough for the vector bodies, some of them for several chunks.
        const int32_t workWidth = 2 * (run % 3 == 0 ? wideOf(rng) : sizeOf(rng)) + 2;
        const int32_t workHeight = 2 * (sizeOf(rng) / 2) + 2;
        const int32_t sourceWidth = run % 3 == 0 ? workWidth - 2 * sizeOf(rng) % workWidth : 2 * sizeOf(rng) + 2;
        const int32_t sourceHeight = 2 * (sizeOf(rng) / 2) + 2;
        EngineRecord record{};
        SetConversionGeometry(record, workWidth, workHeight, sourceWidth, sourceHeight);
        const ConversionState& c = record.Conversion;
        const size_t frameBytes = static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize);
        // Every other run strokes laid over the whole frame as lines of WorkWidth bytes.
        const size_t width = static_cast<size_t>(c.WorkWidth);
        History h = run % 2 == 1 ? MakeHistory((frameBytes + width - 1) / width, width, rng, true)
                                 : MakeHistory(1, frameBytes, rng);
        for (Frame* f : {&h.previous, &h.current, &h.next})
            f->resize(frameBytes);
        const PlacedFields placed(h, offsetOf(rng));
        for (bool y41p : {false, true})
            for (const MotionPicture& picture : kPictures)
                for (int history = 0; history < 4; ++history) {
                    const MotionFields fields = placed.Fields(history);
                    const MotionRoutine plain = y41p ? kPlain.y41p : kPlain.planar;
                    const MotionRoutine form = y41p ? GetParam().y41p : GetParam().planar;
                    GuardedBuffer expected(frameBytes), got(frameBytes, offsetOf(rng));
                    plain(record, expected.data(), fields, picture);
                    got.Seal();
                    form(record, got.data(), fields, picture);
                    ASSERT_EQ(got.GuardDamage(), "");
                    const std::string where = std::string(y41p ? "Y41P " : "YV12 ") + std::to_string(workWidth) +
                                              "x" + std::to_string(workHeight) + " from " +
                                              std::to_string(sourceWidth) + "x" + std::to_string(sourceHeight) +
                                              " history " + std::to_string(history);
                    ASSERT_EQ(std::memcmp(got.data(), expected.data(), frameBytes), 0) << where;
                    // Outside the luma of the copy region, and on its kept lines: Current's bytes.
                    std::vector<bool> rebuilt(frameBytes, false);
                    const uint8_t* first = y41p ? BottomUpPlaneStarts(c, got.data()).Y -
                                                      static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth
                                                : TopDownPlaneStarts(c, got.data()).Y;
                    const size_t start = static_cast<size_t>(first - got.data());
                    for (int32_t line = 0; line < c.CopyLines; ++line) {
                        const int32_t sourceLine = y41p ? c.CopyLines - 1 - line : line;
                        if ((sourceLine & 1) != picture.KeptParity)
                            for (int32_t x = 0; x < c.CopyWidth; ++x)
                                rebuilt[start + static_cast<size_t>(line) * c.WorkWidth + x] = true;
                    }
                    for (size_t i = 0; i < frameBytes; ++i)
                        if (!rebuilt[i])
                            { ASSERT_EQ(got.data()[i], h.current[i]) << where << " byte " << i; }
                }
    }
}

TEST_P(MotionForms, LeaveTheFloatingPointStateUsableOnAFreshThread) {
    std::mt19937 rng(13);
    const History h = MakeHistory(6, 2 * 40, rng);
    const EngineRecord record = PackedRecord(40, 6, 80);
    Frame expected(h.current.size()), got(h.current.size());
    const MotionFields fields{h.previous.data(), h.current.data(), nullptr};
    MotionFramePlain(record, expected.data(), fields, MotionPicture{0, 1});
    bool floatingPointWorks = false;
    std::thread worker([&] {
        GetParam().packed(record, got.data(), fields, MotionPicture{0, 1});
        floatingPointWorks = FloatingPointWorks();
    });
    worker.join();
    EXPECT_TRUE(floatingPointWorks);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Wide, MotionForms, testing::ValuesIn(kWideForms, kWideForms + kWideCount),
                         [](const testing::TestParamInfo<MotionForm>& info) { return std::string(info.param.name); });

// --- The selection --------------------------------------------------------------------------

TEST(MotionSelection, LevelTwoPicksTheBodyByWidthAndEveryOtherLevelThePlainForm) {
    struct Case {
        int32_t level, width;
        const MotionForm& form;
    };
    const Case cases[] = {
        {CpuLevelSse, VectorBytesSse2, kWideForms[0]}, {CpuLevelSse, VectorBytesAvx2, kWideForms[1]},
        {CpuLevelSse, VectorBytesMmx, kPlain},         {CpuLevelNone, VectorBytesAvx2, kPlain},
        {CpuLevelMmx, VectorBytesSse2, kPlain},        {CpuLevel3DNow, VectorBytesMmx, kPlain},
        {CpuLevel3DNowExt, VectorBytesAvx2, kPlain},   {7, VectorBytesAvx2, kPlain},
        {-1, VectorBytesSse2, kPlain},                 {CpuLevelSse, 64, kPlain},
    };
    for (const Case& c : cases) {
        const std::string where = "level " + std::to_string(c.level) + " width " + std::to_string(c.width);
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YUY2", c.width), c.form.packed) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "UYVY", c.width), c.form.uyvy) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YV12", c.width), c.form.planar) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "YVU9", c.width), c.form.planar) << where;
        EXPECT_EQ(MotionRoutineForLevel(c.level, "Y41P", c.width), c.form.y41p) << where;
    }
    for (const char* unknown : {"yuy2", "RGB24", "", "YUY2 "})
        EXPECT_EQ(MotionRoutineForLevel(CpuLevelSse, unknown, VectorBytesAvx2), nullptr) << unknown;
    EXPECT_EQ(MotionRoutineForLevel(CpuLevelSse, "YUY2"), MotionFramePlain);
}

}  // namespace

// What every form of the motion-adaptive deinterlace shares: the byte rule (also the tail of
// the SIMD lines), the choice of the lines each rebuilt line reads, and the walks over a
// packed frame and over a WorkFrame's luma. Plain code only, so the SIMD file can inline it
// into its targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "dil_motion.h"
#include "dil_motion_edge.h"

#define MORVATH_MOTION_INLINE __attribute__((always_inline)) inline

// The lines one rebuilt line y reads. Kept lines come from Current: y - 3, y - 1, y + 1 and
// y + 3, a missing one replaced by the nearest kept line on its side. The other field's
// lines (y - 2, y, y + 2, a missing one replaced by line y) come from the fields just before
// and just after the kept field's instant, whose mean predicts the rebuilt byte. Where only
// one of those exists, both name it.
struct MotionLines {
    const uint8_t *keptAbove2, *keptAbove, *keptBelow, *keptBelow2;
    const uint8_t *early, *late;          // line y of the two fields around the kept one
    const uint8_t *earlyUp, *lateUp;      // line y - 2 of the same fields
    const uint8_t *earlyDown, *lateDown;  // line y + 2
    const uint8_t *changeA, *changeB;     // two fields of the other parity, line y: their change
    const uint8_t *beforeAbove, *beforeBelow;  // the kept lines one frame before (or the kept lines themselves)
    const uint8_t *afterAbove, *afterBelow;    // the kept lines one frame after (or the kept lines themselves)
    const uint8_t* woven;                      // line y of Current
    size_t spread;                             // bytes between the same component of two neighbouring pixels
    int32_t searched;  // bit p set: the bytes of index parity p are luma, searched along slopes
};

// The byte rule. For a byte of a rebuilt line, with c and e the kept bytes above and below
// (a and f the next kept ones out), C the woven byte, d the rounding mean of the early and
// late bytes (b and g the same two lines up and down), and the motion at a byte the largest of
// half the change between changeA and changeB and half the summed changes of the two nearest
// kept lines over a frame before and after:
//   m = the largest motion at the byte and at its neighbours `spread` bytes to the left and
//       right (the same component of the next pixel: 2 in packed lines, 1 in a plane), so that
//       a thin moving detail is not taken for still where it happens to match itself;
//   m = 0: C (a still picture keeps the woven byte exactly);
//   C equal to c or to e where c and e differ by less than 4: C (flat areas); across a
//   stronger step the byte is rebuilt like any other moving byte, though C matches one side:
//   on flat colour crossed by a thin moving line (an outline, a ticker's letters) the other
//   field, taken where the line has moved away, matches the kept byte beside the line and
//   would cut the line into dashes;
//   else m grows to cover d's distance outside the kept bytes' span where the lines two up and
//   down agree with it (the edge check), and the spatial prediction s is
//   - where the kept lines cross an edge (|c - e| at least 32) that a slope follows better than
//     the vertical (MotionSlope), the mean of the kept bytes along that slope;
//   - else, where the kept bytes differ more than the early and late bytes do (the temporal
//     prediction is steadier than the picture across the lines), the rounding mean of c and e
//     moved by three eighths of the vertical detail of that prediction, d less the rounding mean
//     of b and g (MotionThreeEighths: half of it works as a sharpening that overshoots on slow
//     vertical motion, a quarter leaves the detail soft);
//   - else that mean moved a quarter of the way away from the rounding mean of a and f (a cubic
//     over the kept lines);
//   each move by MotionLean, in the byte range: means and shifts of bytes, so that every form
//   works in bytes;
//   then, on luma, where the wide edge search found an edge at the byte's sample (its level 1 to
//   4, EdgeDecidePlain) and s is not d, s moves that many quarters of the way towards the value
//   along the edge (EdgeBlend), and where the first m is at least kEdgeFree, m becomes 255 (no
//   clamp below);
//   s clamped to d - m .. d + m and to the byte range is r; the byte is r moved towards the
//   one-frame choice q (C where it lies within 2 of c .. e, else the rounding mean of c and e)
//   by the first m (before the edge check) up to 6 parts of 32:
//     w = min(m, 6), (r (32 - w) + q w + 16) >> 5.
//   Where the picture moves, the woven byte of the same frame that does not comb still helps a
//   little; with the frames before and after both read, the temporal result is the better
//   guess, so it keeps at least 26 parts of 32.
// With no neighbouring field at all, the spatial rule: C where it lies between c and e (it does
// not comb), else the cubic (5 (c + e) - (a + f) + 4) >> 3 in the byte range.
// The most of the one-frame choice in a moving byte, in parts of 32, reached at that motion.
constexpr int kMotionBlendMost = 6;
// The least difference of the kept bytes across which a woven byte equal to one of them is
// rebuilt all the same.
constexpr int kMotionKeepStep = 4;
// The slope search: the least difference across the kept lines that counts as an edge, and the
// slopes tried on each side (in pixels along a kept line, from the rebuilt byte).
constexpr int kMotionEdgeLeast = 32;
constexpr int kMotionSlopeMost = 1;
// A slope's score compares the pair of kept bytes it names and the pairs this many pixels to
// either side: pairs two pixels apart see past a thin outline's own width, which the pairs of
// the neighbouring pixels, crossing the same outline, do not.
constexpr int kMotionScoreReach = 2;

MORVATH_MOTION_INLINE int MotionMax(int x, int y) { return x > y ? x : y; }
MORVATH_MOTION_INLINE int MotionMin(int x, int y) { return x < y ? x : y; }
MORVATH_MOTION_INLINE int MotionAbs(int x) { return x < 0 ? -x : x; }

MORVATH_MOTION_INLINE uint8_t MotionSpatialByte(int a, int c, int e, int f, int woven) {
    if (woven >= MotionMin(c, e) && woven <= MotionMax(c, e))
        return static_cast<uint8_t>(woven);
    const int s = (5 * (c + e) - (a + f) + 4) >> 3;
    return static_cast<uint8_t>(MotionMin(MotionMax(s, 0), 255));
}

// base moved by |x| shifted right by `shift`, towards x's sign, in the byte range.
MORVATH_MOTION_INLINE int MotionLean(int base, int x, int shift) {
    const int v = x >= 0 ? base + (x >> shift) : base - (-x >> shift);
    return MotionMin(MotionMax(v, 0), 255);
}
// About three eighths of v (0 .. 255) in byte operations: the mean of its half and its quarter,
// each rounded down, rounded down.
MORVATH_MOTION_INLINE int MotionThreeEighths(int v) { return ((v >> 1) + (v >> 2)) >> 1; }
// base moved by MotionThreeEighths(|x|) towards x's sign, in the byte range.
MORVATH_MOTION_INLINE int MotionLeanThreeEighths(int base, int x) {
    const int v = x >= 0 ? base + MotionThreeEighths(x) : base - MotionThreeEighths(-x);
    return MotionMin(MotionMax(v, 0), 255);
}

// The edge search's steps, plain (the wide bodies make the same ones on the same buffers).
MORVATH_MOTION_INLINE int EdgeMean(int x, int y) { return (x + y + 1) >> 1; }

// The chunk's sample buffers for samples first - kEdgeMargin .. first + samples + kEdgeMargin
// of lines above, below, above3, below3.
MORVATH_MOTION_INLINE void EdgeFillSamples(EdgeChunk& k, const EdgeLuma& luma, const uint8_t* above, const uint8_t* below,
                            const uint8_t* above3, const uint8_t* below3, size_t first, size_t samples) {
    const ptrdiff_t last = static_cast<ptrdiff_t>(luma.count) - 1;
    for (int j = 0; j < static_cast<int>(samples) + 2 * kEdgeMargin; ++j) {
        ptrdiff_t x = static_cast<ptrdiff_t>(first) + j - kEdgeMargin;
        x = x < 0 ? 0 : x > last ? last : x;
        const size_t at = static_cast<size_t>(x) * luma.step + luma.offset;
        k.above[j] = above[at];
        k.below[j] = below[at];
        k.above3[j] = above3[at];
        k.below3[j] = below3[at];
    }
}

// The window sums of slope q at each unit: the sums of |a[j + q] - b[j - q]| over each block,
// then four blocks two apart.
MORVATH_MOTION_INLINE void EdgeCostPlain(EdgeChunk& k, int q, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int e = 0; e < units + 6; ++e) {
        int sum = 0;
        for (int i = 0; i < kEdgeBlock; ++i) {
            const int j = kEdgeUnit * e + kEdgeFirstBlock + i;
            sum += MotionAbs(k.above[j + q] - k.below[j - q]);
        }
        k.blocks[e] = static_cast<uint16_t>(sum);
    }
    uint16_t* row = k.cost[q + kEdgeSlopeMost];
    for (int u = 0; u < units; ++u)
        row[u] = static_cast<uint16_t>(k.blocks[u] + k.blocks[u + 2] + k.blocks[u + 4] + k.blocks[u + 6]);
}

// The level of a slope of cost `best` against the vertical's `vertical`: one for each of 15/16,
// 3/4, 1/2 and 7/32 of the vertical's cost (in shifts of it, each rounded down) that it does not
// exceed. The last step is the whole move: on aliased stairs, which match a slope as well as an
// edge does, it is taken only where the slope matches more than four times better.
MORVATH_MOTION_INLINE int EdgeLevel(int best, int vertical) {
    return (best <= vertical - (vertical >> 4)) + (best <= vertical - (vertical >> 2)) + (best <= (vertical >> 1)) +
           (best <= (vertical >> 2) - (vertical >> 5));
}

// The value along slope q at buffer index j: the mean of the pair moved a quarter of the way
// away from the mean of the outer pair three times as far along (a cubic along the slope), in
// the byte range.
MORVATH_MOTION_INLINE int EdgeValueAt(const EdgeChunk& k, int j, int q) {
    const int mid = EdgeMean(k.above[j + q], k.below[j - q]);
    return MotionLean(mid, mid - EdgeMean(k.above3[j + 3 * q], k.below3[j - 3 * q]), 2);
}

// The winning slope of each unit: the vertical, unless a slope costs less than every slope tried
// before it, in the order 0, -1, 1, -2, 2, ...
MORVATH_MOTION_INLINE void EdgeChoosePlain(EdgeChunk& k, size_t samples) {
    for (int u = 0; u < EdgeUnitsOf(samples); ++u) {
        int best = k.cost[kEdgeSlopeMost][u], q = 0;
        for (int step = 1; step <= kEdgeSlopeMost; ++step)
            for (int side = -1; side <= 1; side += 2) {
                const int c = k.cost[side * step + kEdgeSlopeMost][u];
                if (c < best) {
                    best = c;
                    q = side * step;
                }
            }
        k.slope[u] = static_cast<uint16_t>(q + kEdgeSlopeMost);
        k.best[u] = static_cast<uint16_t>(best);
    }
}

// Each unit's level: no edge where the vertical wins, where the vertical's mean difference is
// under kEdgeLeast, or where a neighbouring unit's slope differs from it by more than a pixel (the
// guard against a false match in texture: an edge's slope changes slowly along it); then each
// sample's value along its unit's slope.
MORVATH_MOTION_INLINE void EdgeDecidePlain(EdgeChunk& k, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int u = 1; u + 1 < units; ++u) {
        const int s = k.slope[u], vertical = k.cost[kEdgeSlopeMost][u];
        const bool edge = s != kEdgeSlopeMost && vertical >= kEdgeLeast * kEdgeWindow &&
                          MotionAbs(k.slope[u - 1] - s) <= 1 && MotionAbs(k.slope[u + 1] - s) <= 1;
        k.unitSlope[u] = static_cast<uint8_t>(s);
        k.unitLevel[u] = static_cast<uint8_t>(edge ? EdgeLevel(k.best[u], vertical) : 0);
    }
    for (int x = 0; x < static_cast<int>(samples); ++x) {
        const int u = x / kEdgeUnit + 1, level = k.unitLevel[u];
        k.level[x] = static_cast<uint8_t>(level);
        k.value[x] = static_cast<uint8_t>(level ? EdgeValueAt(k, x + kEdgeMargin, k.unitSlope[u] - kEdgeSlopeMost) : 0);
    }
}

// The spatial prediction s moved towards the value v along an edge by `level` quarters, in
// rounding means of bytes.
MORVATH_MOTION_INLINE int EdgeBlend(int s, int v, int level) {
    const int half = EdgeMean(v, s);
    return level >= 4 ? v : level == 3 ? EdgeMean(v, half) : level == 2 ? half : level == 1 ? EdgeMean(s, half) : s;
}

// The motion at byte i of a rebuilt line.
MORVATH_MOTION_INLINE int MotionAt(const MotionLines& l, size_t i) {
    const int c = l.keptAbove[i], e = l.keptBelow[i];
    const int change = MotionAbs(l.changeA[i] - l.changeB[i]) >> 1;
    const int before = (MotionAbs(l.beforeAbove[i] - c) + MotionAbs(l.beforeBelow[i] - e)) >> 1;
    const int after = (MotionAbs(l.afterAbove[i] - c) + MotionAbs(l.afterBelow[i] - e)) >> 1;
    return MotionMax(change, MotionMax(before, after));
}

// The bytes a slope search at a byte reaches on each side of it, and so the bytes at each end
// of a line where no search is made.
MORVATH_MOTION_INLINE size_t MotionSlopeReach(const MotionLines& l) {
    return (kMotionSlopeMost + kMotionScoreReach) * l.spread;
}

// The slope search at byte i of a rebuilt line: the mean of the kept bytes along the slope that
// an edge crossing the kept lines follows, or -1 where none does. A slope k (in pixels, t bytes
// each) pairs the byte k pixels along the line above with the byte k pixels the other way below;
// its score is the sum, at most 255, of the half differences (|x - y| >> 1) of that pair and of
// the pairs kMotionScoreReach pixels to either side: halves, so that three differences across a
// strong edge seldom reach the cap. The guards against false edges in texture and noise: only
// luma bytes whose kept neighbours differ by at least 32 are searched, a slope must score under
// half the vertical's and under every slope tried before it, and a steeper slope of a side is
// tried only where the one before it on that side won.
MORVATH_MOTION_INLINE int MotionSlope(const MotionLines& l, size_t i, size_t bytes) {
    const size_t reach = MotionSlopeReach(l);
    const uint8_t *c = l.keptAbove + i, *e = l.keptBelow + i;
    if (!((l.searched >> (i & 1)) & 1) || i < reach || i + reach >= bytes ||
        MotionAbs(c[0] - e[0]) < kMotionEdgeLeast)
        return -1;
    const ptrdiff_t t = static_cast<ptrdiff_t>(l.spread);
    auto score = [&](int k) {
        int sum = 0;
        for (int j = -kMotionScoreReach; j <= kMotionScoreReach; j += kMotionScoreReach)
            sum += MotionAbs(c[(k + j) * t] - e[(j - k) * t]) >> 1;
        return MotionMin(sum, 255);
    };
    int best = score(0) >> 1, mean = -1;
    for (int side = -1; side <= 1; side += 2)
        for (int k = side; k * side <= kMotionSlopeMost; k += side) {
            const int sc = score(k);
            if (sc >= best)
                break;
            best = sc;
            mean = (c[k * t] + e[-k * t] + 1) >> 1;
        }
    return mean;
}

// Byte i of a rebuilt line of `bytes` bytes, with the edge search's value and level at it (level
// 0 where the byte is not searched or no edge was found).
MORVATH_MOTION_INLINE uint8_t MotionByte(const MotionLines& l, size_t i, size_t bytes, int edgeValue, int edgeLevel) {
    int m = MotionAt(l, i);
    if (i >= l.spread)
        m = MotionMax(m, MotionAt(l, i - l.spread));
    if (i + l.spread < bytes)
        m = MotionMax(m, MotionAt(l, i + l.spread));
    const int c = l.keptAbove[i], e = l.keptBelow[i], woven = l.woven[i];
    if (m == 0 || ((woven == c || woven == e) && MotionAbs(c - e) < kMotionKeepStep))
        return static_cast<uint8_t>(woven);
    const int w = MotionMin(m, kMotionBlendMost);
    const int first = m;
    const int d = (l.early[i] + l.late[i] + 1) >> 1;
    const int b = (l.earlyUp[i] + l.lateUp[i] + 1) >> 1, g = (l.earlyDown[i] + l.lateDown[i] + 1) >> 1;
    const int high = MotionMax(MotionMax(d - e, d - c), MotionMin(b - c, g - e));
    const int low = MotionMin(MotionMin(d - e, d - c), MotionMax(b - c, g - e));
    m = MotionMax(m, MotionMax(low, -high));
    const int ce = (c + e + 1) >> 1;
    int s = MotionAbs(c - e) > MotionAbs(l.early[i] - l.late[i])
                ? MotionLeanThreeEighths(ce, d - ((b + g + 1) >> 1))
                : MotionLean(ce, ce - ((l.keptAbove2[i] + l.keptBelow2[i] + 1) >> 1), 2);
    const int slope = MotionSlope(l, i, bytes);
    if (slope >= 0)
        s = slope;
    if (edgeLevel > 0 && s != d) {
        s = EdgeBlend(s, edgeValue, edgeLevel);
        if (first >= kEdgeFree)
            m = 255;
    }
    const int r = MotionMin(MotionMax(MotionMin(MotionMax(s, d - m), d + m), 0), 255);
    const int low2 = MotionMax(MotionMin(c, e) - 2, 0), high2 = MotionMin(MotionMax(c, e) + 2, 255);
    const int q = woven >= low2 && woven <= high2 ? woven : (c + e + 1) >> 1;
    return static_cast<uint8_t>((r * (32 - w) + q * w + 16) >> 5);
}

// The edge search over samples first .. first + samples - 1 of a rebuilt line, plain: the
// chunk's value and level at each.
MORVATH_MOTION_INLINE void EdgeSearchPlain(EdgeChunk& k, const MotionLines& l, const EdgeLuma& luma, size_t first,
                                           size_t samples) {
    EdgeFillSamples(k, luma, l.keptAbove, l.keptBelow, l.keptAbove2, l.keptBelow2, first, samples);
    for (int q = -kEdgeSlopeMost; q <= kEdgeSlopeMost; ++q)
        EdgeCostPlain(k, q, samples);
    EdgeChoosePlain(k, samples);
    EdgeDecidePlain(k, samples);
}

// A whole rebuilt line of `bytes` bytes, one byte at a time, the edge search made chunk by chunk.
MORVATH_MOTION_INLINE void MotionTail(uint8_t* out, const MotionLines& l, size_t bytes) {
    const EdgeLuma luma = EdgeLumaOf(l.spread, l.searched, bytes);
    EdgeChunk k;
    for (size_t first = 0; first < luma.count; first += kEdgeChunk) {
        const size_t samples = luma.count - first < kEdgeChunk ? luma.count - first : kEdgeChunk;
        EdgeSearchPlain(k, l, luma, first, samples);
        const size_t from = first * luma.step, to = std::min(bytes, (first + samples) * luma.step);
        for (size_t i = from; i < to; ++i) {
            const bool sample = luma.step == 1 || i % luma.step == luma.offset;
            const size_t x = (i - luma.offset) / luma.step - first;
            out[i] = MotionByte(l, i, bytes, sample ? k.value[x] : 0, sample ? k.level[x] : 0);
        }
    }
}
MORVATH_MOTION_INLINE void MotionSpatialTail(uint8_t* out, const MotionLines& l, size_t start, size_t stop) {
    for (size_t i = start; i < stop; ++i)
        out[i] = MotionSpatialByte(l.keptAbove2[i], l.keptAbove[i], l.keptBelow[i], l.keptBelow2[i], l.woven[i]);
}

// A line function of a form: the temporal rule, or (no neighbouring field at all) the spatial
// one; `out` never overlaps a line read.
using MotionLine = void (*)(uint8_t* out, const MotionLines& lines, size_t bytes);

// A picture's fields laid over one plane: `lines` lines of `bytes` bytes, `stride` apart in
// every field, the kept lines of parity `kept`; the walk makes lines firstLine up to stopLine
// of them (the band, clamped to the plane).
struct MotionPlane {
    const uint8_t *previous, *current, *next;
    ptrdiff_t stride;
    size_t bytes;
    int32_t lines;
    int32_t kept;
    int32_t keptIsFirst;
    size_t spread;     // 2 in packed lines, 1 in a plane
    int32_t searched;  // as MotionLines::searched
    int32_t firstLine, stopLine;
};

// The band [first, stop) of a picture of `lines` lines, clamped to it (empty where it lies
// outside).
struct MotionBand {
    int32_t first, stop;
};
MORVATH_MOTION_INLINE MotionBand ClampMotionBand(int32_t firstLine, int32_t stopLine, int32_t lines) {
    const int32_t all = lines > 0 ? lines : 0;
    const int32_t first = firstLine < 0 ? 0 : firstLine > all ? all : firstLine;
    const int32_t stop = stopLine < first ? first : stopLine > all ? all : stopLine;
    return {first, stop};
}

// Rebuilds every line of the band that belongs to the other field and has a kept neighbour
// into out (outStride apart, out pointing at the plane's line 0); kept lines of the band, and
// a lone line without a kept neighbour, are copied from Current when copyKept is set (else out
// holds them already). Every line reads what it reads in the whole plane: the band only
// chooses which lines are written.
template <MotionLine temporal, MotionLine spatial>
MORVATH_MOTION_INLINE void WalkMotionPlane(const MotionPlane& p, uint8_t* out, ptrdiff_t outStride, bool copyKept) {
    const MotionBand band = ClampMotionBand(p.firstLine, p.stopLine, p.lines);
    if (band.first >= band.stop || p.bytes == 0)
        return;
    // The other-parity fields around the kept field's instant: for the earlier field, the
    // later field of Previous and the later field of Current; for the later one, the earlier
    // field of Current and of Next. With only Current's field, its change is measured against
    // the same field one frame further out (Previous for the later kept field, Next for the
    // earlier one).
    const uint8_t* early = p.keptIsFirst ? p.previous : p.current;
    const uint8_t* late = p.keptIsFirst ? p.current : p.next;
    const uint8_t *changeA = early, *changeB = late;
    if (!early || !late) {
        early = late = changeA = p.current;
        changeB = p.keptIsFirst ? p.next : p.previous;
    }
    const bool temporalRule = p.previous || p.next;
    const ptrdiff_t s = p.stride;
    const int32_t kept = p.kept & 1;
    for (int32_t y = band.first; y < band.stop; ++y) {
        uint8_t* o = out + y * outStride;
        const ptrdiff_t at = y * s;
        const bool hasAbove = y > 0, hasBelow = y + 1 < p.lines;
        if ((y & 1) == kept || (!hasAbove && !hasBelow)) {
            if (copyKept)
                std::memcpy(o, p.current + at, p.bytes);
            continue;
        }
        const ptrdiff_t above = hasAbove ? at - s : at + s;
        const ptrdiff_t below = hasBelow ? at + s : at - s;
        const ptrdiff_t above2 = y >= 3 ? at - 3 * s : above;
        const ptrdiff_t below2 = y + 3 < p.lines ? at + 3 * s : below;
        const ptrdiff_t up = y >= 2 ? at - 2 * s : at;
        const ptrdiff_t down = y + 2 < p.lines ? at + 2 * s : at;
        // Without a neighbouring field the spatial line reads Current only; the other slots
        // then name lines of Current, so the record is filled alike in both cases.
        const uint8_t* c = p.current;
        const uint8_t* e0 = temporalRule ? early : c;
        const uint8_t* l0 = temporalRule ? late : c;
        const uint8_t* a0 = temporalRule ? changeA : c;
        const uint8_t* b0 = temporalRule ? changeB : c;
        const uint8_t* before = p.previous ? p.previous : c;
        const uint8_t* after = p.next ? p.next : c;
        const MotionLines l{c + above2,     c + above,      c + below,       c + below2,     e0 + at,
                            l0 + at,        e0 + up,        l0 + up,         e0 + down,      l0 + down,
                            a0 + at,        b0 + at,        before + above,  before + below, after + above,
                            after + below,  c + at,         p.spread,        p.searched};
        if (!temporalRule) {
            spatial(o, l, p.bytes);
            continue;
        }
        temporal(o, l, p.bytes);
    }
}

// The bytes of a line whose index parity is p are searched along slopes where bit p is set:
// the luma of "YUY2" (even bytes) and of "UYVY" (odd bytes), every byte of a luma plane.
constexpr int32_t kMotionLumaEven = 1, kMotionLumaOdd = 2, kMotionLumaAll = 3;

// Packed 4:2:2 frames: H lines of 2W bytes in each field frame, written at OutputPitch; the
// luma on the bytes that `searched` names.
template <MotionLine temporal, MotionLine spatial>
MORVATH_MOTION_INLINE void WalkMotionFrame(const EngineRecord& record, uint8_t* destination,
                                           const MotionFields& fields, const MotionPicture& picture,
                                           int32_t searched) {
    const EngineState& e = record.Engine;
    if (e.ImageHeight <= 0 || e.ImageWidth <= 0)
        return;
    const size_t bytes = 2 * static_cast<size_t>(e.ImageWidth);
    const MotionPlane plane{fields.Previous, fields.Current, fields.Next, static_cast<ptrdiff_t>(bytes), bytes,
                            e.ImageHeight, picture.KeptParity, picture.KeptIsFirst, 2, searched,
                            picture.FirstLine, picture.StopLine};
    WalkMotionPlane<temporal, spatial>(plane, destination, e.OutputPitch, true);
}

MORVATH_MOTION_INLINE size_t WorkFrameBytes(const ConversionState& c) {
    return static_cast<size_t>(c.WorkLumaSize) + 2 * static_cast<size_t>(c.WorkChromaSize);
}

// The bytes of Current that a band of a WorkFrame copies: the region's lines of the band,
// whole WorkWidth lines (the rebuilt ones are overwritten after), and the band's share of the
// bytes outside the region (the other luma lines and the chroma planes), in proportion to its
// lines, so that bands covering the region copy every byte of the frame once and no two write
// the same byte. A region of no lines leaves the whole copy to the band that starts at line 0.
// `offset` is where the region's first line lies in the frame.
MORVATH_MOTION_INLINE void CopyMotionWorkFrameShare(const ConversionState& c, uint8_t* destination,
                                                    const uint8_t* current, ptrdiff_t offset,
                                                    const MotionPicture& picture) {
    const size_t total = WorkFrameBytes(c);
    const int32_t lines = c.CopyLines;
    if (lines <= 0) {
        if (picture.FirstLine <= 0 && picture.StopLine > 0)
            std::memcpy(destination, current, total);
        return;
    }
    const MotionBand band = ClampMotionBand(picture.FirstLine, picture.StopLine, lines);
    if (band.first >= band.stop)
        return;
    const size_t width = static_cast<size_t>(c.WorkWidth);
    const size_t start = static_cast<size_t>(offset);
    const size_t end = std::min(total, start + static_cast<size_t>(lines) * width);
    // The band's own region lines.
    const size_t from = std::min(end, start + static_cast<size_t>(band.first) * width);
    const size_t to = std::min(end, start + static_cast<size_t>(band.stop) * width);
    std::memcpy(destination + from, current + from, to - from);
    // Its share of the rest, counted as if the bytes before the region and after it lay end to end.
    const uint64_t rest = static_cast<uint64_t>(total - (end - start));
    const size_t shareFrom = static_cast<size_t>(rest * static_cast<uint64_t>(band.first) / static_cast<uint64_t>(lines));
    const size_t shareTo = static_cast<size_t>(rest * static_cast<uint64_t>(band.stop) / static_cast<uint64_t>(lines));
    auto copy = [&](size_t restFrom, size_t restTo) {  // rest offsets to frame offsets
        if (restFrom < restTo) {
            const size_t at = restFrom < start ? restFrom : restFrom + (end - start);
            std::memcpy(destination + at, current + at, restTo - restFrom);
        }
    };
    copy(std::min(shareFrom, start), std::min(shareTo, start));  // before the region
    copy(std::max(shareFrom, start), std::max(shareTo, start));  // after it
}

// WorkFrames: the band's share of Current copied, then the band's lines of the copy region's
// luma rebuilt. "Y41P" holds source line s on the region's line CopyLines - 1 - s, so its kept
// parity is counted from the bottom; the rule reads up and down alike, so the walk runs
// top-down over both layouts, and bands count the region's lines from its top in memory.
template <MotionLine temporal, MotionLine spatial>
MORVATH_MOTION_INLINE void WalkMotionWorkFrame(const EngineRecord& record, uint8_t* destination,
                                               const MotionFields& fields, const MotionPicture& picture,
                                               bool bottomUp) {
    const ConversionState& c = record.Conversion;
    // The offset of the region's first luma line, the same in every WorkFrame of the record.
    uint8_t* const base = destination;
    uint8_t* first = bottomUp ? BottomUpPlaneStarts(c, base).Y - static_cast<ptrdiff_t>(c.CopyLines - 1) * c.WorkWidth
                              : TopDownPlaneStarts(c, base).Y;
    const ptrdiff_t offset = first - base;
    CopyMotionWorkFrameShare(c, destination, fields.Current, offset, picture);
    if (c.CopyWidth <= 0 || c.CopyLines <= 1)
        return;
    auto at = [offset](const uint8_t* frame) { return frame ? frame + offset : nullptr; };
    const int32_t kept = bottomUp ? (picture.KeptParity ^ (c.CopyLines - 1)) & 1 : picture.KeptParity & 1;
    const MotionPlane plane{at(fields.Previous), at(fields.Current), at(fields.Next), c.WorkWidth,
                            static_cast<size_t>(c.CopyWidth), c.CopyLines, kept, picture.KeptIsFirst, 1,
                            kMotionLumaAll, picture.FirstLine, picture.StopLine};
    WalkMotionPlane<temporal, spatial>(plane, first, c.WorkWidth, false);
}

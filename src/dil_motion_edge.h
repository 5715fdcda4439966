// The edge search of the motion-adaptive deinterlace: for each luma sample of a rebuilt line,
// the slope (in whole pixels, -kEdgeSlopeMost .. kEdgeSlopeMost) along which the kept lines above
// and below match best over a wide window, the value interpolated along it and how much better
// it matches than the vertical. Everything here is a function of the line's samples alone, with
// the samples past either end of the line taken as the end sample: a chunk of the line (starting
// at a unit), made with margins, gives the bytes the whole line gives, so that every form may cut
// lines alike.
// This file holds the plain form; the wide bodies run the same steps on the same buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Slopes tried, in pixels along a kept line on each side.
constexpr int kEdgeSlopeMost = 3;
constexpr int kEdgeRows = 2 * kEdgeSlopeMost + 1;
// A slope is decided for each unit of kEdgeUnit samples (units lie at multiples of kEdgeUnit from
// the line's start). Its cost is the sum of the absolute differences of its pairs over the
// kEdgeWindow samples centred on the unit: a window that wide sees past texture and noise, whose
// differences are alike along every slope, to the edge that only one slope follows. The sum is
// made of four blocks of eight samples, as vector bodies sum bytes.
constexpr int kEdgeUnit = 4;
constexpr int kEdgeBlock = 8;
constexpr int kEdgeWindow = 32;
// Where the vertical's mean difference over the window is below this, the kept lines match as
// they stand: no edge.
constexpr int kEdgeLeast = 2;
// The first motion from which the result along an edge is not held within the temporal
// prediction's reach: where the picture moves that much, the fields around it show the edge
// elsewhere.
constexpr int kEdgeFree = 32;
// Samples of a chunk at most (its first a multiple of kEdgeUnit), and the samples of margin its
// buffers hold on each side: the window's half, one unit more (the guard reads the neighbouring
// units' slopes) and the slope; and the outer lines' three slopes.
constexpr int kEdgeChunk = 1032;
constexpr int kEdgeMargin = 32;
constexpr int kEdgeBuffer = kEdgeChunk + 2 * kEdgeMargin;
constexpr int kEdgeUnits = kEdgeChunk / kEdgeUnit + 2;  // a chunk's units and one on each side
// Block e (from 0) starts at buffer index kEdgeUnit e + kEdgeFirstBlock; unit u's window (unit u
// being the chunk's unit u - 1) is blocks u, u + 2, u + 4 and u + 6.
constexpr int kEdgeFirstBlock = kEdgeMargin - kEdgeUnit - kEdgeWindow / 2 + kEdgeUnit / 2;
constexpr int kEdgeBlocks = kEdgeUnits + 6;
static_assert(kEdgeChunk % 8 == 0 && kEdgeWindow == 4 * kEdgeBlock && kEdgeBlock == 2 * kEdgeUnit,
              "the window is four blocks, each two units");
static_assert(kEdgeFirstBlock >= kEdgeSlopeMost && kEdgeMargin >= 3 * kEdgeSlopeMost &&
                  kEdgeUnit * (kEdgeUnits + 5) + kEdgeFirstBlock + kEdgeBlock + kEdgeSlopeMost <=
                      kEdgeChunk + 2 * kEdgeMargin + kEdgeUnit,
              "the margins hold every sample a chunk reads");

// The buffers of one chunk: sample x of the line at index x - first + kEdgeMargin. Each holds
// kEdgeSlack entries past its use, for the wide forms' last vectors.
constexpr int kEdgeSlack = 64;
struct EdgeChunk {
    // The luma samples of the kept lines above and below (a, b) and of the kept lines three
    // out (a3, f3), the line's ends repeated.
    alignas(32) uint8_t above[kEdgeBuffer + kEdgeSlack], below[kEdgeBuffer + kEdgeSlack];
    alignas(32) uint8_t above3[kEdgeBuffer + kEdgeSlack], below3[kEdgeBuffer + kEdgeSlack];
    // A slope's block sums, then every slope's window sums at each unit.
    alignas(32) uint16_t blocks[kEdgeBlocks + kEdgeSlack];
    alignas(32) uint16_t cost[kEdgeRows][kEdgeUnits + kEdgeSlack];
    // Each unit's winning slope (plus kEdgeSlopeMost) and its cost; then its slope and level as
    // bytes (level 0: no edge, 1 .. 4: quarters of the way from the prediction to the value
    // along the slope).
    alignas(32) uint16_t slope[kEdgeUnits + kEdgeSlack], best[kEdgeUnits + kEdgeSlack];
    alignas(32) uint8_t unitSlope[kEdgeUnits + kEdgeSlack], unitLevel[kEdgeUnits + kEdgeSlack];
    // Each sample's value along its unit's slope and its unit's level (0 where no edge), index x
    // for sample first + x.
    alignas(32) uint8_t value[kEdgeChunk + kEdgeSlack];
    alignas(32) uint8_t level[kEdgeChunk + kEdgeSlack];
};

// Where the luma of a line lies: every `step`-th byte from `offset`; `count` samples.
struct EdgeLuma {
    size_t step, offset, count;
};
inline EdgeLuma EdgeLumaOf(size_t spread, int32_t searched, size_t bytes) {
    const size_t offset = spread == 1 || (searched & 1) ? 0 : 1;
    return {spread, offset, bytes > offset ? (bytes - offset + spread - 1) / spread : 0};
}

inline int EdgeAbs(int x) { return x < 0 ? -x : x; }
inline int EdgeMean(int x, int y) { return (x + y + 1) >> 1; }

// The chunk's sample buffers for samples first - kEdgeMargin .. first + samples + kEdgeMargin
// of lines above, below, above3, below3.
inline void EdgeFillSamples(EdgeChunk& k, const EdgeLuma& luma, const uint8_t* above, const uint8_t* below,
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

// The units a chunk of `samples` samples decides, with one on each side.
inline int EdgeUnitsOf(size_t samples) { return static_cast<int>((samples + kEdgeUnit - 1) / kEdgeUnit) + 2; }

// The window sums of slope q at each unit: the sums of |a[j + q] - b[j - q]| over each block,
// then four blocks two apart.
inline void EdgeCostPlain(EdgeChunk& k, int q, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int e = 0; e < units + 6; ++e) {
        int sum = 0;
        for (int i = 0; i < kEdgeBlock; ++i) {
            const int j = kEdgeUnit * e + kEdgeFirstBlock + i;
            sum += EdgeAbs(k.above[j + q] - k.below[j - q]);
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
inline int EdgeLevel(int best, int vertical) {
    return (best <= vertical - (vertical >> 4)) + (best <= vertical - (vertical >> 2)) + (best <= (vertical >> 1)) +
           (best <= (vertical >> 2) - (vertical >> 5));
}

// The value along slope q at buffer index j: the mean of the pair moved a quarter of the way
// away from the mean of the outer pair three times as far along (a cubic along the slope), in
// the byte range.
inline int EdgeValueAt(const EdgeChunk& k, int j, int q) {
    const int mid = EdgeMean(k.above[j + q], k.below[j - q]);
    const int out = EdgeMean(k.above3[j + 3 * q], k.below3[j - 3 * q]);
    const int x = mid - out;
    const int v = x >= 0 ? mid + (x >> 2) : mid - (-x >> 2);
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The winning slope of each unit: the vertical, unless a slope costs less than every slope tried
// before it, in the order 0, -1, 1, -2, 2, ...
inline void EdgeChoosePlain(EdgeChunk& k, size_t samples) {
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
inline void EdgeDecidePlain(EdgeChunk& k, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int u = 1; u + 1 < units; ++u) {
        const int s = k.slope[u], vertical = k.cost[kEdgeSlopeMost][u];
        const bool edge = s != kEdgeSlopeMost && vertical >= kEdgeLeast * kEdgeWindow &&
                          EdgeAbs(k.slope[u - 1] - s) <= 1 && EdgeAbs(k.slope[u + 1] - s) <= 1;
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
inline int EdgeBlend(int s, int v, int level) {
    const int half = EdgeMean(v, s);
    return level >= 4 ? v : level == 3 ? EdgeMean(v, half) : level == 2 ? half : level == 1 ? EdgeMean(s, half) : s;
}

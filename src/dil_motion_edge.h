// The edge search of the motion-adaptive deinterlace: for each luma sample of a rebuilt line,
// the slope (in whole pixels, -kEdgeSlopeMost .. kEdgeSlopeMost) along which the kept lines above
// and below match best over a wide window, the value interpolated along it and how much better
// it matches than the vertical. Everything here is a function of the line's samples alone, with
// the samples past either end of the line taken as the end sample: a chunk of the line, made
// with margins, gives the bytes the whole line gives, so that every form may cut lines alike.
// This file holds the plain form; the wide bodies run the same steps on the same buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Slopes tried, in pixels along a kept line on each side.
constexpr int kEdgeSlopeMost = 3;
// The cost of a slope at a sample is a mean of the absolute differences of its pairs over
// 2^kEdgeTreeLevels neighbouring samples, taken as a tree of rounding means of pairs (which works
// in byte lanes): a window that wide sees past texture and noise, whose differences are alike along
// every slope, to the edge that only one slope follows.
constexpr int kEdgeTreeLevels = 5;
constexpr int kEdgeWindow = 1 << kEdgeTreeLevels;
// Where the vertical's cost is below this, the kept lines match as they stand: no edge.
constexpr int kEdgeLeast = 2;
// The first motion from which the result along an edge is not held within the temporal
// prediction's reach: where the picture moves that much, the fields around it show the edge
// elsewhere.
constexpr int kEdgeFree = 32;
// Samples of a chunk, and the samples of margin its buffers hold on each side: the window's half
// and one more (the guard reads the neighbours' slopes), the slope and the outer lines' three
// slopes, rounded up.
constexpr int kEdgeChunk = 512;
constexpr int kEdgeMargin = 32;
constexpr int kEdgeBuffer = kEdgeChunk + 2 * kEdgeMargin;
constexpr int kEdgeRows = 2 * kEdgeSlopeMost + 1;
static_assert(kEdgeMargin >= kEdgeWindow / 2 + 1 + kEdgeSlopeMost && kEdgeMargin >= 3 * kEdgeSlopeMost,
              "the margin holds every sample a chunk reads");

// The buffers of one chunk: sample x of the line at index x - first + kEdgeMargin. Each holds
// kEdgeSlack bytes past its use, for the wide forms' last vectors.
constexpr int kEdgeSlack = 64;
struct EdgeChunk {
    // The luma samples of the kept lines above and below (a, b) and of the kept lines three
    // out (a3, f3), the line's ends repeated.
    alignas(32) uint8_t above[kEdgeBuffer + kEdgeSlack], below[kEdgeBuffer + kEdgeSlack];
    alignas(32) uint8_t above3[kEdgeBuffer + kEdgeSlack], below3[kEdgeBuffer + kEdgeSlack];
    // A slope's differences, then its tree, in place; and the costs of every slope at the
    // samples the chunk decides (index j for sample first - 1 + j).
    alignas(32) uint8_t tree[kEdgeBuffer + kEdgeSlack];
    alignas(32) uint8_t cost[kEdgeRows][kEdgeChunk + 2 + kEdgeSlack];
    // Each decided sample's winning slope (plus kEdgeSlopeMost) and its cost (indexed alike);
    // the value along it and its level (0: no edge, 1 .. 4: quarters of the way from the
    // prediction to the value), index x for sample first + x.
    alignas(32) uint8_t slope[kEdgeChunk + 2 + kEdgeSlack], best[kEdgeChunk + 2 + kEdgeSlack];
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

// The cost of slope q at every buffer index from kEdgeMargin - 1 for samples + 2 indices: the
// differences |a[j + q] - b[j - q]|, then the tree's levels in place (level L at j the mean of
// level L - 1 at j and at j + 2^(L-1)), read kEdgeWindow / 2 back.
inline void EdgeCostPlain(EdgeChunk& k, int q, size_t samples) {
    const int used = static_cast<int>(samples) + 2 * kEdgeMargin;
    int stop = used - kEdgeSlopeMost;
    for (int j = kEdgeSlopeMost; j < stop; ++j)
        k.tree[j] = static_cast<uint8_t>(EdgeAbs(k.above[j + q] - k.below[j - q]));
    for (int span = 1; span < kEdgeWindow; span *= 2) {
        stop -= span;
        for (int j = kEdgeSlopeMost; j < stop; ++j)
            k.tree[j] = static_cast<uint8_t>(EdgeMean(k.tree[j], k.tree[j + span]));
    }
    uint8_t* row = k.cost[q + kEdgeSlopeMost];
    for (int j = 0; j < static_cast<int>(samples) + 2; ++j)
        row[j] = k.tree[j + kEdgeMargin - 1 - kEdgeWindow / 2];
}

// The level of a slope of cost `best` against the vertical's `vertical`: one for each of 7/8, 3/4,
// 1/2 and 1/4 of the vertical's cost (each rounded down) that it does not exceed.
inline int EdgeLevel(int best, int vertical) {
    return (best <= vertical - (vertical >> 3)) + (best <= vertical - (vertical >> 2)) + (best <= (vertical >> 1)) +
           (best <= (vertical >> 2));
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

// The winning slope at each of the samples + 2 decided indices (from the sample before the
// chunk's first to the one after its last): the vertical, unless a slope costs less than every
// slope tried before it, in the order 0, -1, 1, -2, 2, ...
inline void EdgeChoosePlain(EdgeChunk& k, size_t samples) {
    for (int j = 0; j < static_cast<int>(samples) + 2; ++j) {
        int best = k.cost[kEdgeSlopeMost][j], q = 0;
        for (int step = 1; step <= kEdgeSlopeMost; ++step)
            for (int side = -1; side <= 1; side += 2) {
                const int c = k.cost[side * step + kEdgeSlopeMost][j];
                if (c < best) {
                    best = c;
                    q = side * step;
                }
            }
        k.slope[j] = static_cast<uint8_t>(q + kEdgeSlopeMost);
    }
}

// Each sample's value and level: no edge where the vertical wins, where the vertical's cost is
// under kEdgeLeast, or where a neighbouring sample's slope differs from it by more than a pixel
// (the guard against a false match in texture: an edge's slope changes slowly along it).
inline void EdgeDecidePlain(EdgeChunk& k, size_t samples) {
    for (int x = 0; x < static_cast<int>(samples); ++x) {
        const int s = k.slope[x + 1], q = s - kEdgeSlopeMost;
        const int vertical = k.cost[kEdgeSlopeMost][x + 1], best = k.cost[s][x + 1];
        const bool edge = q != 0 && vertical >= kEdgeLeast && EdgeAbs(k.slope[x] - s) <= 1 &&
                          EdgeAbs(k.slope[x + 2] - s) <= 1;
        k.level[x] = static_cast<uint8_t>(edge ? EdgeLevel(best, vertical) : 0);
        k.value[x] = static_cast<uint8_t>(edge ? EdgeValueAt(k, x + kEdgeMargin, q) : 0);
    }
}

// The spatial prediction s moved towards the value v along an edge by `level` quarters, in
// rounding means of bytes.
inline int EdgeBlend(int s, int v, int level) {
    const int half = EdgeMean(v, s);
    return level >= 4 ? v : level == 3 ? EdgeMean(v, half) : level == 2 ? half : level == 1 ? EdgeMean(s, half) : s;
}

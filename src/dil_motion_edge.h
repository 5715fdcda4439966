// The edge search of the motion-adaptive deinterlace: for each luma sample of a rebuilt line,
// the slope (in whole pixels, -kEdgeSlopeMost .. kEdgeSlopeMost) along which the kept lines above
// and below match best over a wide window, the value interpolated along it and how much better
// it matches than the vertical: its constants and the buffers of a chunk of a line, which the
// plain steps (dil_motion_walk.h) and the wide bodies' (dil_motion_step.h) share. Everything is a
// function of the line's samples alone, with the samples past either end of the line taken as
// the end sample: a chunk of the line (starting at a unit), made with margins, gives the bytes
// the whole line gives, so that every form may cut lines alike.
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

// The units a chunk of `samples` samples decides, with one on each side.
inline int EdgeUnitsOf(size_t samples) { return static_cast<int>((samples + kEdgeUnit - 1) / kEdgeUnit) + 2; }

// The line functions of one wide body of the motion-adaptive deinterlace, read once per body by
// dil_motion_simd.cpp inside the body's namespace, after its vector operations (Vec, kVector,
// MOTION_ISA and the helpers named below, Blend8 among them). The bytes are MotionByte's: the
// motion, the mean, the keep tests, the edge check, the slope search, the clamp and the
// one-frame choice in 8-bit lanes, the spatial rule's cubic and the move towards that choice in 16-bit lanes,
// both halves of each vector packed back with saturation to the byte range.

// floor((x + y) / 2) of bytes: the rounding-up average less the dropped low bit.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec HalfSum(Vec x, Vec y) { return Sub8(Avg8(x, y), And(Xor(x, y), Set8(1))); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec AbsDiff8(Vec x, Vec y) { return Or(SubSat8(x, y), SubSat8(y, x)); }
// |x - y| >> 1 of bytes from their rounding-up average: max(x, y) - ((x + y + 1) >> 1).
MORVATH_SIMD_INLINE(MOTION_ISA) Vec HalfDiff8(Vec x, Vec y, Vec average) { return Sub8(Max8(x, y), average); }
MORVATH_SIMD_INLINE(MOTION_ISA) Vec HalfDiff8(Vec x, Vec y) { return HalfDiff8(x, y, Avg8(x, y)); }

// The motion at bytes i to i + kVector - 1 (MotionAt); without a frame after, its term is 0.
template <bool withAfter>
MORVATH_SIMD_INLINE(MOTION_ISA) Vec MotionVec(const MotionLines& l, size_t i, Vec c, Vec e) {
    const Vec change = HalfDiff8(Load(l.changeA + i), Load(l.changeB + i));
    const Vec before = HalfSum(AbsDiff8(Load(l.beforeAbove + i), c), AbsDiff8(Load(l.beforeBelow + i), e));
    if (!withAfter)
        return Max8(change, before);
    const Vec after = HalfSum(AbsDiff8(Load(l.afterAbove + i), c), AbsDiff8(Load(l.afterBelow + i), e));
    return Max8(change, Max8(before, after));
}

MORVATH_SIMD_INLINE(MOTION_ISA) Vec Cubic16(Vec a, Vec c, Vec e, Vec f) {
    const Vec near = Add16(c, e);
    return Sra16by3(Sub16(Add16(Add16(Sl16by2(near), near), Set16(4)), Add16(a, f)));
}
// The spatial rule's cubic (5 (c + e) - (a + f) + 4) >> 3, in 16-bit halves.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Cubic8(Vec a, Vec c, Vec e, Vec f) {
    return PackSat16(Cubic16(WidenLow(a), WidenLow(c), WidenLow(e), WidenLow(f)),
                     Cubic16(WidenHigh(a), WidenHigh(c), WidenHigh(e), WidenHigh(f)));
}
// All ones where x is 0.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec IsZero(Vec x) { return CmpEq8(x, Zero()); }

// The half differences across the kept lines along each slope k (-kMotionSlopeMost ..
// kMotionSlopeMost, row k + kMotionSlopeMost): at byte j, |above[j + k t] - below[j - k t]| >> 1,
// t = spread; and the rounding means of the same pairs (the row of slope 0 unused).
constexpr int kSlopeRows = 2 * kMotionSlopeMost + 1;

// The bytes of a line made per chunk (a line of 1920 pixels in four), and a chunk with the bytes
// kMotionScoreReach pixels to either side (spread at most 2) and a vector of room (ZeroEdge):
// the size of its buffers.
constexpr size_t kChunk = 1024;
constexpr size_t kChunkMargin = kMotionScoreReach * 2;
constexpr size_t kChunkBuffer = kChunk + 2 * kChunkMargin + 32;
// The rows of a chunk, one array on the line function's stack, so that every row is reached at
// a fixed offset from the same index.
using ChunkRows = uint8_t[kSlopeRows][kChunkBuffer];

// A slope's score from its row of differences: the byte's and those kMotionScoreReach pixels
// away, summed with saturation.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec SlopeScore(const uint8_t* row, ptrdiff_t t) {
    const ptrdiff_t u = kMotionScoreReach * t;
    return AddSat8(AddSat8(Load(row - u), Load(row)), Load(row + u));
}

// MotionSlope of bytes i to i + kVector - 1 where they are at least MotionSlopeReach from both
// ends of the line (MotionStep masks the others), from the differences `across` and the
// `means` (rows as above, byte i at offset `at`): s replaced by the mean along the winning slope.
// Scores are saturating sums of bytes, as MotionSlope caps them at 255. The slopes are tried in
// MotionSlope's order, each winner's mean replacing the one before, so the last winner stands;
// a slope wins where its score is under the best so far, which is then min(best, score), and
// "not won" is that minimum still equal to the best. A lane where `weak` is set starts from a
// best of 0, which no score beats.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec SlopeSearch(const MotionLines& l, const ChunkRows& across,
                                                const ChunkRows& means, size_t at, Vec s, Vec weak) {
    const ptrdiff_t t = static_cast<ptrdiff_t>(l.spread);
    Vec best = AndNot(weak, And(Srl16<1>(SlopeScore(across[kMotionSlopeMost] + at, t)), Set8(0x7F)));
    for (int side = 0; side < 2; ++side) {
        const int sign = side == 0 ? -1 : 1;
        // All ones in the lanes where a slope of this side lost: its steeper ones are not tried,
        // their scores raised to 255 so that they cannot win.
        Vec lost = Zero();
        for (int step = 1; step <= kMotionSlopeMost; ++step) {
            const int row = sign * step + kMotionSlopeMost;
            Vec sc = SlopeScore(across[row] + at, t);
            if (step > 1)
                sc = Or(sc, lost);
            const Vec next = Min8(best, sc);
            lost = CmpEq8(next, best);
            s = Select(lost, s, Load(means[row] + at));
            best = next;
        }
    }
    return s;
}

// Bytes i to i + kVector - 1, with `motion` holding the motion of bytes i - spread onwards, the
// slope rows holding byte i at offset `at`, and `edgeBelow` the difference across the kept lines
// that no edge exceeds in each lane: kMotionEdgeLeast - 1 where the byte is searched along
// slopes, 255 where it is not.
// The edge check and the clamp stay in bytes: with m >= 0 only their positive parts count,
//   max(m, low, -high) = max(m, min(d -. max(c, e), max(b -. c, g -. e)),
//                               min(min(c, e) -. d, max(c -. b, e -. g)))
// (x -. y the saturating difference), and clamping s to d - m .. d + m and then to the byte
// range is clamping s, packed with saturation, to d -. m .. d +. m (saturating sum).
MORVATH_SIMD_INLINE(MOTION_ISA) void MotionStep(uint8_t* out, const MotionLines& l, size_t i, const uint8_t* motion,
                                                const ChunkRows& differences, const ChunkRows& means,
                                                size_t at, Vec edgeBelow) {
    const size_t r = l.spread;
    const Vec m = Max8(Load(motion + r), Max8(Load(motion), Load(motion + 2 * r)));
    const Vec c = Load(l.keptAbove + i), e = Load(l.keptBelow + i), woven = Load(l.woven + i);
    const Vec low = Min8(c, e), high = Max8(c, e), across = Sub8(high, low);
    const Vec level = IsZero(SubSat8(across, Set8(kMotionKeepStep - 1)));
    const Vec keep = Or(CmpEq8(m, Zero()), And(level, Or(CmpEq8(woven, c), CmpEq8(woven, e))));
    const Vec early = Load(l.early + i), late = Load(l.late + i);
    const Vec d = Avg8(early, late);
    const Vec b = Avg8(Load(l.earlyUp + i), Load(l.lateUp + i));
    const Vec g = Avg8(Load(l.earlyDown + i), Load(l.lateDown + i));
    const Vec above = Min8(SubSat8(d, high), Max8(SubSat8(b, c), SubSat8(g, e)));
    const Vec below = Min8(SubSat8(low, d), Max8(SubSat8(c, b), SubSat8(e, g)));
    const Vec spread = Max8(m, Max8(above, below));
    // The spatial prediction: the mean of the kept bytes leaning along the temporal detail where
    // the kept bytes differ more than the early and late ones (three eighths of |d - bg|), else
    // away from the kept bytes two out (a quarter of |ce - af|); the slope's mean where an edge of
    // at least kMotionEdgeLeast across the kept lines found one. Both leans are made once, on the
    // pair chosen first: with h = |x - y| >> 1, a quarter is h less h / 2 rounded up, three
    // eighths h less h / 4 rounded up, both rounding-up averages with 0.
    const Vec ce = Avg8(c, e);
    const Vec flat = IsZero(SubSat8(across, Sub8(Max8(early, late), Min8(early, late))));
    const Vec x = Select(flat, ce, d);
    const Vec y = Select(flat, Avg8(Load(l.keptAbove2 + i), Load(l.keptBelow2 + i)), Avg8(b, g));
    const Vec up = SubSat8(x, y), down = SubSat8(y, x);
    const Vec half = And(Srl16<1>(Or(up, down)), Set8(0x7F));
    const Vec halfUp = Avg8(half, Zero());
    // flat: avg(halfUp, halfUp) = halfUp; else avg(halfUp, 0), h / 4 rounded up.
    const Vec move = Sub8(half, Avg8(halfUp, And(flat, halfUp)));
    const Vec lean = SubSat8(AddSat8(ce, Min8(move, up)), Min8(move, down));
    const Vec weak = IsZero(SubSat8(across, edgeBelow));
    const Vec s = SlopeSearch(l, differences, means, at, lean, weak);
    const Vec clamped = Min8(Max8(s, SubSat8(d, spread)), AddSat8(d, spread));
    // The one-frame choice: C where its distance outside c .. e is at most 2, else the rounding
    // mean of c and e.
    const Vec outside = Or(SubSat8(low, woven), SubSat8(woven, high));
    const Vec q = Select(CmpEq8(SubSat8(outside, Set8(2)), Zero()), woven, Avg8(c, e));
    const Vec w = Min8(m, Set8(kMotionBlendMost));
    Store(out + i, Select(keep, woven, Blend8(clamped, q, w)));
}

// Vectors over the whole line in chunks (kChunk bytes, the buffers sized above): first the motion
// and the differences and means along every slope of the chunk's bytes and of kMotionScoreReach
// pixels to either side (the slope scores reach that far; the motion needs one pixel), into
// buffers; then the chunk's bytes from them.
// In every pass the last vector ends at the end of its range, overlapping the one before it (the
// output never overlaps a line read, so the overlap rewrites the same bytes). Nothing is read
// outside the line: the motion of a neighbour outside it is 0 in the buffer (it adds nothing
// to the largest, as MotionByte leaves it out), the slope rows are filled only where both their
// bytes are in the line, and the bytes nearer than MotionSlopeReach to an end, whose rows are
// not whole, are not searched. Lines too short for that go byte by byte.
//
// 255 in the first 32 bytes, then 0; and the other way round: at an offset, the lanes of the
// bytes before, or from, a point in a vector.
alignas(64) constexpr uint8_t kLanesBefore[64] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
alignas(64) constexpr uint8_t kLanesFrom[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// Zeroes the n bytes at p, fewer than a vector (the buffers' edges outside the line), with one
// store that may run on into bytes the first pass fills after it, or into the vector of room
// past a buffer's end; most edges are empty, which skips the store.
static_assert((kMotionSlopeMost + kMotionScoreReach) * 2 < kVector, "a buffer's edge fits one vector");
MORVATH_SIMD_INLINE(MOTION_ISA) void ZeroEdge(uint8_t* p, size_t n) {
    if (n != 0)
        Store(p, Zero());
}

// edgeBelow of MotionStep for the vector at byte i of a line: the lanes of the bytes nearer
// than `reach` to an end are not searched.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec EdgeLanes(size_t i, size_t bytes, size_t reach, Vec even, Vec odd) {
    Vec edgeBelow = (i & 1) ? odd : even;
    if (i < reach)
        edgeBelow = Max8(edgeBelow, Load(kLanesBefore + 32 - (reach - i)));
    if (i + kVector > bytes - reach)
        edgeBelow = Max8(edgeBelow, Load(kLanesFrom + 32 - (bytes - reach - i)));
    return edgeBelow;
}

template <bool withAfter>
MORVATH_SIMD_INLINE(MOTION_ISA) void MotionLineBody(uint8_t* out, const MotionLines& lines, size_t bytes) {
    // A local copy: the stores to `out` cannot alias it, so its pointers need not be read again
    // after every store.
    const MotionLines l = lines;
    // Rows are whole from rowReach on: the pair of slope k at byte j reads j + k t and j - k t.
    const size_t r = l.spread, reach = MotionSlopeReach(l), margin = kMotionScoreReach * r,
                 rowReach = kMotionSlopeMost * r;
    if (bytes < kVector + 2 * reach) {
        MotionTail(out, l, 0, bytes, bytes);
        return;
    }
    // edgeBelow of MotionStep for a vector that starts on an even and on an odd byte.
    const int even = (l.searched & 1) ? kMotionEdgeLeast - 1 : 0xFF, odd = (l.searched & 2) ? kMotionEdgeLeast - 1 : 0xFF;
    const Vec edgeBelowEven = Set16(even | odd << 8), edgeBelowOdd = Set16(odd | even << 8);
    alignas(32) uint8_t motion[kChunkBuffer];
    alignas(32) ChunkRows differences;
    alignas(32) ChunkRows means;
    for (size_t start = 0; start < bytes; start += kChunk) {
        size_t end = start + kChunk < bytes ? start + kChunk : bytes;
        if (end - start < kVector)
            start = end - kVector;
        // Buffer byte q holds byte start - margin + q of the line.
        const ptrdiff_t base = static_cast<ptrdiff_t>(start) - static_cast<ptrdiff_t>(margin);
        const size_t from = start < margin ? 0 : start - margin, to = end + margin < bytes ? end + margin : bytes;
        const size_t rowFrom = from > rowReach ? from : rowReach, rowTo = to < bytes - rowReach ? to : bytes - rowReach;
        // The buffers' bytes outside the line (and the rows' near its ends) hold 0.
        const size_t used = end - start + 2 * margin;
        ZeroEdge(motion, from - base);
        ZeroEdge(motion + (to - base), used - (to - base));
        for (int row = 0; row < kSlopeRows; ++row) {
            ZeroEdge(differences[row], rowFrom - base);
            ZeroEdge(differences[row] + (rowTo - base), used - (rowTo - base));
            if (row != kMotionSlopeMost) {  // the vertical's means are not read
                ZeroEdge(means[row], rowFrom - base);
                ZeroEdge(means[row] + (rowTo - base), used - (rowTo - base));
            }
        }
        // The motion of the bytes before rowFrom and from rowTo (fewer than a vector each: the
        // rows stop only rowReach bytes short of the line's ends), then of the rest in one pass
        // with the slope rows, the kept bytes read once for the motion and the vertical row.
        const size_t ends[2] = {from, to - kVector};
        for (const size_t j : ends)
            if (j < rowFrom || j + kVector > rowTo)
                Store(motion + (j - base), MotionVec<withAfter>(l, j, Load(l.keptAbove + j), Load(l.keptBelow + j)));
        static_assert(kSlopeRows == 3, "the pass fills the rows of the slopes -1, 0 and 1");
        const ptrdiff_t t = static_cast<ptrdiff_t>(r);
        for (size_t j = rowFrom;; j += kVector) {
            if (rowTo - j < kVector) {
                if (j == rowTo)
                    break;
                j = rowTo - kVector;
            }
            const Vec c = Load(l.keptAbove + j), e = Load(l.keptBelow + j);
            const Vec leftAbove = Load(l.keptAbove + j - t), rightBelow = Load(l.keptBelow + j + t);
            const Vec rightAbove = Load(l.keptAbove + j + t), leftBelow = Load(l.keptBelow + j - t);
            const Vec m = MotionVec<withAfter>(l, j, c, e);
            const size_t q = j - base;
            Store(motion + q, m);
            const Vec meanLeft = Avg8(leftAbove, rightBelow), meanRight = Avg8(rightAbove, leftBelow);
            Store(differences[kMotionSlopeMost] + q, HalfDiff8(c, e));
            Store(differences[kMotionSlopeMost - 1] + q, HalfDiff8(leftAbove, rightBelow, meanLeft));
            Store(means[kMotionSlopeMost - 1] + q, meanLeft);
            Store(differences[kMotionSlopeMost + 1] + q, HalfDiff8(rightAbove, leftBelow, meanRight));
            Store(means[kMotionSlopeMost + 1] + q, meanRight);
        }
        // The whole vectors of the chunk, those within `reach` of an end with their lanes masked,
        // the others (all of them but at the line's ends) with the chunk's parity; then the last
        // vector, ending at the chunk's end.
        const size_t whole = start + (end - start) / kVector * kVector;
        const size_t safeFrom = std::min(std::max(start, reach), whole);
        const size_t safeTo = std::max(safeFrom, std::min(whole, bytes - reach - kVector + 1));
        // Buffer byte q of byte i of the line: i - start + margin; the motion is read from spread
        // bytes before it.
        size_t i = start;
        for (; i < safeFrom; i += kVector)
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin,
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd));
        const Vec edgeBelow = (start & 1) ? edgeBelowOdd : edgeBelowEven;
        for (; i < safeTo; i += kVector)
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin, edgeBelow);
        for (; i < whole; i += kVector)
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin,
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd));
        if (whole < end) {
            i = end - kVector;
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin,
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd));
        }
    }
}

__attribute__((target(MOTION_ISA))) void MotionLineWide(uint8_t* out, const MotionLines& l, size_t bytes) {
    // Without a frame after, both "after" lines are the kept lines themselves.
    if (l.afterAbove == l.keptAbove && l.afterBelow == l.keptBelow)
        MotionLineBody<false>(out, l, bytes);
    else
        MotionLineBody<true>(out, l, bytes);
}

MORVATH_SIMD_INLINE(MOTION_ISA) void SpatialStep(uint8_t* out, const MotionLines& l, size_t i) {
    const Vec a = Load(l.keptAbove2 + i), c = Load(l.keptAbove + i), e = Load(l.keptBelow + i),
              f = Load(l.keptBelow2 + i), woven = Load(l.woven + i);
    // Between c and e: neither min(c, e) above it nor max(c, e) below it.
    const Vec between = And(CmpEq8(Max8(woven, Min8(c, e)), woven), CmpEq8(Min8(woven, Max8(c, e)), woven));
    Store(out + i, Select(between, woven, Cubic8(a, c, e, f)));
}

__attribute__((target(MOTION_ISA))) void SpatialLineWide(uint8_t* out, const MotionLines& l, size_t bytes) {
    if (bytes < kVector) {
        MotionSpatialTail(out, l, 0, bytes);
        return;
    }
    size_t i = 0;
    for (; bytes - i >= kVector; i += kVector)
        SpatialStep(out, l, i);
    if (i < bytes)
        SpatialStep(out, l, bytes - kVector);
}

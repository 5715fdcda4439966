// The line functions of one wide body of the motion-adaptive deinterlace, read once per body by
// dil_motion_simd.cpp inside the body's namespace, after its vector operations (Vec, kVector,
// MOTION_ISA and the helpers named below, Blend8 among them). The bytes are MotionByte's: the
// motion, the mean, the keep tests, the edge check, the slope search, the clamp and the
// one-frame choice in 8-bit lanes, the spatial rule's cubic and the move towards that choice in 16-bit lanes,
// both halves of each vector packed back with saturation to the byte range; the wide edge search
// on each chunk's luma samples first (its sums in 16-bit lanes), its values and levels then read
// beside each vector's bytes.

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

// The edge search in vectors, step by step as its plain form (dil_motion_edge.h) on the same
// buffers. A pass over a buffer runs in whole vectors from its first index and may run past its
// last one: the buffers hold a vector's slack, and what a pass writes past its range is read
// only by what lies past the next pass's range. Every such read is of a byte written before
// (the slack is cleared first), so no byte of the result depends on memory never written.

// MotionLean(base, x - y, shift) of bytes: only one of the two saturating differences is not 0.
template <int shift>
MORVATH_SIMD_INLINE(MOTION_ISA) Vec Lean8(Vec base, Vec x, Vec y) {
    const Vec mask = Set8(0xFF >> shift);
    return SubSat8(AddSat8(base, And(Srl16<shift>(SubSat8(x, y)), mask)), And(Srl16<shift>(SubSat8(y, x)), mask));
}

// The samples of line p at sample x (step 1 or 2, offset 0 or 1) for kVector samples.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec EdgeSamples(const uint8_t* p, const EdgeLuma& luma, size_t x) {
    if (luma.step == 1)
        return Load(p + x);
    const uint8_t* q = p + 2 * x;
    const Vec low = Load(q), high = Load(q + kVector);
    if (luma.offset == 0)
        return PackInOrder16(And(low, Set16(0xFF)), And(high, Set16(0xFF)));
    return PackInOrder16(Srl16<8>(low), Srl16<8>(high));
}

MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeFillWide(EdgeChunk& k, const EdgeLuma& luma, const MotionLines& l,
                                                  size_t first, size_t samples) {
    const int used = static_cast<int>(samples) + 2 * kEdgeMargin;
    // Buffer indices whose sample lies in the line: from .. to - 1; before them the line's first
    // sample repeated, from them on its last.
    const ptrdiff_t shift = static_cast<ptrdiff_t>(first) - kEdgeMargin;  // sample of index 0
    const ptrdiff_t from = shift < 0 ? -shift : 0;
    ptrdiff_t to = static_cast<ptrdiff_t>(luma.count) - shift;
    if (to > used)
        to = used;
    const uint8_t* lines[4] = {l.keptAbove, l.keptBelow, l.keptAbove2, l.keptBelow2};
    uint8_t* buffers[4] = {k.above, k.below, k.above3, k.below3};
    const size_t last = (luma.count - 1) * luma.step + luma.offset;
    for (int n = 0; n < 4; ++n) {
        // The ends first, in whole vectors (the inside is written over them after).
        const Vec head = Set8(lines[n][luma.offset]), tail = Set8(lines[n][last]);
        for (ptrdiff_t j = 0; j < from; j += kVector)
            Store(buffers[n] + j, head);
        for (ptrdiff_t j = to; j < used; j += kVector)
            Store(buffers[n] + j, tail);
        Store(buffers[n] + used, Zero());
    }
    if (to - from >= static_cast<ptrdiff_t>(kVector)) {
        // The inside in whole vectors, the last one ending at `to` (over the one before it).
        for (ptrdiff_t j = from;; j += kVector) {
            if (to - j < static_cast<ptrdiff_t>(kVector)) {
                if (j == to)
                    break;
                j = to - kVector;
            }
            const size_t x = static_cast<size_t>(shift + j);
            for (int n = 0; n < 4; ++n)
                Store(buffers[n] + j, EdgeSamples(lines[n], luma, x));
        }
    } else {
        for (ptrdiff_t j = from; j < to; ++j) {
            const size_t at = static_cast<size_t>(shift + j) * luma.step + luma.offset;
            for (int n = 0; n < 4; ++n)
                buffers[n][j] = lines[n][at];
        }
    }
}

MORVATH_SIMD_INLINE(MOTION_ISA) Vec Load16(const uint16_t* p) { return Load(reinterpret_cast<const uint8_t*>(p)); }
MORVATH_SIMD_INLINE(MOTION_ISA) void Store16(uint16_t* p, Vec v) { Store(reinterpret_cast<uint8_t*>(p), v); }
constexpr int kLanes16 = static_cast<int>(kVector / 2);

MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeCostWide(EdgeChunk& k, int q, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    // Blocks e .. e + kVector / 4 - 1 from the vector at their first block's start: the even ones
    // from it, the odd ones from a unit on.
    const int step = static_cast<int>(kVector / kEdgeUnit);
    int e = 0;
    for (; e < units + 6; e += step) {
        const int j = kEdgeUnit * e + kEdgeFirstBlock;
        const Vec even = Sad8(Load(k.above + j + q), Load(k.below + j - q));
        const Vec odd = Sad8(Load(k.above + j + kEdgeUnit + q), Load(k.below + j + kEdgeUnit - q));
        StoreBlockSums(k.blocks + e, even, odd);
    }
    Store16(k.blocks + e, Zero());
    uint16_t* row = k.cost[q + kEdgeSlopeMost];
    for (int u = 0; u < units; u += kLanes16) {
        const Vec near = Add16(Load16(k.blocks + u), Load16(k.blocks + u + 2));
        const Vec far = Add16(Load16(k.blocks + u + 4), Load16(k.blocks + u + 6));
        Store16(row + u, Add16(near, far));
    }
}

MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeChooseWide(EdgeChunk& k, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int u = 0; u < units; u += kLanes16) {
        Vec best = Load16(k.cost[kEdgeSlopeMost] + u), slope = Set16(kEdgeSlopeMost);
        for (int step = 1; step <= kEdgeSlopeMost; ++step)
            for (int side = -1; side <= 1; side += 2) {
                const int q = side * step;
                const Vec c = Load16(k.cost[q + kEdgeSlopeMost] + u);
                slope = Select(CmpGt16(best, c), Set16(q + kEdgeSlopeMost), slope);
                best = Min16(best, c);
            }
        Store16(k.slope + u, slope);
        Store16(k.best + u, best);
    }
}

// All ones where two slopes (16-bit lanes) differ by more than one.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec SlopesApart(Vec x, Vec y) { return CmpGt16(Sub16(Max16(x, y), Min16(x, y)), Set16(1)); }

// The values along the slopes `s` (plus kEdgeSlopeMost) of samples at buffer indices j ..
// j + kVector - 1 (EdgeValueAt). With a byte shuffle, each line's bytes are picked at the
// sample's own offset from the 16-byte pieces around its lane; without, the value along every
// slope is made and the sample's own selected.
// Bytes of `line` at j + i + d_i (d_i = the bytes of `offset`, within -16 .. 16 - 1 + 16): each
// 16-byte lane takes its bytes from the pieces 16 before it, its own and 16 after it.
MORVATH_SIMD_INLINE(MOTION_ISA) Vec GatherAt(const uint8_t* line, int j, Vec offset) {
    alignas(32) static constexpr uint8_t kLaneIndex[32] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                            27, 28, 29, 30, 31, 16, 17, 18, 19, 20, 21,
                                                            22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    // t = i + 16 + d: bytes 0 .. 15 of t lie in the piece before, 16 .. 31 in the lane's own,
    // 32 .. 47 in the piece after; an index with its top bit set picks 0.
    const Vec t = Add8(Load(kLaneIndex), offset);
    const Vec before = ShuffleBytes(Load(line + j - 16), AddSat8(t, Set8(0x70)));
    const Vec own = ShuffleBytes(Load(line + j), AddSat8(Sub8(t, Set8(16)), Set8(0x70)));
    const Vec after = ShuffleBytes(Load(line + j + 16), Sub8(t, Set8(32)));
    return Or(Or(before, own), after);
}

MORVATH_SIMD_INLINE(MOTION_ISA) Vec EdgeValues(const EdgeChunk& k, int j, Vec s) {
    if constexpr (kByteShuffle) {
        const Vec q = Sub8(s, Set8(kEdgeSlopeMost)), back = Sub8(Set8(kEdgeSlopeMost), s);
        const Vec q3 = Add8(Add8(q, q), q), back3 = Add8(Add8(back, back), back);
        const Vec mid = Avg8(GatherAt(k.above, j, q), GatherAt(k.below, j, back));
        const Vec out = Avg8(GatherAt(k.above3, j, q3), GatherAt(k.below3, j, back3));
        return Lean8<2>(mid, mid, out);
    } else {
        Vec value = Zero();
        for (int q = -kEdgeSlopeMost; q <= kEdgeSlopeMost; ++q) {
            if (q == 0)
                continue;
            const Vec mid = Avg8(Load(k.above + j + q), Load(k.below + j - q));
            const Vec out = Avg8(Load(k.above3 + j + 3 * q), Load(k.below3 + j - 3 * q));
            value = Select(CmpEq8(s, Set8(q + kEdgeSlopeMost)), Lean8<2>(mid, mid, out), value);
        }
        return value;
    }
}

MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeDecideWide(EdgeChunk& k, size_t samples) {
    const int units = EdgeUnitsOf(samples);
    for (int u = 1; u + 1 < units; u += kLanes16) {
        const Vec s = Load16(k.slope + u), vertical = Load16(k.cost[kEdgeSlopeMost] + u), best = Load16(k.best + u);
        const Vec notEdge = Or(Or(CmpEq16(s, Set16(kEdgeSlopeMost)),
                                  Xor(CmpGt16(vertical, Set16(kEdgeLeast * kEdgeWindow - 1)), Set8(0xFF))),
                               Or(SlopesApart(Load16(k.slope + u - 1), s), SlopesApart(Load16(k.slope + u + 1), s)));
        // 4 less one for each threshold the cost exceeds.
        Vec level = Set16(4);
        level = Add16(level, CmpGt16(best, Sub16(vertical, Srl16<4>(vertical))));
        level = Add16(level, CmpGt16(best, Sub16(vertical, Srl16<2>(vertical))));
        level = Add16(level, CmpGt16(best, Srl16<1>(vertical)));
        level = Add16(level, CmpGt16(best, Sub16(Srl16<2>(vertical), Srl16<5>(vertical))));
        Store(k.unitLevel + u, PackInOrder16(Select(notEdge, Zero(), level), Zero()));
        Store(k.unitSlope + u, PackInOrder16(s, Zero()));
    }
    for (int x = 0; x < static_cast<int>(samples); x += kVector) {
        const Vec level = Repeat4(k.unitLevel + x / kEdgeUnit + 1), s = Repeat4(k.unitSlope + x / kEdgeUnit + 1);
        const Vec value = EdgeValues(k, x + kEdgeMargin, s);
        Store(k.level + x, level);
        Store(k.value + x, Select(IsZero(level), Zero(), value));
    }
}

// The edge search over samples first .. first + samples - 1 of a rebuilt line.
MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeSearchWide(EdgeChunk& k, const MotionLines& l, const EdgeLuma& luma,
                                                    size_t first, size_t samples) {
    EdgeFillWide(k, luma, l, first, samples);
    for (int q = -kEdgeSlopeMost; q <= kEdgeSlopeMost; ++q)
        EdgeCostWide(k, q, samples);
    EdgeChooseWide(k, samples);
    EdgeDecideWide(k, samples);
}

// The edge's values and levels of bytes start .. end - 1 of a packed line (a sample's on its luma
// byte, 0 on the others), from the chunk whose first sample is start / 2.
MORVATH_SIMD_INLINE(MOTION_ISA) void EdgeSpread(uint8_t* values, uint8_t* levels, const EdgeChunk& k,
                                                const EdgeLuma& luma, size_t bytes) {
    for (size_t x = 0; 2 * x < bytes; x += kVector) {
        const Vec v = Load(k.value + x), w = Load(k.level + x);
        Vec v0 = WidenInOrderLow(v), v1 = WidenInOrderHigh(v), w0 = WidenInOrderLow(w), w1 = WidenInOrderHigh(w);
        if (luma.offset == 1) {
            v0 = Sll16by8(v0), v1 = Sll16by8(v1), w0 = Sll16by8(w0), w1 = Sll16by8(w1);
        }
        Store(values + 2 * x, v0);
        Store(values + 2 * x + kVector, v1);
        Store(levels + 2 * x, w0);
        Store(levels + 2 * x + kVector, w1);
    }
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
                                                size_t at, Vec edgeBelow, const uint8_t* edgeValue,
                                                const uint8_t* edgeLevel) {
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
    Vec s = SlopeSearch(l, differences, means, at, lean, weak);
    // Along an edge the wide search found: s moved towards the value along it by its level's
    // quarters (not where s is d already), and no clamp where the first motion reaches kEdgeFree.
    const Vec ev = Load(edgeValue), el = Load(edgeLevel);
    const Vec plain = Or(IsZero(el), CmpEq8(s, d));
    const Vec mid = Avg8(ev, s);
    const Vec towards = Select(CmpEq8(el, Set8(4)), ev,
                               Select(CmpEq8(el, Set8(3)), Avg8(ev, mid),
                                      Select(CmpEq8(el, Set8(2)), mid, Avg8(s, mid))));
    s = Select(plain, s, towards);
    const Vec free = Or(plain, IsZero(SubSat8(m, Set8(kEdgeFree - 1))));
    const Vec reach = Select(free, spread, Set8(0xFF));
    const Vec clamped = Min8(Max8(s, SubSat8(d, reach)), AddSat8(d, reach));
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

// The values and levels of a chunk where no edge is searched.
alignas(32) constexpr uint8_t kNoEdges[kChunk + 2 * kEdgeSlack] = {};

template <bool withAfter>
MORVATH_SIMD_INLINE(MOTION_ISA) void MotionLineBody(uint8_t* out, const MotionLines& lines, size_t bytes) {
    // A local copy: the stores to `out` cannot alias it, so its pointers need not be read again
    // after every store.
    const MotionLines l = lines;
    // Rows are whole from rowReach on: the pair of slope k at byte j reads j + k t and j - k t.
    const size_t r = l.spread, reach = MotionSlopeReach(l), margin = kMotionScoreReach * r,
                 rowReach = kMotionSlopeMost * r;
    if (bytes < kVector + 2 * reach) {
        MotionTail(out, l, bytes);
        return;
    }
    // edgeBelow of MotionStep for a vector that starts on an even and on an odd byte.
    const int even = (l.searched & 1) ? kMotionEdgeLeast - 1 : 0xFF, odd = (l.searched & 2) ? kMotionEdgeLeast - 1 : 0xFF;
    const Vec edgeBelowEven = Set16(even | odd << 8), edgeBelowOdd = Set16(odd | even << 8);
    alignas(32) uint8_t motion[kChunkBuffer];
    alignas(32) ChunkRows differences;
    alignas(32) ChunkRows means;
    // The edge search's chunk, and its values and levels on the chunk's bytes (packed lines; a
    // plane's are the chunk's own).
    EdgeChunk edges;
    alignas(32) uint8_t edgeValues[kChunk + 2 * kEdgeUnit + 2 * kEdgeSlack];
    alignas(32) uint8_t edgeLevels[kChunk + 2 * kEdgeUnit + 2 * kEdgeSlack];
    const EdgeLuma luma = EdgeLumaOf(l.spread, l.searched, bytes);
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
        Vec moved = Zero();  // the motion of every byte, or-ed
        for (const size_t j : ends)
            if (j < rowFrom || j + kVector > rowTo) {
                const Vec m = MotionVec<withAfter>(l, j, Load(l.keptAbove + j), Load(l.keptBelow + j));
                Store(motion + (j - base), m);
                moved = Or(moved, m);
            }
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
            moved = Or(moved, m);
            const Vec meanLeft = Avg8(leftAbove, rightBelow), meanRight = Avg8(rightAbove, leftBelow);
            Store(differences[kMotionSlopeMost] + q, HalfDiff8(c, e));
            Store(differences[kMotionSlopeMost - 1] + q, HalfDiff8(leftAbove, rightBelow, meanLeft));
            Store(means[kMotionSlopeMost - 1] + q, meanLeft);
            Store(differences[kMotionSlopeMost + 1] + q, HalfDiff8(rightAbove, leftBelow, meanRight));
            Store(means[kMotionSlopeMost + 1] + q, meanRight);
        }
        // The edge search over the chunk's samples, from a unit's start; where nothing in the
        // chunk moves, every byte keeps the woven one and the search is not made.
        const uint8_t *values = kNoEdges, *levels = kNoEdges;
        size_t skip = 0;  // the chunk's first byte in the values and levels
        const size_t firstSample = start / luma.step / kEdgeUnit * kEdgeUnit;
        const size_t stopSample = std::min(luma.count, (end + luma.step - 1) / luma.step);
        if (!AllZero(moved)) {
            EdgeSearchWide(edges, l, luma, firstSample, stopSample - firstSample);
            values = edges.value, levels = edges.level, skip = start - firstSample;
        }
        if (luma.step == 2 && values != kNoEdges) {
            EdgeSpread(edgeValues, edgeLevels, edges, luma, end - 2 * firstSample);
            values = edgeValues, levels = edgeLevels, skip = start - 2 * firstSample;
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
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd), values + skip + (i - start),
                       levels + skip + (i - start));
        const Vec edgeBelow = (start & 1) ? edgeBelowOdd : edgeBelowEven;
        for (; i < safeTo; i += kVector)
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin, edgeBelow,
                       values + skip + (i - start), levels + skip + (i - start));
        for (; i < whole; i += kVector)
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin,
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd), values + skip + (i - start),
                       levels + skip + (i - start));
        if (whole < end) {
            i = end - kVector;
            MotionStep(out, l, i, motion + (i - start + margin - r), differences, means, i - start + margin,
                       EdgeLanes(i, bytes, reach, edgeBelowEven, edgeBelowOdd), values + skip + (i - start),
                       levels + skip + (i - start));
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

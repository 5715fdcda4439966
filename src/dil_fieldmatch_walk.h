// What every form of the field-matching measures shares: the byte tests (also the tails of the
// SIMD lines) and the walks over a plane's lines. Plain code only, so the SIMD file can inline
// it into its targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dil_fieldmatch.h"

#define MORVATH_FIELDMATCH_INLINE __attribute__((always_inline)) inline

MORVATH_FIELDMATCH_INLINE int FieldMatchSatSub(int x, int y) { return x > y ? x - y : 0; }
MORVATH_FIELDMATCH_INLINE int FieldMatchMin(int x, int y) { return x < y ? x : y; }
MORVATH_FIELDMATCH_INLINE int FieldMatchMax(int x, int y) { return x > y ? x : y; }

// 1 where byte o of an other-field line combs (see kCombThreshold), else 0.
MORVATH_FIELDMATCH_INLINE unsigned CombByte(int a, int o, int b, int o2) {
    const int up = FieldMatchMin(FieldMatchMin(FieldMatchSatSub(o, a), FieldMatchSatSub(o, b)), FieldMatchSatSub(o2, b));
    const int down = FieldMatchMin(FieldMatchMin(FieldMatchSatSub(a, o), FieldMatchSatSub(b, o)), FieldMatchSatSub(b, o2));
    return up > kCombThreshold || down > kCombThreshold ? 1u : 0u;
}

// How far o stands outside the span of a and b.
MORVATH_FIELDMATCH_INLINE unsigned OutsideByte(int a, int o, int b) {
    return static_cast<unsigned>(FieldMatchSatSub(o, FieldMatchMax(a, b)) + FieldMatchSatSub(FieldMatchMin(a, b), o));
}

// The four lines one measured line reads: a and b the kept lines above and below, o the
// other-field line, o2 the next other-field line down.
struct CombLines {
    const uint8_t *a, *o, *b, *o2;
};

// Adds the combing bytes of bytes start .. bytes - 1 to their blocks (bins[i / kCombBlockBytes]).
MORVATH_FIELDMATCH_INLINE void CombTail(uint16_t* bins, const CombLines& l, size_t start, size_t bytes) {
    for (size_t i = start; i < bytes; ++i)
        bins[i / kCombBlockBytes] = static_cast<uint16_t>(bins[i / kCombBlockBytes] + CombByte(l.a[i], l.o[i], l.b[i], l.o2[i]));
}
MORVATH_FIELDMATCH_INLINE uint64_t OutsideTail(const CombLines& l, size_t start, size_t bytes) {
    uint64_t sum = 0;
    for (size_t i = start; i < bytes; ++i)
        sum += OutsideByte(l.a[i], l.o[i], l.b[i]);
    return sum;
}

// A line function of a form: the comb counts of one line added to its blocks, or the outside
// sum of one line.
using CombLine = void (*)(uint16_t* bins, const CombLines& lines, size_t bytes);
using OutsideLine = uint64_t (*)(const CombLines& lines, size_t bytes);

// The largest number of blocks across a line that the walks keep on the stack; wider planes
// are measured in strips of this many blocks.
constexpr size_t kCombStripBlocks = 128;

template <CombLine line>
MORVATH_FIELDMATCH_INLINE CombCount WalkComb(const FieldMatchPlane& p, const uint8_t* keptFrame,
                                             const uint8_t* otherFrame, int32_t keptParity) {
    CombCount count{0, 0};
    if (p.Lines < 2 || p.Bytes == 0)
        return count;
    const int32_t other = PlaneParityOf(p, keptParity) ^ 1;
    const uint8_t* kept = keptFrame + p.Offset;
    const uint8_t* others = otherFrame + p.Offset;
    const size_t stripBytes = kCombStripBlocks * kCombBlockBytes;
    for (size_t left = 0; left < p.Bytes; left += stripBytes) {
        const size_t bytes = p.Bytes - left < stripBytes ? p.Bytes - left : stripBytes;
        const size_t blocks = (bytes + kCombBlockBytes - 1) / kCombBlockBytes;
        uint16_t bins[kCombStripBlocks];
        int32_t inBand = 0;
        for (size_t k = 0; k < blocks; ++k)
            bins[k] = 0;
        for (int32_t y = other; y + 1 < p.Lines; y += kCombLineStep) {
            const ptrdiff_t at = y * p.Stride + static_cast<ptrdiff_t>(left);
            const CombLines l{kept + (y > 0 ? at - p.Stride : at + p.Stride), others + at, kept + at + p.Stride,
                              others + (y + 2 < p.Lines ? at + 2 * p.Stride : at)};
            line(bins, l, bytes);
            const bool bandEnds = ++inBand == kCombBlockLines || y + kCombLineStep + 1 >= p.Lines;
            if (!bandEnds)
                continue;
            for (size_t k = 0; k < blocks; ++k) {
                count.Combed += bins[k];
                if (bins[k] > count.WorstBlock)
                    count.WorstBlock = bins[k];
                bins[k] = 0;
            }
            inBand = 0;
        }
    }
    return count;
}

// One weave: current's lines of plane parity kept, previous's lines of the other parity.
template <OutsideLine line>
MORVATH_FIELDMATCH_INLINE uint64_t WalkOutside(const FieldMatchPlane& p, const uint8_t* previous,
                                               const uint8_t* current, int32_t kept) {
    uint64_t sum = 0;
    const uint8_t* c = current + p.Offset;
    const uint8_t* o = previous + p.Offset;
    for (int32_t y = kept ^ 1; y < p.Lines; y += 2) {
        const bool hasAbove = y > 0, hasBelow = y + 1 < p.Lines;
        if (!hasAbove && !hasBelow)
            continue;
        const ptrdiff_t at = y * p.Stride;
        const ptrdiff_t above = hasAbove ? at - p.Stride : at + p.Stride;
        const ptrdiff_t below = hasBelow ? at + p.Stride : at - p.Stride;
        sum += line(CombLines{c + above, o + at, c + below, o + at}, p.Bytes);
    }
    return sum;
}

template <OutsideLine line>
MORVATH_FIELDMATCH_INLINE OrderEvidence WalkOrderEvidence(const FieldMatchPlane& p, const uint8_t* previous,
                                                          const uint8_t* current) {
    if (p.Lines < 2 || p.Bytes == 0)
        return OrderEvidence{0, 0};
    // Top first: current's top field kept, previous's bottom field woven in; bottom first the
    // other way round.
    return OrderEvidence{WalkOutside<line>(p, previous, current, PlaneParityOf(p, 0)),
                         WalkOutside<line>(p, previous, current, PlaneParityOf(p, 1))};
}

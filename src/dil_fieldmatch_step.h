// The line functions of one wide body of the field-matching measures, read once per body by
// dil_fieldmatch_simd.cpp inside the body's namespace, after its vector operations (Vec,
// kVector, FIELDMATCH_ISA and the helpers named below). Byte results are CombByte's and
// OutsideByte's.

// 1 in each byte that combs, else 0: the larger of the two directions' least difference, less
// the threshold with saturation, is nonzero where one of them exceeds it.
MORVATH_SIMD_INLINE(FIELDMATCH_ISA) Vec CombOnes(const CombLines& l, size_t i) {
    const Vec a = Load(l.a + i), o = Load(l.o + i), b = Load(l.b + i), o2 = Load(l.o2 + i);
    const Vec up = Min8(Min8(SubSat8(o, a), SubSat8(o, b)), SubSat8(o2, b));
    const Vec down = Min8(Min8(SubSat8(a, o), SubSat8(b, o)), SubSat8(b, o2));
    return Min8(SubSat8(Max8(up, down), Set8(kCombThreshold)), Set8(1));
}

__attribute__((target(FIELDMATCH_ISA))) void CombLineWide(uint16_t* bins, const CombLines& l, size_t bytes) {
    static_assert(kCombBlockBytes % kVector == 0, "a block is whole vectors");
    size_t i = 0;
    for (size_t k = 0; bytes - i >= kCombBlockBytes; ++k) {
        Vec ones = Zero();
        for (size_t v = 0; v < kCombBlockBytes; v += kVector, i += kVector)
            ones = AddSat8(ones, CombOnes(l, i));
        bins[k] = static_cast<uint16_t>(bins[k] + SumLanes64(SumBytes(ones)));
    }
    CombTail(bins, l, i, bytes);
}

__attribute__((target(FIELDMATCH_ISA))) uint64_t OutsideLineWide(const CombLines& l, size_t bytes) {
    Vec sums = Zero();
    size_t i = 0;
    for (; bytes - i >= kVector; i += kVector) {
        const Vec a = Load(l.a + i), o = Load(l.o + i), b = Load(l.b + i);
        // One of the two differences is 0: their or is their sum.
        const Vec outside = Or(SubSat8(o, Max8(a, b)), SubSat8(Min8(a, b), o));
        sums = Add64(sums, SumBytes(outside));
    }
    return SumLanes64(sums) + OutsideTail(l, i, bytes);
}

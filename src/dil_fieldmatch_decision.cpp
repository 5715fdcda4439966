// The choice of a picture's other field and the detection of the field order.
#include "dil_fieldmatch_decision.h"

#include <cstring>

namespace {

// x combs clearly less than y: at most a kMatchRatio-th as much, and kMatchMargin bytes less.
bool ClearlyLess(const CombCount& x, const CombCount& y) {
    return static_cast<uint64_t>(x.Combed) * kMatchRatio + kMatchMargin <= y.Combed;
}

}  // namespace

MatchChoice ChooseMatch(const MatchCandidates& c) {
    struct Entry {
        MatchChoice choice;
        const CombCount* count;
        bool present;
    };
    // The order of preference on a tie.
    Entry entries[3] = {{MatchCurrent, &c.Current, true},
                        {MatchPrevious, &c.Previous, c.HasPrevious},
                        {MatchNext, &c.Next, c.HasNext}};
    const bool nearThere = c.KeptIsFirst ? c.HasPrevious : c.HasNext;
    // A repeated field is one candidate: the frame's own field stands for both.
    if (c.NearPairSame)
        entries[c.KeptIsFirst ? 1 : 2].present = false;
    const Entry* best = &entries[0];
    for (const Entry& e : entries)
        if (e.present && e.count->Combed < best->count->Combed)
            best = &e;
    if (best->count->WorstBlock > kMatchBlockMost)
        return MatchNone;
    // Without the other field one field away from the kept one, or with a cut next to the kept
    // field, only a weave that hardly combs at all is taken: a far field that combs much is
    // no evidence, since interlaced video combs less with the near field alone.
    const CombCount& near = c.KeptIsFirst ? c.Previous : c.Next;
    const uint64_t cut = c.Measured / kCutShare;
    const bool nearCut = nearThere && (near.Combed > cut || c.Current.Combed > cut);
    if ((!nearThere || nearCut) && best->count->Combed > kCutMatchMost)
        return MatchNone;
    for (const Entry& e : entries) {
        if (e.present && &e != best && !ClearlyLess(*best->count, *e.count))
            return MatchNone;
    }
    // With every other field clearly worse, or a field repeated and no other to compare (the
    // repetition is film's mark), the best one weaves.
    return best->choice;
}

namespace {

// True where the plane's lines of parity `parity` are the same in both frames.
bool SameField(const FieldMatchPlane& p, const uint8_t* a, const uint8_t* b, int32_t parity) {
    for (int32_t y = parity; y < p.Lines; y += 2) {
        const ptrdiff_t at = p.Offset + y * p.Stride;
        if (std::memcmp(a + at, b + at, p.Bytes) != 0)
            return false;
    }
    return true;
}

// The bytes a comb count of this plane measures: every second line of the other field that
// has a kept line below it.
uint64_t MeasuredBytes(const FieldMatchPlane& p, int32_t keptParity) {
    uint64_t lines = 0;
    for (int32_t y = PlaneParityOf(p, keptParity) ^ 1; y + 1 < p.Lines; y += kCombLineStep)
        ++lines;
    return lines * p.Bytes;
}

bool SameCount(const CombCount& x, const CombCount& y) {
    return x.Combed == y.Combed && x.WorstBlock == y.WorstBlock;
}

}  // namespace

MatchChoice FieldMatcher::Choose(const MotionFields& fields, int32_t keptParity, bool keptIsFirst) const {
    if (m_plane.Lines < 2 || fields.Current == nullptr)
        return MatchNone;
    // The weaves are measured nearest first, and only as far as they can change the choice:
    // where the two near fields comb alike (interlaced video, or a still picture) the far one
    // cannot be the clear match.
    MatchCandidates c{};
    c.KeptIsFirst = keptIsFirst;
    c.Measured = MeasuredBytes(m_plane, keptParity);
    c.Current = m_routines.Comb(m_plane, fields.Current, fields.Current, keptParity);
    const uint8_t* near = keptIsFirst ? fields.Previous : fields.Next;
    const uint8_t* far = keptIsFirst ? fields.Next : fields.Previous;
    CombCount nearCount{0, 0}, farCount{0, 0};
    if (near) {
        nearCount = m_routines.Comb(m_plane, fields.Current, near, keptParity);
        // The fields are compared only where their counts already agree.
        c.NearPairSame = SameCount(nearCount, c.Current) &&
                         SameField(m_plane, near, fields.Current, PlaneParityOf(m_plane, keptParity) ^ 1);
        const bool nearLess = nearCount.Combed < c.Current.Combed;
        if (!c.NearPairSame && !ClearlyLess(nearLess ? nearCount : c.Current, nearLess ? c.Current : nearCount))
            return MatchNone;
    }
    // Without the near field only a weave of the frame's own that hardly combs can be taken.
    if (!near && c.Current.Combed > kCutMatchMost)
        return MatchNone;
    if (far)
        farCount = m_routines.Comb(m_plane, fields.Current, far, keptParity);
    c.HasPrevious = fields.Previous != nullptr;
    c.HasNext = fields.Next != nullptr;
    c.Previous = keptIsFirst ? nearCount : farCount;
    c.Next = keptIsFirst ? farCount : nearCount;
    return ChooseMatch(c);
}

const uint8_t* FieldMatcher::OtherFrame(const MotionFields& fields, MatchChoice choice) {
    switch (choice) {
    case MatchPrevious:
        return fields.Previous;
    case MatchCurrent:
        return fields.Current;
    case MatchNext:
        return fields.Next;
    default:
        return nullptr;
    }
}

void FieldOrderDetector::Reset() {
    Restart();
    m_bBottomFirst = false;
    m_bDetected = false;
}

void FieldOrderDetector::Restart() {
    m_nTopFirst = m_nBottomFirst = m_nBytes = 0;
    m_nPairs = 0;
    m_bSure = false;
}

void FieldOrderDetector::Add(const OrderEvidence& evidence, uint64_t bytesPerPair) {
    m_nTopFirst += evidence.TopFirst;
    m_nBottomFirst += evidence.BottomFirst;
    m_nBytes += bytesPerPair;
    ++m_nPairs;
    const bool bottom = m_nBottomFirst < m_nTopFirst;
    const double smaller = static_cast<double>(bottom ? m_nBottomFirst : m_nTopFirst);
    const double larger = static_cast<double>(bottom ? m_nTopFirst : m_nBottomFirst);
    if (smaller <= kOrderSureRatio * larger && larger - smaller >= kOrderSureMargin * static_cast<double>(m_nBytes)) {
        m_bBottomFirst = bottom;
        m_bDetected = true;
        m_bSure = true;
    }
}

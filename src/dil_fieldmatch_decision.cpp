// The choice of a picture's other field and the detection of the field order.
#include "dil_fieldmatch_decision.h"

#include <cstring>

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
    // A repeated field is one candidate: the frame's own field stands for both.
    if (c.NearPairSame)
        entries[c.KeptIsFirst ? 1 : 2].present = false;
    const Entry* best = &entries[0];
    for (const Entry& e : entries)
        if (e.present && e.count->Combed < best->count->Combed)
            best = &e;
    if (best->count->WorstBlock <= kCleanBlockMost)
        return best->choice;
    // Without both fields one field away from the kept one, a far field that combs much is no
    // evidence: interlaced video combs less with the near field alone.
    const bool nearPair = c.KeptIsFirst ? c.HasPrevious : c.HasNext;
    if (best->count->WorstBlock > kMatchBlockMost || !nearPair)
        return MatchNone;
    bool others = false;
    for (const Entry& e : entries) {
        if (!e.present || &e == best)
            continue;
        others = true;
        if (static_cast<uint64_t>(best->count->Combed) * kMatchRatio > e.count->Combed)
            return MatchNone;
    }
    // A field repeated, and no other to compare: the repetition is film's mark.
    return others || c.NearPairSame ? best->choice : MatchNone;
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

bool SameCount(const CombCount& x, const CombCount& y) {
    return x.Combed == y.Combed && x.WorstBlock == y.WorstBlock;
}

}  // namespace

MatchChoice FieldMatcher::Choose(const MotionFields& fields, int32_t keptParity, bool keptIsFirst) const {
    if (m_plane.Lines < 2 || fields.Current == nullptr)
        return MatchNone;
    // The weaves are measured nearest first, and only as far as they can change the choice: a
    // frame whose own weave is clean is taken as it is, and where the two near fields comb
    // alike (interlaced video) the far one cannot be the clear match.
    MatchCandidates c{};
    c.KeptIsFirst = keptIsFirst;
    c.Current = m_routines.Comb(m_plane, fields.Current, fields.Current, keptParity);
    if (c.Current.WorstBlock <= kCleanBlockMost)
        return MatchCurrent;
    const uint8_t* near = keptIsFirst ? fields.Previous : fields.Next;
    const uint8_t* far = keptIsFirst ? fields.Next : fields.Previous;
    CombCount nearCount{0, 0}, farCount{0, 0};
    if (near) {
        nearCount = m_routines.Comb(m_plane, fields.Current, near, keptParity);
        // The fields are compared only where their counts already agree.
        c.NearPairSame = SameCount(nearCount, c.Current) &&
                         SameField(m_plane, near, fields.Current, PlaneParityOf(m_plane, keptParity) ^ 1);
        const uint64_t low = nearCount.Combed < c.Current.Combed ? nearCount.Combed : c.Current.Combed;
        const uint64_t high = nearCount.Combed < c.Current.Combed ? c.Current.Combed : nearCount.Combed;
        if (!c.NearPairSame && nearCount.WorstBlock > kCleanBlockMost && low * kMatchRatio > high)
            return MatchNone;
    }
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

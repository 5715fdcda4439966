// The choice of a picture's other field and the detection of the field order.
#include "dil_fieldmatch_decision.h"

MatchChoice ChooseMatch(const CombCount* previous, const CombCount& current, const CombCount* next) {
    MatchChoice best = MatchCurrent;
    const CombCount* bestCount = &current;
    if (previous && previous->Combed < bestCount->Combed) {
        best = MatchPrevious;
        bestCount = previous;
    }
    if (next && next->Combed < bestCount->Combed) {
        best = MatchNext;
        bestCount = next;
    }
    return bestCount->WorstBlock <= kCleanBlockMost ? best : MatchNone;
}

MatchChoice FieldMatcher::Choose(const MotionFields& fields, int32_t keptParity) const {
    if (m_plane.Lines < 2 || fields.Current == nullptr)
        return MatchNone;
    const CombCount current = m_routines.Comb(m_plane, fields.Current, fields.Current, keptParity);
    CombCount previous{0, 0}, next{0, 0};
    if (fields.Previous)
        previous = m_routines.Comb(m_plane, fields.Current, fields.Previous, keptParity);
    if (fields.Next)
        next = m_routines.Comb(m_plane, fields.Current, fields.Next, keptParity);
    return ChooseMatch(fields.Previous ? &previous : nullptr, current, fields.Next ? &next : nullptr);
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
    }
}

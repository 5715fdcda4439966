// The motion mode's field matching and field-order detection during a run.
#include "filter/field_match_run.h"

#include <cstring>

#include "morvath.h"

// Settles the measures and the order first and publishes last, because Publish reads m_bDetect,
// m_nSource, m_bBottomFirst and the detector.
void FieldMatchRun::Configure(const EngineRecord& record, const char* workFormat, int32_t level, int32_t vectorBytes,
                              LONG source, bool bottomFirst, bool newSize) {
    const FieldMatchPlane plane = FieldMatchPlaneOf(record, workFormat);
    m_matcher.Configure(FieldMatchRoutinesForLevel(level, vectorBytes), plane);
    m_bWorkFrame = std::strcmp(workFormat, "YUY2") != 0 && std::strcmp(workFormat, "UYVY") != 0;
    m_nSource = source;
    m_bDetect = source == DEINTERLACE_ORDER_SOURCE_DETECTED;
    if (!newSize)
        m_nWoven.store(0);
    if (m_bDetect) {
        // A start begins afresh; a new size inside a run is a break.
        if (newSize)
            m_detector.Restart();
        else
            m_detector.Reset();
        // While detecting, the order comes from the detector and the bottomFirst argument is
        // ignored.
        m_bBottomFirst = m_detector.BottomFirst();
    } else {
        m_detector.Reset();
        m_bBottomFirst = bottomFirst;
    }
    Publish();
}

// Clearing m_bDetect makes ObservePair return at once; m_bBottomFirst is not touched, so
// FirstField() still answers with the last order.
void FieldMatchRun::Disable(bool newSize) {
    m_bDetect = false;
    m_nSource = -1;
    m_nOrderUsed.store(-1);
    m_nOrderSource.store(-1);
    if (!newSize)
        m_nWoven.store(0);
}

void FieldMatchRun::ObservePair(const uint8_t* earlier, const uint8_t* later) {
    if (!m_bDetect || earlier == nullptr || later == nullptr || !m_detector.WantsEvidence())
        return;
    const FieldMatchPlane& plane = m_matcher.Plane();
    m_detector.Add(m_matcher.Evidence(earlier, later), static_cast<uint64_t>(plane.Bytes) * (plane.Lines / 2));
    m_bBottomFirst = m_detector.BottomFirst();
    Publish();
}

// Changes the reported order only: FirstField() stays as it was, and the next Publish overwrites
// this value.
void FieldMatchRun::SampleStatesOrder(int32_t firstField) {
    m_nOrderUsed.store(firstField ? DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST : DEINTERLACE_FIELD_ORDER_TOP_FIRST);
}

bool FieldMatchRun::Weave(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                          int32_t keptParity, bool keptIsFirst) {
    const MatchChoice choice = m_matcher.Choose(fields, keptParity, keptIsFirst);
    if (choice == MatchNone)
        return false;
    WeaveChoice(record, destination, fields, choice, keptParity);
    return true;
}

void FieldMatchRun::WeaveChoice(const EngineRecord& record, uint8_t* destination, const MotionFields& fields,
                                MatchChoice choice, int32_t keptParity) {
    const uint8_t* other = FieldMatcher::OtherFrame(fields, choice);
    if (m_bWorkFrame)
        WeaveWorkFrame(record, m_matcher.Plane(), destination, fields.Current, other, keptParity);
    else
        WeavePackedFrame(record, destination, fields.Current, other, keptParity);
    // Weave also ends here, so each woven picture counts once whichever way the caller came.
    m_nWoven.fetch_add(1);
}

void FieldMatchRun::Publish() {
    m_nOrderUsed.store(m_bBottomFirst ? DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST : DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    LONG source = m_nSource;
    // m_nSource says DETECTED from the moment of configuration, so the detector is asked, and the
    // status reads ASSUMED until it has detected an order.
    if (m_bDetect)
        source = m_detector.Detected() ? DEINTERLACE_ORDER_SOURCE_DETECTED : DEINTERLACE_ORDER_SOURCE_ASSUMED;
    m_nOrderSource.store(source);
}

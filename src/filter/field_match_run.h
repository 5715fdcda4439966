// What the motion mode's field matching and field-order detection keep during a run: the
// measures of the run's level and format, the field-order detector, and what the status
// reports of them. Owned by the filter, configured with the run, told of each new pair of
// frames and of each break in the stream; only the streaming thread changes it, and any
// thread may read what it reports.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "dil_fieldmatch.h"
#include "dil_fieldmatch_decision.h"
#include "dil_motion.h"

class FieldMatchRun {
public:
    // At a run's configuration (a start, a new size) in the motion mode: the plane of the run's
    // frames (packed, or the WorkFrames of planar input), the measures for the level and width,
    // and where the order comes from (DEINTERLACE_ORDER_SOURCE_STATED or _FORCED with its order,
    // or _DETECTED where the picture is to tell it). A new size keeps the detected order and
    // restarts the evidence, as a break does.
    void Configure(const EngineRecord& record, const char* workFormat, int32_t level, int32_t vectorBytes,
                   LONG source, bool bottomFirst, bool newSize);
    // Not the motion mode: nothing is matched or detected, and the status says so; the count
    // of woven pictures restarts unless this is a new size within a run.
    void Disable(bool newSize);
    // A break in the stream: the evidence gathered so far is dropped; the order stays until the
    // new evidence is sure of the other one.
    void Break() { m_detector.Restart(); }

    // Two frames in a row of one stretch of the stream, each pair once, earlier first: where
    // the picture tells the order, its evidence, until that is sure again after a start or a
    // break.
    void ObservePair(const uint8_t* earlier, const uint8_t* later);
    // The field that comes first, 0 top or 1 bottom, as the run knows it now (the stated or
    // forced one, else the detected or assumed one).
    int32_t FirstField() const { return m_bBottomFirst ? 1 : 0; }
    // The order of a sample that states its own (per-sample flags), for the status.
    void SampleStatesOrder(int32_t firstField);

    // Makes the picture that keeps Current's field of parity keptParity as the weave with the
    // field that matches it, into a packed frame at the record's OutputPitch or (WorkFrame
    // formats) a WorkFrame; false, with nothing written, where no weave is clean.
    bool Weave(const EngineRecord& record, uint8_t* destination, const MotionFields& fields, int32_t keptParity,
               bool keptIsFirst);
    // The same in two steps, for a caller that makes the motion picture while the choice is
    // measured: the choice alone (it reads the fields and writes nothing, so it may run on any
    // one thread), then the weave of a choice other than MatchNone.
    MatchChoice Choose(const MotionFields& fields, int32_t keptParity, bool keptIsFirst) const {
        return m_matcher.Choose(fields, keptParity, keptIsFirst);
    }
    void WeaveChoice(const EngineRecord& record, uint8_t* destination, const MotionFields& fields, MatchChoice choice,
                     int32_t keptParity);

    // For the status: -1 where the run does not match (before any start, other modes).
    LONG OrderUsed() const { return m_nOrderUsed.load(); }
    LONG OrderSource() const { return m_nOrderSource.load(); }
    LONG WovenPictures() const { return m_nWoven.load(); }

private:
    void Publish();

    FieldMatcher m_matcher;
    FieldOrderDetector m_detector;
    bool m_bWorkFrame = false;
    bool m_bDetect = false;
    bool m_bBottomFirst = false;
    LONG m_nSource = -1;
    std::atomic<LONG> m_nOrderUsed{-1};
    std::atomic<LONG> m_nOrderSource{-1};
    std::atomic<LONG> m_nWoven{0};
};

// The decisions that field matching makes from its measures, free of COM so that the filter
// and the quality bench share them: which neighbouring field a frame's kept field is woven
// with (or none: the motion rule), and which field order a stream that states none has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dil_fieldmatch.h"
#include "dil_motion.h"

// Where a picture's other field comes from.
enum MatchChoice : int32_t {
    MatchNone = 0,      // no weave is clean: the motion rule makes the picture
    MatchPrevious = 1,  // the other-parity field of the frame before
    MatchCurrent = 2,   // the frame's own other field (a progressive frame, or film's whole frame)
    MatchNext = 3,      // the other-parity field of the frame after
};

// What a picture's choice is made from: the comb counts of the weaves with the other-parity
// field of each frame there is, which two of them lie one field from the kept field in time
// (the frame before and the frame itself for the earlier field, the frame itself and the frame
// after for the later one), and whether those two are the same field repeated (film's third
// field).
struct MatchCandidates {
    CombCount Previous, Current, Next;
    bool HasPrevious, HasNext;
    bool KeptIsFirst;
    bool NearPairSame;
    uint64_t Measured;  // the bytes each count measures
};

// The weave that combs least is taken when every other field (a repeated one counted once)
// combs clearly more, at least kMatchRatio times as much and kMatchMargin bytes more, and no
// block of it combs in more than kMatchBlockMost bytes (of kCombBlockBytes * kCombBlockLines,
// 128). Interlaced video combs alike with the fields just before and just after, and so does a
// still picture or one that moves too smoothly to comb (there the motion rule does as well as
// a weave or better); a progressive frame or film's whole frame combs far less with its own
// field than with any other, and pictures with fine detail of their own comb a little in
// every weave.
// A cut next to the kept field leaves no near field to compare with, as does the first or last
// frame of a stretch: where the near field is missing, or the frame's own weave or the near
// one combs over more than a kCutShare-th of the measured bytes (another scene), only a weave
// that combs in at most kCutMatchMost bytes is taken.
constexpr uint32_t kMatchRatio = 8;
constexpr uint32_t kMatchMargin = 16;
constexpr uint32_t kMatchBlockMost = 32;
constexpr uint64_t kCutShare = 8;
constexpr uint32_t kCutMatchMost = 4;

// The choice: the weave that combs least (the frame's own field first on a tie, then the frame
// before, then the frame after) when it is clearly the match, else MatchNone.
MatchChoice ChooseMatch(const MatchCandidates& candidates);

// Measures the candidates of one picture and chooses; the routines and plane of the run.
class FieldMatcher {
public:
    void Configure(const FieldMatchRoutines& routines, const FieldMatchPlane& plane) {
        m_routines = routines;
        m_plane = plane;
    }
    const FieldMatchPlane& Plane() const { return m_plane; }

    // The choice for the picture that keeps Current's field of source parity keptParity, the
    // earlier of its two fields when keptIsFirst is set: ChooseMatch's, the weaves measured
    // nearest first; where the two near fields comb alike, the far one is not measured and
    // nothing is woven (interlaced video).
    MatchChoice Choose(const MotionFields& fields, int32_t keptParity, bool keptIsFirst) const;

    // The frame whose other field the choice weaves in, or null for MatchNone.
    static const uint8_t* OtherFrame(const MotionFields& fields, MatchChoice choice);

    // The field-order evidence of two frames in a row.
    OrderEvidence Evidence(const uint8_t* previous, const uint8_t* current) const {
        return m_routines.Evidence(m_plane, previous, current);
    }

private:
    FieldMatchRoutines m_routines{CombFieldsPlain, OrderEvidencePlain};
    FieldMatchPlane m_plane{0, 0, 0, 0, 0};
};

// The field order of a stream that states none, from the evidence of its frames. Top first
// until the evidence is sure; a break in the stream (Restart) drops the evidence gathered so
// far but keeps the order, which changes again only when the new evidence is sure of the
// other one.
//   Sure: over the pairs since the last restart, the smaller sum is at most kOrderSureRatio
//   of the larger, and the two differ by at least kOrderSureMargin per measured byte of one
//   pair (so a still or a progressive picture, whose sums are alike, never decides).
//   Measured: after a reset or a restart, pairs are wanted until the evidence is sure and at
//   least kOrderPairsMeasured pairs are in (a cut or a still start may mislead one pair); then
//   none until the next restart, since the measure costs a pass over two fields of a frame.
constexpr double kOrderSureRatio = 0.8;
constexpr double kOrderSureMargin = 0.5;
constexpr uint32_t kOrderPairsMeasured = 8;

class FieldOrderDetector {
public:
    // A new run: no evidence, top first, nothing detected.
    void Reset();
    // A break in the stream: the evidence so far is dropped; the order stays.
    void Restart();
    // Adds one pair of frames in a row; bytesPerPair: the bytes one sum measures (half the plane).
    void Add(const OrderEvidence& evidence, uint64_t bytesPerPair);

    bool BottomFirst() const { return m_bBottomFirst; }
    // True once the evidence of this run has been sure (the order is detected, not assumed).
    bool Detected() const { return m_bDetected; }
    // True while more pairs are wanted.
    bool WantsEvidence() const { return !m_bSure || m_nPairs < kOrderPairsMeasured; }
    uint32_t Pairs() const { return m_nPairs; }

private:
    uint64_t m_nTopFirst = 0, m_nBottomFirst = 0, m_nBytes = 0;
    uint32_t m_nPairs = 0;
    bool m_bBottomFirst = false;
    bool m_bDetected = false;
    bool m_bSure = false;
};

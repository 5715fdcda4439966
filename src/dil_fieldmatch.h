// Field matching: how well one field of a frame weaves with the other-parity field of a
// neighbouring frame (the combing of the weave), which field order makes a stream's fields
// follow each other smoothly in time, and the exact weave itself. The measures read one plane
// of each frame: the whole of a packed 4:2:2 frame (luma and chroma alike), or the luma of a
// WorkFrame made by the progressive conversion of a planar or 4:1:1 format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu.h"
#include "dil_kni.h"

// Where the measured lines lie in each frame of a run; the same for every frame.
struct FieldMatchPlane {
    ptrdiff_t Offset;  // bytes from a frame's start to the plane's first line
    ptrdiff_t Stride;  // bytes between two lines
    size_t Bytes;      // bytes measured per line
    int32_t Lines;     // lines of the plane
    int32_t BottomUp;  // non-zero where plane line Lines - 1 - s holds source line s ("Y41P")
};

// The plane of a record's frames for an input format name (compared exactly): "YUY2" and
// "UYVY" the packed frame (EngineState geometry), "YV12", "YVU9" and "Y41P" the WorkFrame's
// converted luma (ConversionState geometry); all zero (nothing measured) for any other name.
FieldMatchPlane FieldMatchPlaneOf(const EngineRecord& record, const char* format);

// The plane line parity of the source lines of parity sourceParity (0: lines 0, 2, 4, ...).
inline int32_t PlaneParityOf(const FieldMatchPlane& plane, int32_t sourceParity) {
    return (plane.BottomUp ? sourceParity ^ (plane.Lines - 1) : sourceParity) & 1;
}

// The combing of a weave. A byte of an other-field line y combs when it and the next line of
// its field both stand out, the same way, by more than kCombThreshold from the kept line
// between them, and it also from the kept line above: with o line y, a and b the kept lines
// y - 1 and y + 1 and o2 the other line y + 2 (a missing a taken as b, a missing o2 as o), and
// x -. y the saturating difference,
//   combs = min(o -. a, o -. b, o2 -. b) > T or min(a -. o, b -. o, b -. o2) > T.
// A lone bright or dark line (one line of a thin detail) does not comb; alternate lines of
// two instants do. Every second line of the other field is measured (lines y = first,
// first + 4, ...: combing from motion spans many lines, and half the lines cost half the
// time); lines y without a kept line below are not. Counts are kept per block of
// kCombBlockBytes bytes across (the last block of a line may be narrower) and kCombBlockLines
// measured lines down.
constexpr int kCombThreshold = 10;
constexpr int32_t kCombLineStep = 4;
constexpr size_t kCombBlockBytes = 32;
constexpr int32_t kCombBlockLines = 4;

struct CombCount {
    uint32_t Combed;      // combing bytes in the plane
    uint32_t WorstBlock;  // combing bytes in the block that has most
};

// CombRoutine: the combing of the weave of keptFrame's field of source parity keptParity with
// the other-parity field of otherFrame (the two may be the same frame). Reads the plane's
// lines of both frames, writes nothing; no alignment required; the same counts in every form.
using CombRoutine = CombCount (*)(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                                  int32_t keptParity);

// The field-order evidence of two frames in a row. Of previous's and current's four fields,
// the order that makes them follow each other puts previous's second field just before
// current's first: top first, previous's bottom field before current's top; bottom first,
// previous's top field before current's bottom. Each sum is how far, over the weave of those
// two fields (current's lines kept), the other-field bytes stand outside the span of the kept
// bytes above and below (a missing one taken as the other): sum of o -. max(a, b) and
// min(a, b) -. o. The smaller sum names the order in which the fields are nearer in time.
struct OrderEvidence {
    uint64_t TopFirst;
    uint64_t BottomFirst;
};
using OrderEvidenceRoutine = OrderEvidence (*)(const FieldMatchPlane& plane, const uint8_t* previous,
                                               const uint8_t* current);

struct FieldMatchRoutines {
    CombRoutine Comb;
    OrderEvidenceRoutine Evidence;
};

// The measures for a processor level and register width: plain code at every level, the
// 16-byte (SSE2) and 32-byte (AVX2) bodies at level 2 by the width (vzeroupper after the ymm
// use, no MMX register).
const FieldMatchRoutines& FieldMatchRoutinesForLevel(int32_t cpuLevel, int32_t vectorBytes = VectorBytesMmx);

CombCount CombFieldsPlain(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                          int32_t keptParity);
CombCount CombFieldsSse2(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                         int32_t keptParity);
CombCount CombFieldsAvx2(const FieldMatchPlane& plane, const uint8_t* keptFrame, const uint8_t* otherFrame,
                         int32_t keptParity);
OrderEvidence OrderEvidencePlain(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current);
OrderEvidence OrderEvidenceSse2(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current);
OrderEvidence OrderEvidenceAvx2(const FieldMatchPlane& plane, const uint8_t* previous, const uint8_t* current);

// The exact weave: keptFrame's lines of source parity keptParity and otherFrame's lines of the
// other parity. Packed frames: H lines of 2W bytes written at OutputPitch (FrameRoutine's
// destination contract). WorkFrames: keptFrame copied whole, then the other parity's lines of
// the plane (the converted luma) from otherFrame.
void WeavePackedFrame(const EngineRecord& record, uint8_t* destination, const uint8_t* keptFrame,
                      const uint8_t* otherFrame, int32_t keptParity);
void WeaveWorkFrame(const EngineRecord& record, const FieldMatchPlane& plane, uint8_t* destination,
                    const uint8_t* keptFrame, const uint8_t* otherFrame, int32_t keptParity);

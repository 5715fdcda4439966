// The adaptive mode of "I420" and "NV12": each layout's progressive conversion writes the
// WorkFrame that "YV12"'s writes for the same picture, and the WorkFrame pass of the form
// decides every byte from there, so the result is "YV12"'s. The pass runs through the plane
// routine of the form, as in the "YV12" routines, which clears the MMX state it leaves.
#include "Preproc/DIntrlce/clrcv.h"
#include "dil_adaptive.h"
#include "dil_adaptive_walk.h"

void ConvertI420AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertI420Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void ConvertI420AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertI420Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertI420AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertI420Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}
void ConvertI420AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertI420Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse2>(record, workFrame);
}
void ConvertI420AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertI420Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneAvx2>(record, workFrame);
}

void ConvertNV12AdaptivePlain(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertNV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlanePlain>(record, workFrame);
}
void ConvertNV12AdaptiveMmx(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertNV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneMmx>(record, workFrame);
}
void ConvertNV12AdaptiveSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertNV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse>(record, workFrame);
}
void ConvertNV12AdaptiveSse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertNV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneSse2>(record, workFrame);
}
void ConvertNV12AdaptiveAvx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
    ConvertNV12Progressive(record, workFrame, source);
    AdaptiveWorkFrame<AdaptivePlaneAvx2>(record, workFrame);
}

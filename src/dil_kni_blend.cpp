// PLACEHOLDER: replaced by the blend implementation.
#include "dil_kni.h"
void BlendFramePlain(const EngineRecord&, uint8_t*, const uint8_t*) {}
void BlendFrameMmx(const EngineRecord&, uint8_t*, const uint8_t*) {}
void BlendFrameSse(const EngineRecord&, uint8_t*, const uint8_t*) {}
void BlendFrame3DNowExt(const EngineRecord&, uint8_t*, const uint8_t*) {}

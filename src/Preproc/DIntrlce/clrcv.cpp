// PLACEHOLDER: replaced by the conversion implementation.
#include "Preproc/DIntrlce/clrcv.h"
void SetConversionGeometry(EngineRecord&, int32_t, int32_t, int32_t, int32_t) {}
void SelectConversionRoutines(EngineRecord&, int32_t, int32_t) {}
void ConvertYV12Plain(const EngineRecord&, uint8_t*, const uint8_t*) {}
void ConvertYVU9Plain(const EngineRecord&, uint8_t*, const uint8_t*) {}
void ConvertY41PPlain(const EngineRecord&, uint8_t*, const uint8_t*) {}
void PackWorkFramePlain(const EngineRecord&, uint8_t*, const uint8_t*) {}
void SetupPacker(EngineRecord&, int32_t, int32_t, int32_t) {}

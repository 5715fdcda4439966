// Processor capability detection: CPUID feature flags reduced to one capability level, and
// the register width that the level's routines may use. The level ranks instruction-set
// families and decides every byte a routine writes; the width only decides how many of them
// one instruction moves. The routine selectors in the engine, the conversions and the packer
// turn both into routines.
#pragma once

#include <cstdint>

enum : int32_t {
    CpuLevelNone = 0,
    CpuLevelMmx = 1,
    CpuLevelSse = 2,
    CpuLevel3DNow = 3,
    CpuLevel3DNowExt = 4,
};

struct CpuFeatures {
    bool HasMmx;
    bool HasSse;
    bool HasSse2;
    bool Has3DNow;
    bool Has3DNowExt;
    bool HasAvx2;  // the processor has AVX and AVX2, and the operating system saves ymm state
};

// Register widths in bytes: 8 for the MMX-register forms every level has, 16 for the SSE2
// bodies, 32 for the AVX2 bodies.
enum : int32_t {
    VectorBytesMmx = 8,
    VectorBytesSse2 = 16,
    VectorBytesAvx2 = 32,
};

struct CpuidRegisters {
    uint32_t Eax;
    uint32_t Ebx;
    uint32_t Ecx;
    uint32_t Edx;
};

// Where detection gets its answers: the running processor, or a script in the tests.
class CpuidSource {
public:
    virtual bool HasIdentification() const = 0;
    // CPUID with EAX = leaf and ECX = 0 (sub-leaf 0 of leaf 7; ignored by the other leaves).
    virtual CpuidRegisters Query(uint32_t leaf) const = 0;
    // XGETBV with ECX = 0: the register state the operating system saves (bit 1 xmm, bit 2
    // ymm). Asked only when CPUID reports OSXSAVE, since the instruction faults otherwise.
    virtual uint64_t ReadExtendedControl() const = 0;

protected:
    ~CpuidSource() = default;
};

const CpuidSource& RunningProcessor();

// Fills features afresh; 0 when the processor was identified, -1 when it has no CPUID.
int32_t DetectCpuFeatures(CpuFeatures& features, const CpuidSource& source = RunningProcessor());

// CpuLevel 0 to 4 of the source; identifies the processor again at every call.
int32_t QueryCpuLevel(const CpuidSource& source);
int32_t QueryCpuLevel();

// Widest register body of the running processor: VectorBytesAvx2 with AVX2 and the
// operating system's consent, VectorBytesSse2 with SSE2, else VectorBytesMmx. Only the
// level-2 routines have wider bodies; the selectors ignore the width at every other level.
int32_t QueryVectorBytes(const CpuidSource& source);
int32_t QueryVectorBytes();

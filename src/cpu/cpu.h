// Processor capability detection: CPUID feature flags reduced to one capability level.
// The level ranks instruction-set families; the routine selectors in the engine, the
// conversions and the packer turn it into routines.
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
    virtual CpuidRegisters Query(uint32_t leaf) const = 0;

protected:
    ~CpuidSource() = default;
};

const CpuidSource& RunningProcessor();

// Fills features afresh; 0 when the processor was identified, -1 when it has no CPUID.
int32_t DetectCpuFeatures(CpuFeatures& features, const CpuidSource& source = RunningProcessor());

// CpuLevel 0 to 4 of the source; identifies the processor again at every call.
int32_t QueryCpuLevel(const CpuidSource& source);
int32_t QueryCpuLevel();

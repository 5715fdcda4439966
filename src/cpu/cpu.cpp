// CPUID-based detection. Nothing is cached: every call identifies the processor again.
#include "cpu/cpu.h"

#include <cpuid.h>
#include <cstring>

namespace {

class RealProcessor final : public CpuidSource {
public:
    bool HasIdentification() const override {
#if defined(__i386__)
        // CPUID exists when software can toggle the ID flag, bit 21 of EFLAGS.
        uint32_t before = 0;
        uint32_t after = 0;
        __asm__ volatile(
            "pushfl\n\t"
            "popl %0\n\t"
            "movl %0, %1\n\t"
            "xorl $0x200000, %1\n\t"
            "pushl %1\n\t"
            "popfl\n\t"
            "pushfl\n\t"
            "popl %1\n\t"
            "pushl %0\n\t"
            "popfl"
            : "=&r"(before), "=&r"(after)
            :
            : "cc");
        return ((before ^ after) & 0x200000u) != 0;
#else
        return true;  // every x86-64 processor has CPUID
#endif
    }

    CpuidRegisters Query(uint32_t leaf) const override {
        CpuidRegisters r{};
        __cpuid_count(leaf, 0, r.Eax, r.Ebx, r.Ecx, r.Edx);
        return r;
    }

    uint64_t ReadExtendedControl() const override {
        uint32_t low = 0;
        uint32_t high = 0;
        // Spelled out: the assembler knows xgetbv whatever instruction sets the build enables.
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
        return (static_cast<uint64_t>(high) << 32) | low;
    }
};

bool Bit(uint32_t value, int bit) { return ((value >> bit) & 1u) != 0; }

}  // namespace

const CpuidSource& RunningProcessor() {
    static const RealProcessor processor;
    return processor;
}

int32_t DetectCpuFeatures(CpuFeatures& features, const CpuidSource& source) {
    features = CpuFeatures{};
    if (!source.HasIdentification())
        return -1;

    const CpuidRegisters leaf0 = source.Query(0);
    char vendor[12];
    std::memcpy(vendor + 0, &leaf0.Ebx, 4);
    std::memcpy(vendor + 4, &leaf0.Edx, 4);
    std::memcpy(vendor + 8, &leaf0.Ecx, 4);

    const CpuidRegisters leaf1 = source.Query(1);
    features.HasMmx = Bit(leaf1.Edx, 23);
    features.HasSse = Bit(leaf1.Edx, 25);
    features.HasSse2 = Bit(leaf1.Edx, 26);

    // AVX2 counts only when leaf 7 exists, the processor has AVX and AVX2, and the operating
    // system has enabled XGETBV and saves both xmm and ymm state on a thread switch.
    const bool osSavesState = Bit(leaf1.Ecx, 27);
    if (leaf0.Eax >= 7 && osSavesState && Bit(leaf1.Ecx, 28) && Bit(source.Query(7).Ebx, 5))
        features.HasAvx2 = (source.ReadExtendedControl() & 0x6u) == 0x6u;

    // Intel processors never report 3DNow!, whatever their extended leaves say.
    if (std::memcmp(vendor, "GenuineIntel", 12) == 0)
        return 0;

    // Base family only (bits 8 to 11); the extended family field is not consulted.
    const uint32_t family = (leaf1.Eax >> 8) & 0xFu;
    if (family <= 4)
        return 0;

    const uint32_t highestExtended = source.Query(0x80000000u).Eax;
    if (highestExtended > 0x80000000u) {
        const CpuidRegisters ext1 = source.Query(0x80000001u);
        features.Has3DNow = Bit(ext1.Edx, 31);
        features.Has3DNowExt = Bit(ext1.Edx, 30);
    }
    return 0;
}

int32_t QueryCpuLevel(const CpuidSource& source) {
    CpuFeatures features;
    if (DetectCpuFeatures(features, source) < 0)
        return CpuLevelNone;
    if (!features.HasMmx)
        return CpuLevelNone;
    if (features.HasSse2 || features.HasSse)
        return CpuLevelSse;
    if (features.Has3DNowExt)
        return CpuLevel3DNowExt;
    if (features.Has3DNow)
        return CpuLevel3DNow;
    return CpuLevelMmx;
}

int32_t QueryCpuLevel() { return QueryCpuLevel(RunningProcessor()); }

int32_t QueryVectorBytes(const CpuidSource& source) {
    CpuFeatures features;
    if (DetectCpuFeatures(features, source) < 0 || !features.HasSse2)
        return VectorBytesMmx;
    return features.HasAvx2 ? VectorBytesAvx2 : VectorBytesSse2;
}

int32_t QueryVectorBytes() { return QueryVectorBytes(RunningProcessor()); }

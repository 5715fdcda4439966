// Processor level: scripted CPUID answers for every rule of the reduction, and the real
// processor once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/cpu.h"

namespace {

// Feature bits of EDX. The first three belong to leaf 1 and the two Ext3D masks to leaf
// 0x80000001, so a mask only means something in the matching leaf1Edx or ext1Edx field.
constexpr uint32_t Mmx = 1u << 23;
constexpr uint32_t Sse = 1u << 25;
constexpr uint32_t Sse2 = 1u << 26;
constexpr uint32_t Ext3DNowExt = 1u << 30;
constexpr uint32_t Ext3DNow = 1u << 31;

// A processor whose answers are plain fields: a test sets them, passes the object to detection
// through CpuidSource, then reads the two counters to see what was asked. The defaults describe a
// family 6 processor with no feature bits.
struct ScriptedCpu final : CpuidSource {
    bool hasCpuid = true;
    std::string vendor = "AuthenticAMD";
    // The base family sits in bits 8 to 11, so family 6 is 0x600.
    uint32_t leaf1Eax = 6u << 8;  // base family 6
    uint32_t leaf1Edx = 0;
    uint32_t highestExtended = 0x80000001u;
    uint32_t ext1Edx = 0;
    // The level rows leave this at 0 and still expect their leaf 1 bits to count, so detection
    // must not make leaf 1 depend on it.
    uint32_t highestStandard = 0;  // leaf 0 EAX
    uint32_t leaf1Ecx = 0;
    uint32_t leaf7Ebx = 0;
    uint64_t extendedControl = 0;  // what XGETBV answers
    // Mutable because the interface's methods are const, yet each call has to be counted.
    mutable int queries = 0;
    mutable int extendedControlReads = 0;

    bool HasIdentification() const override { return hasCpuid; }
    CpuidRegisters Query(uint32_t leaf) const override {
        ++queries;
        // Zeroed first, so a leaf not scripted below answers 0 in every register.
        CpuidRegisters r{};
        if (leaf == 0) {
            r.Eax = highestStandard;
            // CPUID returns the vendor in the order EBX, EDX, ECX: "GenuineIntel" goes out as
            // "Genu", "ineI", "ntel". The copies read 12 bytes, so a scripted vendor needs at
            // least 12 characters.
            std::memcpy(&r.Ebx, vendor.data() + 0, 4);
            std::memcpy(&r.Edx, vendor.data() + 4, 4);
            std::memcpy(&r.Ecx, vendor.data() + 8, 4);
        } else if (leaf == 1) {
            r.Eax = leaf1Eax;
            r.Edx = leaf1Edx;
            r.Ecx = leaf1Ecx;
        } else if (leaf == 7) {
            // Answered even when highestStandard is below 7, so detection that skips the limit
            // check would wrongly see AVX2 and fail the row with limit 6.
            r.Ebx = leaf7Ebx;
        } else if (leaf == 0x80000000u) {
            r.Eax = highestExtended;
        } else if (leaf == 0x80000001u) {
            // Also answered when highestExtended is only 0x80000000; the row with that limit
            // expects these bits to be ignored.
            r.Edx = ext1Edx;
        }
        return r;
    }
    uint64_t ReadExtendedControl() const override {
        ++extendedControlReads;
        return extendedControl;
    }
};

// One row: the scripted answers, then the expected level and 3DNow! flags. MMX, SSE and SSE2 need
// no columns because the test derives them from leaf1Edx.
struct LevelCase {
    const char* name;
    bool hasCpuid;
    const char* vendor;
    uint32_t leaf1Eax;
    uint32_t leaf1Edx;
    uint32_t highestExtended;
    uint32_t ext1Edx;
    int32_t level;
    bool has3DNow;
    bool has3DNowExt;
};

constexpr uint32_t Family(uint32_t f) { return f << 8; }

// Together the rows fix the order of the reduction: no MMX gives 0, then SSE or SSE2 gives 2,
// 3DNow! extensions 4, 3DNow! 3, and MMX alone 1. The extended bits count only if the vendor is
// not exactly "GenuineIntel", the highest extended leaf reaches 0x80000001 and the base family is
// at least 5. The extended family is not added: base 4 with extended 0x0F still gives 1.
const LevelCase kLevelCases[] = {
    {"no identification instruction", false, "AuthenticAMD", Family(6), Mmx | Sse, 0x80000001u, Ext3DNow, 0, false, false},
    {"SSE, SSE2, 3DNow! without MMX", true, "AuthenticAMD", Family(6), Sse | Sse2, 0x80000001u, Ext3DNow | Ext3DNowExt, 0, true, true},
    {"MMX and SSE2 without SSE", true, "GenuineIntel", Family(15), Mmx | Sse2, 0x80000008u, 0, 2, false, false},
    {"MMX, SSE and 3DNow! extensions", true, "AuthenticAMD", Family(6), Mmx | Sse, 0x80000001u, Ext3DNow | Ext3DNowExt, 2, true, true},
    {"3DNow! extensions without bit 31", true, "AuthenticAMD", Family(6), Mmx, 0x80000001u, Ext3DNowExt, 4, false, true},
    {"3DNow! extensions", true, "AuthenticAMD", Family(6), Mmx, 0x80000001u, Ext3DNow | Ext3DNowExt, 4, true, true},
    {"3DNow! alone", true, "AuthenticAMD", Family(5), Mmx, 0x80000001u, Ext3DNow, 3, true, false},
    {"MMX alone", true, "AuthenticAMD", Family(5), Mmx, 0x80000001u, 0, 1, false, false},
    {"Intel ignores the extended leaf", true, "GenuineIntel", Family(6), Mmx, 0x80000001u, Ext3DNow | Ext3DNowExt, 1, false, false},
    {"Intel in another case is another vendor", true, "genuineintel", Family(6), Mmx, 0x80000001u, Ext3DNow, 3, true, false},
    {"Centaur with 3DNow!", true, "CentaurHauls", Family(6), Mmx, 0x80000001u, Ext3DNow, 3, true, false},
    {"Cyrix with 3DNow! extensions", true, "CyrixInstead", Family(6), Mmx, 0x80000001u, Ext3DNowExt, 4, false, true},
    {"Transmeta with 3DNow!", true, "GenuineTMx86", Family(5), Mmx, 0x80000005u, Ext3DNow, 3, true, false},
    {"unknown vendor follows the bits", true, "SomeNewChip!", Family(5), Mmx, 0x80000001u, Ext3DNow | Ext3DNowExt, 4, true, true},
    {"highest extended leaf 0x80000000", true, "AuthenticAMD", Family(6), Mmx, 0x80000000u, Ext3DNow | Ext3DNowExt, 1, false, false},
    {"base family 4", true, "AuthenticAMD", Family(4), Mmx, 0x80000001u, Ext3DNow | Ext3DNowExt, 1, false, false},
    {"base family 15, extended family set", true, "AuthenticAMD", Family(15) | (0x0Au << 20), Mmx, 0x80000001u, Ext3DNow, 3, true, false},
    {"extended family alone does not pass", true, "AuthenticAMD", Family(4) | (0x0Fu << 20), Mmx, 0x80000001u, Ext3DNow, 1, false, false},
};

TEST(CpuLevel, ScriptedProcessors) {
    for (const LevelCase& c : kLevelCases) {
        SCOPED_TRACE(c.name);
        ScriptedCpu cpu;
        cpu.hasCpuid = c.hasCpuid;
        cpu.vendor = c.vendor;
        cpu.leaf1Eax = c.leaf1Eax;
        cpu.leaf1Edx = c.leaf1Edx;
        cpu.highestExtended = c.highestExtended;
        cpu.ext1Edx = c.ext1Edx;

        CpuFeatures features;
        std::memset(&features, 0xFF, sizeof features);  // detection must reset every flag
        EXPECT_EQ(DetectCpuFeatures(features, cpu), c.hasCpuid ? 0 : -1);
        // Without identification the flag must be false even if the row scripts the bit, as the
        // first row does with MMX and SSE.
        EXPECT_EQ(features.HasMmx, c.hasCpuid && (c.leaf1Edx & Mmx) != 0);
        EXPECT_EQ(features.HasSse, c.hasCpuid && (c.leaf1Edx & Sse) != 0);
        EXPECT_EQ(features.HasSse2, c.hasCpuid && (c.leaf1Edx & Sse2) != 0);
        EXPECT_EQ(features.Has3DNow, c.has3DNow);
        EXPECT_EQ(features.Has3DNowExt, c.has3DNowExt);
        EXPECT_EQ(QueryCpuLevel(cpu), c.level);
    }
}

TEST(CpuLevel, NoIdentificationAsksNothing) {
    ScriptedCpu cpu;
    cpu.hasCpuid = false;
    CpuFeatures features;
    EXPECT_EQ(DetectCpuFeatures(features, cpu), -1);
    // CPUID is an invalid instruction where it does not exist, so the failure must be returned
    // before the first query.
    EXPECT_EQ(cpu.queries, 0);
}

TEST(CpuLevel, EveryCallIdentifiesAgain) {
    ScriptedCpu cpu;
    cpu.leaf1Edx = Mmx;
    EXPECT_EQ(QueryCpuLevel(cpu), 1);
    const int first = cpu.queries;
    cpu.leaf1Edx = Mmx | Sse;
    EXPECT_EQ(QueryCpuLevel(cpu), 2);
    // Equal counts show that the second call kept nothing from the first, and that the added SSE
    // bit does not change how many leaves are asked.
    EXPECT_EQ(cpu.queries, 2 * first);
}

constexpr uint32_t OsXsave = 1u << 27;  // leaf 1 ECX
constexpr uint32_t Avx = 1u << 28;      // leaf 1 ECX
constexpr uint32_t Avx2 = 1u << 5;      // leaf 7 EBX
constexpr uint64_t XmmYmmSaved = 0x7;   // x87, xmm and ymm state enabled in XCR0

struct WidthCase {
    const char* name;
    uint32_t highestStandard;
    uint32_t leaf1Edx;
    uint32_t leaf1Ecx;
    uint32_t leaf7Ebx;
    uint64_t extendedControl;
    bool readsExtendedControl;  // XGETBV faults without OSXSAVE: it must not run then
    bool hasAvx2;
    int32_t vectorBytes;
};

// Detection reads the extended control register only after leaf 7 exists and OSXSAVE, AVX and AVX2
// are all set. It then needs both bit 1 (xmm) and bit 2 (ymm): 0x3 lacks bit 2 and 0x5 lacks bit
// 1, so both stay at 16 bytes. The last row shows that HasAvx2 can be true while the width is 8,
// since the wider bodies also need SSE2.
const WidthCase kWidthCases[] = {
    {"MMX and SSE only", 13, Mmx | Sse, 0, 0, 0, false, false, 8},
    {"SSE2", 13, Mmx | Sse | Sse2, 0, 0, 0, false, false, 16},
    {"AVX2 with ymm state saved", 13, Mmx | Sse | Sse2, OsXsave | Avx, Avx2, XmmYmmSaved, true, true, 32},
    {"AVX2 without OSXSAVE: XGETBV not run", 13, Mmx | Sse | Sse2, Avx, Avx2, XmmYmmSaved, false, false, 16},
    {"AVX2, OS saves xmm only", 13, Mmx | Sse | Sse2, OsXsave | Avx, Avx2, 0x3, true, false, 16},
    {"AVX2, OS saves ymm but not xmm", 13, Mmx | Sse | Sse2, OsXsave | Avx, Avx2, 0x5, true, false, 16},
    {"AVX2 bit without AVX", 13, Mmx | Sse | Sse2, OsXsave, Avx2, XmmYmmSaved, false, false, 16},
    {"AVX without AVX2", 13, Mmx | Sse | Sse2, OsXsave | Avx, 0, XmmYmmSaved, false, false, 16},
    {"no leaf 7: its answer is not read", 6, Mmx | Sse | Sse2, OsXsave | Avx, Avx2, XmmYmmSaved, false, false, 16},
    {"AVX2 without SSE2 stays narrow", 13, Mmx | Sse, OsXsave | Avx, Avx2, XmmYmmSaved, true, true, 8},
};

TEST(VectorBytes, ScriptedProcessors) {
    for (const WidthCase& c : kWidthCases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row starts the read counter at 0, which the check of
        // extendedControlReads relies on.
        ScriptedCpu cpu;
        cpu.vendor = "GenuineIntel";
        cpu.highestStandard = c.highestStandard;
        cpu.leaf1Edx = c.leaf1Edx;
        cpu.leaf1Ecx = c.leaf1Ecx;
        cpu.leaf7Ebx = c.leaf7Ebx;
        cpu.extendedControl = c.extendedControl;
        CpuFeatures features;
        std::memset(&features, 0xFF, sizeof features);
        ASSERT_EQ(DetectCpuFeatures(features, cpu), 0);
        EXPECT_EQ(features.HasAvx2, c.hasAvx2);
        // Checked before the width and level queries below, so that the count covers this one
        // detection only.
        EXPECT_EQ(cpu.extendedControlReads > 0, c.readsExtendedControl);
        EXPECT_EQ(QueryVectorBytes(cpu), c.vectorBytes);
        // Every row sets MMX and SSE, so the level is 2 whether the width is 8, 16 or 32.
        EXPECT_EQ(QueryCpuLevel(cpu), 2) << "the width never changes the level";
    }
    ScriptedCpu none;
    none.hasCpuid = false;
    // Without identification the width falls back to the narrowest value, not to 0.
    EXPECT_EQ(QueryVectorBytes(none), 8);
}

TEST(CpuLevel, RunningProcessor) {
    // Without an argument the real processor is asked. Its features are unknown here, so only the
    // range and the repeatability of the level are checked, and the details are printed.
    const int32_t level = QueryCpuLevel();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 4);
    EXPECT_EQ(QueryCpuLevel(), level);
    CpuFeatures features;
    EXPECT_EQ(DetectCpuFeatures(features), 0);  // every processor that runs these tests has CPUID
    std::printf("running processor: level %d, %d-byte bodies (mmx %d sse %d sse2 %d 3dnow %d 3dnowext %d avx2 %d)\n",
                level, QueryVectorBytes(), features.HasMmx, features.HasSse, features.HasSse2, features.Has3DNow,
                features.Has3DNowExt, features.HasAvx2);
}

}  // namespace

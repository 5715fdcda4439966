// The averaging kernels with every store policy, also those the shipped routines leave to the
// benchmark: B of every byte, for every line length up to a few vectors and every alignment
// of the destination (the streaming stores start at a vector boundary), nothing written
// outside the line.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/guarded_buffer.h"  // FillRandom
#include "cpu/cpu.h"
#include "dil_kni_average.h"

namespace {

// Store policy handed to the line kernels as a template argument: kStream asks for streaming
// stores, and Prefetch hints one 64-byte step ahead in all three sources. A prefetch is only a
// hint, so an address past the end of a short line does not fault.
struct Streaming {
    static constexpr bool kStream = true;
    static void Prefetch(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
        PrefetchNta(a + 64);
        PrefetchNta(m + 64);
        PrefetchNta(c + 64);
    }
};

using Kernel = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c, size_t bytes);

MORVATH_SIMD_ENTRY("mmx,sse") void Streaming8(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                              size_t bytes) {
    AverageLine8<Streaming>(out, a, m, c, bytes);
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows the call.
    _mm_sfence();
    // MMX registers share the x87 register stack, so without this later x87 arithmetic on the
    // thread would go wrong.
    _mm_empty();
}
MORVATH_SIMD_ENTRY("mmx,sse2") void Streaming16(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                size_t bytes) {
    AverageLine16<Streaming>(out, a, m, c, bytes);
    _mm_sfence();
}
MORVATH_SIMD_ENTRY("mmx,avx2") void Streaming32(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                                size_t bytes) {
    AverageLine32<Streaming>(out, a, m, c, bytes);
    _mm_sfence();
    // Clears the upper register halves, which avoids the slowdown when legacy SSE code runs next.
    _mm256_zeroupper();
}
// The 32-byte kernel with ordinary stores, so no fence is needed.
MORVATH_SIMD_ENTRY("mmx,avx2") void Plain32(uint8_t* out, const uint8_t* a, const uint8_t* m, const uint8_t* c,
                                            size_t bytes) {
    AverageLine32<PlainStoresNoPrefetch>(out, a, m, c, bytes);
    _mm256_zeroupper();
}

struct KernelCase {
    const char* name;
    Kernel kernel;
    // Only selects the processor check in SetUp; the kernel never receives it.
    int32_t vectorBytes;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class AveragingKernel : public testing::TestWithParam<KernelCase> {
protected:
    // Skipping here keeps the test body from running, so a kernel never executes instructions the
    // processor lacks. The 8-byte case needs SSE too, because the byte average on MMX registers
    // came with it.
    void SetUp() override {
        CpuFeatures f{};
        DetectCpuFeatures(f);
        const bool runs = GetParam().vectorBytes == 8    ? f.HasMmx && f.HasSse
                          : GetParam().vectorBytes == 16 ? f.HasSse2
                                                         : f.HasSse2 && f.HasAvx2;
        if (!runs)
            GTEST_SKIP() << "skipped: no " << GetParam().vectorBytes << "-byte registers on this processor";
    }
};

// Halves round up: R(1, 2) is 2. Unsigned arithmetic holds the largest sum, 255 + 255 + 1 = 511.
unsigned R(unsigned x, unsigned y) { return (x + y + 1) >> 1; }

TEST_P(AveragingKernel, EveryLengthAndAlignment) {
    std::mt19937 rng(11);
    for (size_t bytes = 0; bytes <= 4 * 32 * 2 + 9; ++bytes) {
        for (size_t offset = 0; offset < 32; ++offset) {
            // The spare byte lets the sources be passed from data() + 1, and keeps the vectors
            // non-empty when bytes is 0.
            std::vector<uint8_t> a(bytes + 1), m(bytes + 1), c(bytes + 1);
            FillRandom(a.data(), a.size(), rng);
            FillRandom(m.data(), m.size(), rng);
            FillRandom(c.data(), c.size(), rng);
            // The line starts `offset` bytes past a 32-byte boundary, between guard bytes.
            constexpr size_t kGuard = 64;
            std::vector<uint8_t> storage(bytes + 3 * kGuard, 0xA5);
            const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data()) + kGuard;
            // The outer mask turns a padding of 32 into 0 when base is already aligned. With base
            // & 31 = 20 the padding is 12. Start is at most 64 + 31 + 31 = 126, which leaves at
            // least 66 guard bytes after the line.
            const size_t start = kGuard + ((32 - (base & 31)) & 31) + offset;
            uint8_t* out = storage.data() + start;
            GetParam().kernel(out, a.data() + 1, m.data() + 1, c.data() + 1, bytes);
            for (size_t i = 0; i < storage.size(); ++i) {
                if (i < start || i >= start + bytes) {
                    // The cast turns the wrapped difference into a negative position for bytes
                    // ahead of the line.
                    ASSERT_EQ(storage[i], 0xA5) << "guard byte " << static_cast<long>(i - start) << " of a line of "
                                                << bytes << " at +" << offset;
                }
            }
            // The outer lines are averaged first, and the order shows: a=1, m=0, c=2 gives R(2, 0)
            // = 1, while averaging a with m first would give 2.
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(out[i], R(R(a[i + 1], c[i + 1]), m[i + 1]))
                    << "byte " << i << " of " << bytes << " at +" << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, AveragingKernel,
                         testing::Values(KernelCase{"Streaming8", Streaming8, 8},
                                         KernelCase{"Streaming16", Streaming16, 16},
                                         KernelCase{"Streaming32", Streaming32, 32},
                                         KernelCase{"Plain32", Plain32, 32}),
                         [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

}  // namespace

// Test buffers with guard zones, random frame geometry, seeded random bytes, and a check that
// a SIMD routine left the x87 state usable.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MORVATH_GUARD_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define MORVATH_GUARD_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define MORVATH_GUARD_POISON(address, size) ((void)(address), (void)(size))
#define MORVATH_GUARD_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A buffer of `size` bytes placed `offset` bytes (0 to 7) past an 8-aligned point, with
// guard zones of known bytes on both sides. Tests write through data() and then check that
// no guard byte changed.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xA5;

    GuardedBuffer(size_t size, size_t offset = 0, uint8_t fill = 0)
        : m_size(size), m_offset(offset), m_storage(kGuard * 2 + 8 + size + kGuard, kGuardByte) {
        // Bounded by the storage as well, which tells the compiler the fill cannot run past it.
        for (size_t i = Start(); i < Start() + size && i < m_storage.size(); ++i)
            m_storage[i] = fill;
    }

    ~GuardedBuffer() { Unseal(); }

    // Under AddressSanitizer, makes both guard zones unaddressable until Unseal() or
    // GuardDamage(), so that a routine reading past either end is reported too (writes are
    // caught by GuardDamage() in every build). The zone after the buffer starts exactly at
    // its end; the one before it may keep up to 7 bytes addressable when offset is not 0.
    void Seal() {
        MORVATH_GUARD_POISON(m_storage.data(), Start());
        MORVATH_GUARD_POISON(m_storage.data() + Start() + m_size, m_storage.size() - Start() - m_size);
    }
    void Unseal() const { MORVATH_GUARD_UNPOISON(m_storage.data(), m_storage.size()); }

    uint8_t* data() { return m_storage.data() + Start(); }
    const uint8_t* data() const { return m_storage.data() + Start(); }
    size_t size() const { return m_size; }

    // Empty when intact; otherwise names the side and the first changed guard byte.
    std::string GuardDamage() const {
        Unseal();
        for (size_t i = 0; i < Start(); ++i)
            if (m_storage[i] != kGuardByte)
                return "guard before the buffer overwritten at -" + std::to_string(Start() - i);
        for (size_t i = Start() + m_size; i < m_storage.size(); ++i)
            if (m_storage[i] != kGuardByte)
                return "guard after the buffer overwritten at +" + std::to_string(i - Start() - m_size);
        return {};
    }

private:
    size_t Start() const {
        const uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data()) + kGuard * 2;
        return static_cast<size_t>(((base + 7) & ~uintptr_t{7}) - reinterpret_cast<uintptr_t>(m_storage.data())) +
               m_offset;
    }

    size_t m_size;
    size_t m_offset;
    std::vector<uint8_t> m_storage;
};

inline void FillRandom(uint8_t* data, size_t size, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(byte(rng));
}

// Fewer random cases where the tests run under an emulator.
#if defined(MORVATH_EMULATED_RUN)
constexpr int kRandomCaseScale = 1;
#else
constexpr int kRandomCaseScale = 8;
#endif

// A buffer whose heap block ends exactly where its `size` bytes end, so that AddressSanitizer
// reports any read or write past the end; `offset` bytes (0 to 7) in front of it set its
// alignment and, compared with a copy, catch writes before the start.
class ExactEndBuffer {
public:
    ExactEndBuffer(size_t size, size_t offset = 0) : m_offset(offset), m_storage(offset + size) {}

    uint8_t* data() { return m_storage.data() + m_offset; }
    const uint8_t* data() const { return m_storage.data() + m_offset; }
    size_t size() const { return m_storage.size() - m_offset; }
    // The whole block, front bytes included.
    const std::vector<uint8_t>& storage() const { return m_storage; }
    std::vector<uint8_t>& storage() { return m_storage; }

private:
    size_t m_offset;
    std::vector<uint8_t> m_storage;
};

// x87 arithmetic on operands the compiler cannot fold: it gives NaN when a routine left the
// MMX state behind (the register stack is then full).
inline testing::AssertionResult FloatingPointWorks() {
    volatile long double a = 1.25L, b = 3.5L;
    volatile double c = 0.75, d = 6.0;
    const long double product = a * b;
    const double quotient = d / c;
    if (product == 4.375L && quotient == 8.0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "floating point after the call gave " << static_cast<double>(product)
                                       << " and " << quotient;
}

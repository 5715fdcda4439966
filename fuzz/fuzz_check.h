// Libfuzzer targets of the parsers of outside bytes: each feeds the shipped parser the fuzzer's
// bytes and checks what the parser promises; a broken promise aborts, which the fuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Require(bool holds, const char* promise) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", promise);
        std::abort();
    }
}

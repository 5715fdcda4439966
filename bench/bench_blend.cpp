// Blend and copy routines on whole packed 4:2:2 frames, beside a memcpy of the same output
// bytes and libpostproc's linear-blend deinterlacer on a planar 4:2:2 frame of the same size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libpostproc/postprocess.h>
}

#include "bench_cpu.h"
#include "bench_frames.h"
#include "cpu/cpu.h"
#include "dil_kni.h"
#include "dil_kni_average.h"
#include "dil_kni_walk.h"

namespace {


// A frame pair hot in cache (copies = 1), or `copies` pairs used in turn, together several
// times the size of the last-level cache, so that each call reads and writes memory as a
// filter does with the frames of a real stream.
struct FramePairs {
    // Source i and destination i form a pair and the runners index both vectors with one counter,
    // so the two must keep the same length. The numbers passed to MakeFrame differ for every
    // buffer: 1 and 2 for the first pair, 3 and 4 for the second.
    FramePairs(size_t bytes, int copies) {
        for (int i = 0; i < copies; ++i) {
            sources.push_back(MakeFrame(bytes, 1 + 2 * i));
            destinations.push_back(MakeFrame(bytes, 2 + 2 * i));
        }
    }
    std::vector<Bytes> sources;
    std::vector<Bytes> destinations;
};

void RunFrameRoutine(benchmark::State& state, FrameRoutine routine, int width, int height, int copies) {
    EngineRecord record = PackedFrameRecord(width, height);
    const size_t bytes = PackedFrameBytes(width, height);
    FramePairs frames(bytes, copies);
    size_t next = 0;
    for (auto _ : state) {
        routine(record, frames.destinations[next].get(), frames.sources[next].get());
        next = (next + 1) % frames.sources.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void RunMemcpy(benchmark::State& state, int width, int height, int copies) {
    const size_t bytes = PackedFrameBytes(width, height);
    FramePairs frames(bytes, copies);
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(frames.destinations[next].get(), frames.sources[next].get(), bytes);
        benchmark::DoNotOptimize(frames.destinations[next].get());
        next = (next + 1) % frames.sources.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Y W x H, U and V (W / 2) x H: the planar frame with the byte count of the packed one.
void RunPostprocLinearBlend(benchmark::State& state, int width, int height) {
    const int chromaWidth = width / 2;
    const size_t lumaBytes = static_cast<size_t>(width) * height, chromaBytes = static_cast<size_t>(chromaWidth) * height;
    const Bytes source[3] = {MakeFrame(lumaBytes, 1), MakeFrame(chromaBytes, 3), MakeFrame(chromaBytes, 4)};
    const Bytes destination[3] = {MakeFrame(lumaBytes, 2), MakeFrame(chromaBytes, 5), MakeFrame(chromaBytes, 6)};
    const uint8_t* sourcePlanes[3] = {source[0].get(), source[1].get(), source[2].get()};
    uint8_t* destinationPlanes[3] = {destination[0].get(), destination[1].get(), destination[2].get()};
    const int strides[3] = {width, chromaWidth, chromaWidth};

    pp_context* context = pp_get_context(width, height, PP_FORMAT_422 | PP_CPU_CAPS_AUTO);
    pp_mode* mode = pp_get_mode_by_name_and_quality("lb", PP_QUALITY_MAX);
    if (context == nullptr || mode == nullptr) {
        state.SkipWithError("libpostproc refused the \"lb\" mode");
    } else {
        for (auto _ : state) {
            pp_postprocess(sourcePlanes, strides, destinationPlanes, strides, width, height, nullptr, 0, mode, context, 0);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(PackedFrameBytes(width, height)));
    }
    if (mode != nullptr)
        pp_free_mode(mode);
    if (context != nullptr)
        pp_free_context(context);
}

// The wide bodies with other stores and prefetches than the shipped ones, to decide them.
struct StreamNoPrefetch {
    // A policy gives the line bodies two things at compile time: whether to use non-temporal
    // stores, and what to prefetch for the three input lines. This one streams and has an empty
    // Prefetch.
    static constexpr bool kStream = true;
    static void Prefetch(const uint8_t*, const uint8_t*, const uint8_t*) {}
};
template <bool kStreamStores, ptrdiff_t kDistance>
struct PrefetchAhead {
    // Both choices are template parameters, so each combination becomes a routine of its own with
    // no run-time test in its inner loop.
    static constexpr bool kStream = kStreamStores;
    static void Prefetch(const uint8_t* a, const uint8_t* m, const uint8_t* c) {
        // The distance is in bytes: 256 is four cache lines of 64 bytes ahead, 1024 sixteen. Near
        // the end of the frame the address may lie past the buffer; that is harmless, as a
        // prefetch is a hint and does not fault.
        PrefetchNta(a + kDistance);
        PrefetchNta(m + kDistance);
        PrefetchNta(c + kDistance);
    }
};

template <class Policy>
__attribute__((target("mmx,sse2"))) void LineSse2(uint8_t* out, const uint8_t* above, size_t width) {
    // width is in pixels, so a line is 2 * width bytes. The three inputs are consecutive source
    // lines: for 720 pixels they start at 0, 1440 and 2880, and 1440 bytes are written. This
    // relies on source lines without padding.
    AverageLine16<Policy>(out, above, above + 2 * width, above + 4 * width, 2 * width);
}
template <class Policy>
__attribute__((target("mmx,avx2"))) void LineAvx2(uint8_t* out, const uint8_t* above, size_t width) {
    // The same three lines as LineSse2, with the 32-byte body.
    AverageLine32<Policy>(out, above, above + 2 * width, above + 4 * width, 2 * width);
}
template <class Policy>
__attribute__((target("mmx,sse2"))) void BlendSse2With(const EngineRecord& record, uint8_t* d, const uint8_t* s) {
    WalkFrame<LineSse2<Policy>>(record.Engine, d, s);
    // Non-temporal stores are weakly ordered and may still sit in write-combining buffers; the
    // fence completes them before the routine returns. It also runs for policies that do not
    // stream, so their timing includes it.
    _mm_sfence();
}
template <class Policy>
__attribute__((target("mmx,avx2"))) void BlendAvx2With(const EngineRecord& record, uint8_t* d, const uint8_t* s) {
    WalkFrame<LineAvx2<Policy>>(record.Engine, d, s);
    _mm_sfence();
    // Clears the upper halves of the AVX registers, so that SSE code run afterwards does not pay
    // for a mix of the two states.
    _mm256_zeroupper();
}

struct NamedRoutine {
    const char* name;
    FrameRoutine routine;
    bool needs3DNowExt;
    // Has a default so that rows without the flag can leave it out; only the AVX2 rows spell it
    // out.
    bool needsAvx2 = false;
};

const NamedRoutine kRoutines[] = {
    {"BlendFramePlain", BlendFramePlain, false}, {"BlendFrameMmx", BlendFrameMmx, false},
    {"BlendFrameSse", BlendFrameSse, false},     {"BlendFrameSse2", BlendFrameSse2, false},
    {"BlendFrameAvx2", BlendFrameAvx2, false, true}, {"BlendFrame3DNowExt", BlendFrame3DNowExt, true},
    {"CopyFrame", CopyFrame, false},
    {"BlendSse2Movntdq", BlendSse2With<StreamNoPrefetch>, false},
    {"BlendSse2Prefetch256", BlendSse2With<PrefetchAhead<false, 256>>, false},
    {"BlendAvx2Movntdq", BlendAvx2With<StreamNoPrefetch>, false, true},
    {"BlendAvx2Prefetch256", BlendAvx2With<PrefetchAhead<false, 256>>, false, true},
    {"BlendAvx2Prefetch1024", BlendAvx2With<PrefetchAhead<false, 1024>>, false, true},
    {"BlendAvx2MovntdqPrefetch1024", BlendAvx2With<PrefetchAhead<true, 1024>>, false, true},
};

// What the level-2 selection picks on this processor.
FrameRoutine SelectedBlend() { return BlendRoutineForLevel(CpuLevelSse, QueryVectorBytes()); }

// Frame pairs used in turn for the "/memory" rows: 16 pairs of a 1920 x 1080 frame are
// 133 MB, four times a 32 MiB last-level cache.
constexpr int kMemoryCopies = 16;

// Evaluated for its side effect: running this initialiser at start-up is what registers the rows.
const bool kRegistered = [] {
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        const std::string suffix = "/" + std::to_string(width) + "x" + std::to_string(height);
        benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunMemcpy(state, width, height, 1); });
        // SelectedBlend is called inside the closure, so the choice is made when the row runs and
        // not while it is registered.
        benchmark::RegisterBenchmark(("SelectedBlend" + suffix).c_str(), [=](benchmark::State& state) {
            RunFrameRoutine(state, SelectedBlend(), width, height, 1);
        });
        for (const NamedRoutine& entry : kRoutines) {
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                // A row that needs nothing passes both tests. When an extension is absent the
                // closure returns before any frame is allocated.
                if (SkippedWithout(state, !entry.needs3DNowExt || Has3DNowExt(), "3DNow! extensions") ||
                    SkippedWithout(state, !entry.needsAvx2 || HasAvx2(), "AVX2"))
                    return;
                RunFrameRoutine(state, entry.routine, width, height, 1);
            });
        }
        benchmark::RegisterBenchmark(("libpostproc_lb" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunPostprocLinearBlend(state, width, height); });
    }
    // The same at 1920 x 1080 with the frames coming from memory instead of the cache.
    const int width = 1920, height = 1080;
    const std::string suffix = "/1920x1080/memory";
    benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(),
                                 [=](benchmark::State& state) { RunMemcpy(state, width, height, kMemoryCopies); });
    benchmark::RegisterBenchmark(("SelectedBlend" + suffix).c_str(), [=](benchmark::State& state) {
        RunFrameRoutine(state, SelectedBlend(), width, height, kMemoryCopies);
    });
    for (const NamedRoutine& entry : kRoutines) {
        // Decided at registration, so the closure below needs no check of its own. The 3DNow! row
        // has no memory variant on any processor, and the AVX2 rows have one only where AVX2 is
        // present.
        if (entry.needs3DNowExt || (entry.needsAvx2 && !HasAvx2()))
            continue;
        benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
            RunFrameRoutine(state, entry.routine, width, height, kMemoryCopies);
        });
    }
    return true;
}();

}  // namespace

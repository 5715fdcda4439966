// The benchmark of the shipped build: the i686 Windows pixel core (the code inside
// Morvath.ax), run under Wine as native code. Google Benchmark and the peers are not built for
// this target, so a small harness times each routine itself: per row, repetitions of a batch
// of calls sized to about 20 ms, reported per call in Google Benchmark's JSON shape, so that
// scripts/bench reads both binaries alike.
//
// Usage: morvath_bench_shipped.exe [--benchmark_repetitions=N] [--benchmark_filter=SUBSTRING]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "dil_kni.h"

namespace {

struct Frame {
    explicit Frame(size_t size, uint32_t seed) : storage(size + 64) {
        // 64-byte aligned start, as the native benchmark's frames.
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
        data = storage.data() + ((64 - (base & 63)) & 63);
        for (size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            data[i] = static_cast<uint8_t>(seed >> 24);
        }
    }
    std::vector<uint8_t> storage;
    uint8_t* data;
};

using Clock = std::chrono::steady_clock;

int g_repetitions = 5;
std::string g_filter;
bool g_first = true;

void Report(const std::string& name, double nanoseconds) {
    std::printf("%s    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", \"real_time\": %.1f, "
                "\"time_unit\": \"ns\"}",
                g_first ? "" : ",\n", name.c_str(), name.c_str(), nanoseconds);
    g_first = false;
}

// Runs call(i) for i = 0, 1, ... in batches; reports each repetition's time per call.
template <class Call>
void Time(const std::string& name, Call call) {
    if (!g_filter.empty() && name.find(g_filter) == std::string::npos)
        return;
    call(0);  // warm the caches and the routine's first-touch pages
    size_t batch = 1;
    for (;;) {
        const auto start = Clock::now();
        for (size_t i = 0; i < batch; ++i)
            call(i);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > 0.02 || batch > (1u << 20))
            break;
        batch *= 2;
    }
    for (int r = 0; r < g_repetitions; ++r) {
        const auto start = Clock::now();
        for (size_t i = 0; i < batch; ++i)
            call(i);
        const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        Report(name, elapsed / static_cast<double>(batch));
    }
}

// Frame pairs used in turn for the "/memory" rows: 16 pairs of a 1920 x 1080 frame are 133 MB.
constexpr int kMemoryCopies = 16;

void BlendRows(int w, int h, const char* suffix, int copies) {
    const size_t bytes = 2 * static_cast<size_t>(w) * h;
    std::vector<Frame> sources, destinations;
    for (int i = 0; i < copies; ++i) {
        sources.emplace_back(bytes, 1 + 2 * i);
        destinations.emplace_back(bytes, 2 + 2 * i);
    }
    EngineRecord record{};
    record.Engine.ImageWidth = w;
    record.Engine.ImageHeight = h;
    record.Engine.OutputPitch = 2 * w;
    auto frameRow = [&](const std::string& name, FrameRoutine routine) {
        Time(name + suffix, [&](size_t i) {
            routine(record, destinations[i % copies].data, sources[i % copies].data);
        });
    };
    Time(std::string("memcpy") + suffix, [&](size_t i) {
        std::memcpy(destinations[i % copies].data, sources[i % copies].data, bytes);
    });
    frameRow("SelectedBlend", BlendRoutineForLevel(CpuLevelSse, QueryVectorBytes()));
    if (copies > 1)
        return;
    frameRow("BlendFrameMmx", BlendFrameMmx);
    frameRow("BlendFrameSse", BlendFrameSse);
    if (QueryVectorBytes() >= VectorBytesSse2)
        frameRow("BlendFrameSse2", BlendFrameSse2);
    if (QueryVectorBytes() >= VectorBytesAvx2)
        frameRow("BlendFrameAvx2", BlendFrameAvx2);
}

// The planar road that the filter runs in the blend mode at level 2 for a format: the
// one-pass form where the register width has one, else the conversion and the packer. On
// `copies` source and output frames used in turn.
void SelectedPathRow(const char* format, int w, int h, const char* suffix, int copies) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<Frame> sources, outputs;
    for (int i = 0; i < copies; ++i) {
        sources.emplace_back(luma * 3 / 2, 1 + 2 * i);
        outputs.emplace_back(2 * luma, 2 + 2 * i);
    }
    Frame work(luma * 12 / 8, 3);
    EngineRecord r{};
    FrameRoutine convert = nullptr;
    ConfigureEngineForLevel(r, CpuLevelSse, w, h, &convert, format, 1, QueryVectorBytes());
    SetupPackerForLevel(r, CpuLevelSse, w, h, 2 * w, QueryVectorBytes());
    const FrameRoutine onePass = OnePassRoutineForLevel(CpuLevelSse, format, QueryVectorBytes());
    Time(std::string("Selected") + format + "Path" + suffix, [&](size_t i) {
        if (onePass != nullptr) {
            onePass(r, outputs[i % copies].data, sources[i % copies].data);
        } else {
            convert(r, work.data, sources[i % copies].data);
            r.Packer.PackRoutine(r, outputs[i % copies].data, work.data);
        }
    });
}

// The plain roads of the levels without the blending conversions, two passes (with the plain
// and the MMX packer) beside the one-pass plain form, for "YV12" and "Y41P".
void PlainRows(int w, int h, const char* suffix) {
    const size_t luma = static_cast<size_t>(w) * h;
    Frame source(luma * 3 / 2, 1), work(luma * 12 / 8, 2), output(2 * luma, 3);
    EngineRecord r{};
    SetConversionGeometry(r, w, h, w, h);
    SetupPackerForLevel(r, CpuLevelNone, w, h, 2 * w);
    struct Road {
        const char* name;
        FrameRoutine convert;
        PackFrameRoutine pack;
        FrameRoutine onePass;
    };
    const Road roads[] = {
        {"YV12PathPlain", ConvertYV12Plain, PackWorkFramePlain, nullptr},
        {"YV12PathPlainMmx", ConvertYV12Plain, PackWorkFrameMmx, nullptr},
        {"OnePassYV12Plain", nullptr, nullptr, OnePassYV12Plain},
        {"Y41PPathPlain", ConvertY41PPlain, PackWorkFramePlain, nullptr},
        {"Y41PPathPlainMmx", ConvertY41PPlain, PackWorkFrameMmx, nullptr},
        {"OnePassY41PPlain", nullptr, nullptr, OnePassY41PPlain},
        {"Y41PPathSse2", ConvertY41PSse2, PackWorkFrameSse2, nullptr},
        {"OnePassY41PSse2", nullptr, nullptr, OnePassY41PSse2},
    };
    for (const Road& road : roads) {
        if (road.pack == PackWorkFrameSse2 || road.onePass == OnePassY41PSse2)
            if (QueryVectorBytes() < VectorBytesSse2)
                continue;
        Time(road.name + std::string(suffix), [&](size_t) {
            if (road.onePass != nullptr) {
                road.onePass(r, output.data, source.data);
            } else {
                road.convert(r, work.data, source.data);
                road.pack(r, output.data, work.data);
            }
        });
    }
}

void PlanarRows(int w, int h, const char* suffix) {
    const size_t luma = static_cast<size_t>(w) * h;
    Frame source(luma * 3 / 2, 1), work(luma * 12 / 8, 2), output(2 * luma, 3);
    auto record = [&](int32_t vectorBytes) {
        EngineRecord r{};
        SetConversionGeometry(r, w, h, w, h);
        SelectConversionRoutines(r, CpuLevelSse, 1, vectorBytes);
        SetupPackerForLevel(r, CpuLevelSse, w, h, 2 * w, vectorBytes);
        return r;
    };
    // Rows named by the packer's and the conversion's variant (the 8-byte level-2 forms are
    // PackWorkFrameMmx and ConvertYV12Sse); an empty name: what the selection picks.
    auto rows = [&](const std::string& packName, const std::string& pathName, int32_t vectorBytes) {
        const EngineRecord r = record(vectorBytes);
        Time(packName.empty() ? std::string("SelectedPack") + suffix : "PackWorkFrame" + packName + suffix,
             [&](size_t) { r.Packer.PackRoutine(r, output.data, work.data); });
        if (pathName.empty())
            return;
        Time("YV12Path" + pathName + suffix, [&](size_t) {
            r.Conversion.YV12Routine(r, work.data, source.data);
            r.Packer.PackRoutine(r, output.data, work.data);
        });
    };
    rows("", "", QueryVectorBytes());
    SelectedPathRow("YV12", w, h, suffix, 1);
    SelectedPathRow("NV12", w, h, suffix, 1);
    rows("Mmx", "Sse", VectorBytesMmx);
    if (QueryVectorBytes() >= VectorBytesSse2)
        rows("Sse2", "Sse2", VectorBytesSse2);
    if (QueryVectorBytes() >= VectorBytesAvx2)
        rows("Avx2", "Avx2", VectorBytesAvx2);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0)
            g_repetitions = std::atoi(argv[i] + 24);
        else if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0)
            g_filter = argv[i] + 19;
    }
    std::printf("{\"context\": {\"cpu_level\": %d, \"vector_bytes\": %d},\n\"benchmarks\": [\n", QueryCpuLevel(),
                QueryVectorBytes());
    BlendRows(720, 480, "/720x480", 1);
    PlanarRows(720, 480, "/720x480");
    PlainRows(720, 480, "/720x480");
    BlendRows(1920, 1080, "/1920x1080", 1);
    PlanarRows(1920, 1080, "/1920x1080");
    BlendRows(1920, 1080, "/1920x1080/memory", kMemoryCopies);
    SelectedPathRow("YV12", 1920, 1080, "/1920x1080/memory", kMemoryCopies);
    SelectedPathRow("NV12", 1920, 1080, "/1920x1080/memory", kMemoryCopies);
    std::printf("\n]}\n");
    return 0;
}

// The benchmark of the shipped build: the i686 Windows pixel core (the code inside
// Morvath.ax), run under Wine as native code. Google Benchmark and the peers are not built for
// this target, so a small harness times each routine itself: per row, repetitions of a batch
// of calls sized to about 50 ms, reported per call in Google Benchmark's JSON shape, so that
// scripts/bench reads both binaries alike. The repetitions go in rounds over all rows (row 1,
// row 2, .., then again), so that a slow moment of a shared machine falls on every row alike
// and ratios of rows measured in one run hold.
//
// Usage: morvath_bench_shipped.exe [--benchmark_repetitions=N] [--benchmark_filter=REGEX]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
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

// Frames that rows share: each row's call keeps them alive until the end of the run.
using Frames = std::shared_ptr<std::vector<Frame>>;

Frames MakeFrames(size_t count, size_t size, uint32_t firstSeed) {
    auto frames = std::make_shared<std::vector<Frame>>();
    frames->reserve(count);
    for (size_t i = 0; i < count; ++i)
        frames->emplace_back(size, firstSeed + 2 * static_cast<uint32_t>(i));
    return frames;
}

using Clock = std::chrono::steady_clock;

int g_repetitions = 5;
std::unique_ptr<std::regex> g_filter;

struct Row {
    std::string Name;
    std::function<void(size_t)> Call;
    size_t Batch;
    std::vector<double> Nanoseconds;  // per call, one per repetition
};
std::vector<Row> g_rows;

// Adds a row that runs call(i) for i = 0, 1, ..; the calls are made after every row is added.
void Time(const std::string& name, std::function<void(size_t)> call) {
    if (g_filter && !std::regex_search(name, *g_filter))
        return;
    g_rows.push_back(Row{name, std::move(call), 1, {}});
}

// One batch of the row's calls, in nanoseconds.
double RunBatch(Row& row) {
    const auto start = Clock::now();
    for (size_t i = 0; i < row.Batch; ++i)
        row.Call(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void RunRows() {
    for (Row& row : g_rows) {
        row.Call(0);  // warm the routine's first-touch pages
        while (RunBatch(row) < 5e7 && row.Batch <= (1u << 20))
            row.Batch *= 2;
    }
    for (int r = 0; r < g_repetitions; ++r)
        for (Row& row : g_rows) {
            row.Call(0);  // the caches as this row leaves them, not as the row before did
            row.Nanoseconds.push_back(RunBatch(row) / static_cast<double>(row.Batch));
        }
    bool first = true;
    for (const Row& row : g_rows)
        for (double ns : row.Nanoseconds) {
            std::printf("%s    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\", "
                        "\"real_time\": %.1f, \"time_unit\": \"ns\"}",
                        first ? "" : ",\n", row.Name.c_str(), row.Name.c_str(), ns);
            first = false;
        }
}

// Frame pairs used in turn for the "/memory" rows: 16 pairs of a 1920 x 1080 frame are 133 MB.
constexpr int kMemoryCopies = 16;

void BlendRows(int w, int h, const char* suffix, int copies) {
    const size_t bytes = 2 * static_cast<size_t>(w) * h;
    const Frames sources = MakeFrames(copies, bytes, 1);
    const Frames destinations = MakeFrames(copies, bytes, 2);
    EngineRecord record{};
    record.Engine.ImageWidth = w;
    record.Engine.ImageHeight = h;
    record.Engine.OutputPitch = 2 * w;
    auto frameRow = [&](const std::string& name, FrameRoutine routine) {
        Time(name + suffix, [=](size_t i) {
            routine(record, (*destinations)[i % copies].data, (*sources)[i % copies].data);
        });
    };
    Time(std::string("memcpy") + suffix, [=](size_t i) {
        std::memcpy((*destinations)[i % copies].data, (*sources)[i % copies].data, bytes);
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
    const Frames sources = MakeFrames(copies, luma * 3 / 2, 1);
    const Frames outputs = MakeFrames(copies, 2 * luma, 2);
    const Frames work = MakeFrames(1, luma * 12 / 8, 3);
    EngineRecord r{};
    FrameRoutine convert = nullptr;
    ConfigureEngineForLevel(r, CpuLevelSse, w, h, &convert, format, 1, QueryVectorBytes());
    SetupPackerForLevel(r, CpuLevelSse, w, h, 2 * w, QueryVectorBytes());
    const FrameRoutine onePass = OnePassRoutineForLevel(CpuLevelSse, format, QueryVectorBytes());
    Time(std::string("Selected") + format + "Path" + suffix, [=](size_t i) {
        if (onePass != nullptr) {
            onePass(r, (*outputs)[i % copies].data, (*sources)[i % copies].data);
        } else {
            convert(r, (*work)[0].data, (*sources)[i % copies].data);
            r.Packer.PackRoutine(r, (*outputs)[i % copies].data, (*work)[0].data);
        }
    });
}

// A source, WorkFrame and output frame of w x h for the rows of one size.
struct PlanarFrames {
    PlanarFrames(int w, int h) {
        const size_t luma = static_cast<size_t>(w) * h;
        Source = MakeFrames(1, luma * 3 / 2, 1);
        Work = MakeFrames(1, luma * 12 / 8, 2);
        Output = MakeFrames(1, 2 * luma, 3);
    }
    Frames Source, Work, Output;
};

// The plain roads of the levels without the blending conversions, two passes (with the plain
// and the MMX packer) beside the one-pass plain form, for "YV12" and "Y41P".
void PlainRows(int w, int h, const char* suffix) {
    const PlanarFrames frames(w, h);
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
        Time(road.name + std::string(suffix), [=](size_t) {
            uint8_t* output = (*frames.Output)[0].data;
            uint8_t* work = (*frames.Work)[0].data;
            const uint8_t* source = (*frames.Source)[0].data;
            if (road.onePass != nullptr) {
                road.onePass(r, output, source);
            } else {
                road.convert(r, work, source);
                road.pack(r, output, work);
            }
        });
    }
}

void PlanarRows(int w, int h, const char* suffix) {
    const PlanarFrames frames(w, h);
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
             [=](size_t) { r.Packer.PackRoutine(r, (*frames.Output)[0].data, (*frames.Work)[0].data); });
        if (pathName.empty())
            return;
        Time("YV12Path" + pathName + suffix, [=](size_t) {
            r.Conversion.YV12Routine(r, (*frames.Work)[0].data, (*frames.Source)[0].data);
            r.Packer.PackRoutine(r, (*frames.Output)[0].data, (*frames.Work)[0].data);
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
        if (std::strncmp(argv[i], "--benchmark_repetitions=", 24) == 0) {
            g_repetitions = std::atoi(argv[i] + 24);
        } else if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) {
            try {
                g_filter = std::make_unique<std::regex>(argv[i] + 19);
            } catch (const std::regex_error&) {
                std::fprintf(stderr, "morvath_bench_shipped: the filter %s is no regular expression\n", argv[i] + 19);
                return 2;
            }
        }
    }
    BlendRows(720, 480, "/720x480", 1);
    PlanarRows(720, 480, "/720x480");
    PlainRows(720, 480, "/720x480");
    BlendRows(1920, 1080, "/1920x1080", 1);
    PlanarRows(1920, 1080, "/1920x1080");
    BlendRows(1920, 1080, "/1920x1080/memory", kMemoryCopies);
    SelectedPathRow("YV12", 1920, 1080, "/1920x1080/memory", kMemoryCopies);
    SelectedPathRow("NV12", 1920, 1080, "/1920x1080/memory", kMemoryCopies);
    std::printf("{\"context\": {\"cpu_level\": %d, \"vector_bytes\": %d},\n\"benchmarks\": [\n", QueryCpuLevel(),
                QueryVectorBytes());
    RunRows();
    std::printf("\n]}\n");
    return 0;
}

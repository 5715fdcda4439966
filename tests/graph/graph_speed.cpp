// How much a real graph adds to the pixel work: 300 frames of 720 x 480 "YV12" and "YUY2"
// pushed through test source -> filter -> test sink under the platform's filter graph manager,
// without a clock, against the routines alone (the same frame and pack routines on buffers
// of the same sizes), measured in the same process. Also shows the test source's own copy of
// each input frame into its sample, which the graph time includes.
// Not a test: scripts/bench-graph builds and runs it under Wine.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"
#include "test_graph.h"
#include "test_sink.h"
#include "test_source.h"

namespace {

constexpr int kFrames = 300;
constexpr int kWidth = 720, kHeight = 480;
constexpr int kRepeats = 5;

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Seconds per frame of the filter's per-sample work done directly: the frame routine, and the
// packer after it for planar input.
double RoutinesPerFrame(const char* format) {
    EngineRecord record{};
    FrameRoutine routine = nullptr;
    ConfigureEngine(record, kWidth, kHeight, &routine, format, 1);
    const bool planar = !IsPackedFormat(format);
    if (planar)
        SetupPacker(record, kWidth, kHeight, 2 * kWidth);
    // As many distinct input frames as the test source cycles through, so that both read their
    // input from memory rather than from the cache.
    std::vector<std::vector<uint8_t>> inputs(CTestSource::kDistinctFrames);
    for (size_t f = 0; f < inputs.size(); ++f) {
        inputs[f].resize(static_cast<size_t>(InputFrameBytes(format, kWidth, kHeight)));
        for (size_t i = 0; i < inputs[f].size(); ++i)
            inputs[f][i] = static_cast<uint8_t>((i + f) * 2654435761u >> 24);
    }
    std::vector<uint8_t> output(2 * kWidth * kHeight);
    std::vector<uint8_t> work(static_cast<size_t>(WorkFrameBytes(kWidth, kHeight)));
    double best = 1e9;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double start = Now();
        for (int i = 0; i < kFrames; ++i) {
            const uint8_t* input = inputs[i % inputs.size()].data();
            if (planar) {
                routine(record, work.data(), input);
                record.Packer.PackRoutine(record, output.data(), work.data());
            } else {
                routine(record, output.data(), input);
            }
        }
        best = std::min(best, (Now() - start) / kFrames);
    }
    return best;
}

double CopyPerFrame(const char* format) {
    const size_t bytes = static_cast<size_t>(InputFrameBytes(format, kWidth, kHeight));
    std::vector<std::vector<uint8_t>> from(CTestSource::kDistinctFrames, std::vector<uint8_t>(bytes, 1));
    std::vector<uint8_t> to(bytes);
    double best = 1e9;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double start = Now();
        for (int i = 0; i < kFrames; ++i)
            std::memcpy(to.data(), from[i % from.size()].data(), bytes);
        best = std::min(best, (Now() - start) / kFrames);
    }
    return best;
}

// Seconds for one GetBuffer and Release of the platform's memory allocator, as the filter's
// output pin does once per frame (one buffer of one output frame).
double AllocatorCycle() {
    IMemAllocator* allocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&allocator))))
        return -1;
    ALLOCATOR_PROPERTIES asked = {1, 2 * kWidth * kHeight, 1, 0}, granted = {};
    allocator->SetProperties(&asked, &granted);
    allocator->Commit();
    double best = 1e9;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double start = Now();
        for (int i = 0; i < kFrames; ++i) {
            IMediaSample* sample = nullptr;
            if (SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)))
                sample->Release();
        }
        best = std::min(best, (Now() - start) / kFrames);
    }
    allocator->Decommit();
    allocator->Release();
    return best;
}

// Seconds per frame from Run to the sink's end of stream, best of the repeats; with the filter
// between source and sink, or (withFilter false) the source straight into the sink, which is
// what the test filters and the graph cost without ours.
double GraphPerFrame(const char* format, bool withFilter = true) {
    TestSourceConfig sourceConfig;
    sourceConfig.format = format;
    sourceConfig.width = kWidth;
    sourceConfig.height = kHeight;
    sourceConfig.frameCount = kFrames;
    TestSinkConfig sinkConfig;
    sinkConfig.recordBytes = false;

    TestGraph graph;
    CTestSource* source = CTestSource::Create(sourceConfig);
    CTestSink* sink = CTestSink::Create(sinkConfig);
    HRESULT hr = S_OK;
    CUnknown* filterObject = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
    if (!graph.Ok() || source == nullptr || sink == nullptr || filterObject == nullptr)
        return -1;
    filterObject->NonDelegatingAddRef();
    auto* filter = static_cast<CDeinterlaceFilter*>(filterObject);
    IBaseFilter* base = filter;
    graph.Add(source, L"Source");
    graph.Add(base, L"Deinterlace");
    graph.Add(sink, L"Sink");
    graph.NoClock();
    double best = -1;
    const bool connected =
        withFilter ? graph.ConnectDirect(source->OutputPin(), static_cast<IPin*>(filter->GetPin(0))) == S_OK &&
                         graph.ConnectDirect(static_cast<IPin*>(filter->GetPin(1)), sink->InputPin()) == S_OK
                   : graph.ConnectDirect(source->OutputPin(), sink->InputPin()) == S_OK;
    if (connected) {
        best = 1e9;
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            sink->ClearRecords();
            const int ends = sink->EndOfStreamCount();
            const double start = Now();
            if (FAILED(graph.Run()))
                break;
            source->WaitUntilDone(60000);
            while (sink->EndOfStreamCount() == ends && Now() - start < 60)
                Sleep(1);
            const double elapsed = Now() - start;
            graph.Stop();
            if (sink->SampleCount() != kFrames) {
                std::printf("  %s: %zu of %d frames arrived (%zu delivered, %d ends, %.3f s)\n", format,
                            sink->SampleCount(), kFrames, source->DeliverResults().size(), sink->EndOfStreamCount(),
                            elapsed);
                best = -1;
                break;
            }
            best = std::min(best, elapsed / kFrames);
        }
    }
    graph.Stop();
    graph.Remove(source);
    graph.Remove(base);
    graph.Remove(sink);
    source->Release();
    sink->Release();
    filterObject->NonDelegatingRelease();
    return best;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("%d frames of %d x %d, best of %d runs, ms per frame\n", kFrames, kWidth, kHeight, kRepeats);
    std::printf("%-6s %10s %10s %12s %14s %10s %16s\n", "format", "graph", "routines", "source copy",
                "source->sink", "graph/rt", "(graph-direct)/rt");
    int status = 0;
    for (const char* format : {"YV12", "YUY2"}) {
        const double routines = RoutinesPerFrame(format);
        const double copy = CopyPerFrame(format);
        const double graph = GraphPerFrame(format);
        const double direct = GraphPerFrame(format, false);
        if (graph < 0 || direct < 0) {
            std::printf("%-6s the graph did not run\n", format);
            status = 1;
            continue;
        }
        std::printf("%-6s %10.3f %10.3f %12.3f %14.3f %10.3f %16.3f\n", format, graph * 1e3, routines * 1e3,
                    copy * 1e3, direct * 1e3, graph / routines, (graph - direct) / routines);
    }
    std::printf("one GetBuffer and Release of the platform's memory allocator: %.3f ms\n", AllocatorCycle() * 1e3);
    CoUninitialize();
    return status;
}

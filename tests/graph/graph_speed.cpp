// How much a real graph adds to the pixel work: 300 frames of 720 x 480 "YV12" and "YUY2"
// pushed through source -> filter -> sink under the platform's filter graph manager, without a
// clock, against the routines alone, measured in the same process.
//   Lean rows: a source whose samples were filled once (no copy per frame) and a sink that only
//   counts (speed_filters.h), timed by the source from its first GetBuffer to the return of its
//   last Deliver: (a) source -> sink, (b) source -> filter -> sink with the sink answering
//   VFW_E_NO_ALLOCATOR as the platform's renderers do (so the filter's output pin takes the
//   platform's memory allocator), (b') the same on the sink's own allocator (no kernel object),
//   (c) the routines alone on the source's own buffers. (b - a - c) / c is what the filter adds.
//   Shared test filter rows: tests/support's source (one copy per frame) and sink, timed from
//   Run to end of stream.
// Not a test: scripts/bench-graph builds and runs it under Wine.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Preproc/DIntrlce/clrcv.h"
#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"
#include "test_graph.h"
#include "test_sink.h"
#include "speed_filters.h"
#include "test_source.h"

namespace {

constexpr int kFrames = 300;
constexpr int kWidth = 720, kHeight = 480;
constexpr int kRepeats = 5;
constexpr int kLeanRounds = 9;  // the lean runs are short: more rounds for the same noise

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

// The filter's per-sample pixel work on one frame, done directly: the frame routine, and the
// packer after it for planar input (through the work frame).
class FrameWork {
public:
    explicit FrameWork(const char* format) : m_planar(!IsPackedFormat(format)) {
        ConfigureEngine(m_record, kWidth, kHeight, &m_routine, format, 1);
        if (m_planar)
            SetupPacker(m_record, kWidth, kHeight, 2 * kWidth);
    }
    bool Ok() const { return m_routine != nullptr; }
    void Run(uint8_t* output, uint8_t* work, const uint8_t* input) const {
        if (m_planar) {
            m_routine(m_record, work, input);
            m_record.Packer.PackRoutine(m_record, output, work);
        } else {
            m_routine(m_record, output, input);
        }
    }

private:
    EngineRecord m_record{};
    FrameRoutine m_routine = nullptr;
    const bool m_planar;
};

// Seconds per frame of the filter's per-sample work done directly.
double RoutinesPerFrame(const char* format) {
    const FrameWork frameWork(format);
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
        for (int i = 0; i < kFrames; ++i)
            frameWork.Run(output.data(), work.data(), inputs[i % inputs.size()].data());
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

// Seconds per frame of the platform's memory allocator, committed with one buffer of one output
// frame as the filter's output pin has it: kind 0, GetBuffer and Release alone; kind 1, also
// every call the filter's per-sample path makes on its output sample (GetBuffer with times,
// IMediaSample2 properties read and written, pointer, carried type, size); kind 2, kind 1 plus
// one write of every output byte, to show what writing into the platform's buffer costs.
double AllocatorCycle(int kind = 0) {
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
            REFERENCE_TIME t0 = i * 333333, t1 = t0 + 333333;
            if (FAILED(allocator->GetBuffer(&sample, kind ? &t0 : nullptr, kind ? &t1 : nullptr, 0)))
                continue;
            if (kind) {
                IMediaSample2* sample2 = nullptr;
                if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
                    AM_SAMPLE2_PROPERTIES props = {};
                    const DWORD size = static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId));
                    sample2->GetProperties(size, reinterpret_cast<BYTE*>(&props));
                    props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
                    props.tStart = t0;
                    props.tStop = t1;
                    sample2->SetProperties(size, reinterpret_cast<const BYTE*>(&props));
                    sample2->Release();
                }
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                AM_MEDIA_TYPE* carried = nullptr;
                if (sample->GetMediaType(&carried) == S_OK && carried)
                    DeleteMediaType(carried);
                if (kind == 2 && data && sample->GetSize() >= 2 * kWidth * kHeight)
                    std::memset(data, i & 0xFF, 2 * kWidth * kHeight);
            }
            sample->Release();
        }
        best = std::min(best, (Now() - start) / kFrames);
    }
    allocator->Decommit();
    allocator->Release();
    return best;
}

// Seconds for one wait on a signalled semaphore and one release of it: under Wine each is a
// call into the Wine server, a cost that an allocator paying for kernel objects per buffer has.
double SemaphoreCycle() {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    if (!semaphore)
        return -1;
    double best = 1e9;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double start = Now();
        for (int i = 0; i < kFrames; ++i) {
            WaitForSingleObject(semaphore, INFINITE);
            ReleaseSemaphore(semaphore, 1, nullptr);
        }
        best = std::min(best, (Now() - start) / kFrames);
    }
    CloseHandle(semaphore);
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

// ---- lean filters ---------------------------------------------------------------------

enum class LeanGraph { Direct, FilterPlatformAllocator, FilterSinkAllocator };

// Seconds per frame of the source's delivery loop in one run of a fresh graph around `source`;
// -1 when the graph did not connect or did not deliver every frame.
double LeanRunPerFrame(CSpeedSource* source, LeanGraph shape) {
    TestGraph graph;
    CSpeedSink* sink = CSpeedSink::Create(shape == LeanGraph::FilterSinkAllocator);
    CUnknown* filterObject = nullptr;
    CDeinterlaceFilter* filter = nullptr;
    if (shape != LeanGraph::Direct) {
        HRESULT hr = S_OK;
        filterObject = CDeinterlaceFilter::CreateInstance(nullptr, &hr);
        if (filterObject == nullptr) {
            sink->Release();
            return -1;
        }
        filterObject->NonDelegatingAddRef();
        filter = static_cast<CDeinterlaceFilter*>(filterObject);
    }
    double perFrame = -1;
    if (graph.Ok()) {
        graph.Add(source, L"Source");
        graph.Add(sink, L"Sink");
        if (filter)
            graph.Add(filter, L"Deinterlace");
        graph.NoClock();
        const bool connected =
            filter ? graph.ConnectDirect(source->OutputPin(), static_cast<IPin*>(filter->GetPin(0))) == S_OK &&
                         graph.ConnectDirect(static_cast<IPin*>(filter->GetPin(1)), sink->InputPin()) == S_OK
                   : graph.ConnectDirect(source->OutputPin(), sink->InputPin()) == S_OK;
        if (connected) {
            sink->ResetCounts();
            if (SUCCEEDED(graph.Run()) && source->WaitUntilDone(60000) && sink->WaitForEndOfStream(60000) &&
                source->Delivered() == kFrames && sink->Received() == kFrames)
                perFrame = source->Seconds() / kFrames;
            else
                std::printf("  lean run: %d delivered (last 0x%08lx), %ld received\n", source->Delivered(),
                            static_cast<unsigned long>(source->LastResult()), sink->Received());
        }
        graph.Stop();
        graph.Remove(source);
        graph.Remove(sink);
        if (filter)
            graph.Remove(filter);
    }
    sink->Release();
    if (filterObject)
        filterObject->NonDelegatingRelease();
    return perFrame;
}

// The filter's per-sample pixel work done directly on the source's own buffers, in the order
// the source delivers them, into one output buffer from whole pages as the platform's
// allocator gives (and the work frame as the filter makes it).
double RoutinesOnSourceBuffers(CSpeedSource* source, const char* format) {
    const FrameWork frameWork(format);
    auto* output = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * kWidth * kHeight, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    auto* work = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(WorkFrameBytes(kWidth, kHeight)),
                                                    MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    CSpeedAllocator* buffers = source->Allocator();
    double best = 1e9;
    if (output && work && frameWork.Ok() && buffers->BufferCount() > 0) {
        for (int repeat = 0; repeat < 2; ++repeat) {
            const double start = Now();
            for (int i = 0; i < kFrames; ++i)
                frameWork.Run(output, work, buffers->BufferAt(static_cast<size_t>(i) % buffers->BufferCount()));
            best = std::min(best, (Now() - start) / kFrames);
        }
    } else {
        best = -1;
    }
    if (output)
        VirtualFree(output, 0, MEM_RELEASE);
    if (work)
        VirtualFree(work, 0, MEM_RELEASE);
    return best;
}

struct LeanFigures {
    double direct = 1e9, platform = 1e9, own = 1e9, routines = 1e9;
    bool ok = true;
};

// Best of kLeanRounds rounds; each round runs every shape once and the routines once, so that a
// busy spell of the machine touches all of them rather than one row.
LeanFigures MeasureLean(const char* format) {
    LeanFigures figures;
    CSpeedSource* source = CSpeedSource::Create(format, kWidth, kHeight, kFrames);
    for (int round = 0; round < kLeanRounds && figures.ok; ++round) {
        const double direct = LeanRunPerFrame(source, LeanGraph::Direct);
        const double platform = LeanRunPerFrame(source, LeanGraph::FilterPlatformAllocator);
        const double own = LeanRunPerFrame(source, LeanGraph::FilterSinkAllocator);
        const double routines = RoutinesOnSourceBuffers(source, format);
        if (direct < 0 || platform < 0 || own < 0 || routines < 0) {
            figures.ok = false;
            break;
        }
        figures.direct = std::min(figures.direct, direct);
        figures.platform = std::min(figures.platform, platform);
        figures.own = std::min(figures.own, own);
        figures.routines = std::min(figures.routines, routines);
    }
    source->Release();
    return figures;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("%d frames of %d x %d, best of %d runs, ms per frame\n", kFrames, kWidth, kHeight, kRepeats);
    int status = 0;

    std::printf("\nlean source and sink (no copy, no record), timed by the source's delivery loop, best of %d\n",
                kLeanRounds);
    std::printf("%-6s %9s %9s %9s %10s %8s %8s %9s %9s\n", "format", "(a)s->k", "(b)s->f->k", "(c)rt",
                "(b-a-c)/c", "(b-a)/c", "(b')own", "(b'-a-c)/c", "(b-b')");
    for (const char* format : {"YV12", "YUY2"}) {
        const LeanFigures f = MeasureLean(format);
        if (!f.ok) {
            std::printf("%-6s the lean graph did not run\n", format);
            status = 1;
            continue;
        }
        std::printf("%-6s %9.4f %10.4f %9.4f %10.3f %8.3f %8.4f %10.3f %9.4f\n", format, f.direct * 1e3,
                    f.platform * 1e3, f.routines * 1e3, (f.platform - f.direct - f.routines) / f.routines,
                    (f.platform - f.direct) / f.routines, f.own * 1e3, (f.own - f.direct - f.routines) / f.routines,
                    (f.platform - f.own) * 1e3);
    }
    std::printf("  (a) source -> sink; (b) source -> filter -> sink on the platform's memory allocator;\n"
                "  (b') the same on the sink's own allocator; (c) the routines alone on the source's buffers\n");

    std::printf("\nshared test source (copies each frame) and test sink, timed from Run to end of stream\n");
    std::printf("%-6s %10s %10s %12s %14s %10s %16s\n", "format", "graph", "routines", "source copy",
                "source->sink", "graph/rt", "(graph-direct)/rt");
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
    std::printf("\na wait on a signalled semaphore and its release (kernel objects): %.4f ms\n",
                SemaphoreCycle() * 1e3);
    std::printf("the platform's memory allocator, one buffer, ms per frame: GetBuffer and Release %.4f;"
                " with the filter's calls on the sample %.4f; and a memset of the frame %.4f\n",
                AllocatorCycle(0) * 1e3, AllocatorCycle(1) * 1e3, AllocatorCycle(2) * 1e3);
    CoUninitialize();
    return status;
}

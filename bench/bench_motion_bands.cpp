// The motion-adaptive deinterlace of both pictures of each frame (the field rate), each
// picture in bands of lines on 1, 2, 4 and 8 threads, as the filter splits it: band k of every
// picture on thread k, the threads watching for the next picture. Natively, without Wine or a
// graph, so that the rows show how far the routine itself scales on this machine (memory and
// caches shared) apart from what a hand-off costs under Wine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench_frames.h"
#include "cpu/cpu.h"
#include "dil_motion.h"

namespace {

// Threads 1 .. n - 1 spin on the picture count and make their band of each picture; the
// caller makes band 0 and waits for the others.
class SpinningBands {
public:
    SpinningBands(int threads, MotionRoutine routine, const EngineRecord& record)
        : m_threads(threads), m_routine(routine), m_record(record) {
        for (int t = 1; t < threads; ++t)
            m_workers.emplace_back([this, t] {
                uint64_t seen = 0;
                for (;;) {
                    uint64_t posted;
                    while ((posted = m_posted.load(std::memory_order_acquire)) == seen)
                        ;
                    if (m_quit.load())
                        return;
                    seen = posted;
                    Band(t);
                    m_done.fetch_add(1, std::memory_order_acq_rel);
                }
            });
    }
    ~SpinningBands() {
        m_quit.store(true);
        m_posted.fetch_add(1);
        for (std::thread& w : m_workers)
            w.join();
    }
    void Make(uint8_t* destination, const MotionFields& fields, MotionPicture picture) {
        m_destination = destination;
        m_fields = fields;
        m_picture = picture;
        m_done.store(0);
        m_posted.fetch_add(1, std::memory_order_acq_rel);
        Band(0);
        while (m_done.load(std::memory_order_acquire) != m_threads - 1)
            ;
    }

private:
    void Band(int k) {
        MotionPicture band = m_picture;
        const int64_t lines = m_record.Engine.ImageHeight;
        band.FirstLine = static_cast<int32_t>(lines * k / m_threads);
        band.StopLine = static_cast<int32_t>(lines * (k + 1) / m_threads);
        m_routine(m_record, m_destination, m_fields, band);
    }

    const int m_threads;
    const MotionRoutine m_routine;
    const EngineRecord m_record;
    std::vector<std::thread> m_workers;
    std::atomic<uint64_t> m_posted{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_quit{false};
    uint8_t* m_destination = nullptr;
    MotionFields m_fields{};
    MotionPicture m_picture{};
};

void RunBands(benchmark::State& state, int width, int height, int threads) {
    EngineRecord record = PackedFrameRecord(width, height);
    const size_t bytes = PackedFrameBytes(width, height);
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(MakeFrame(bytes, 41 + i));
    const Bytes first = MakeFrame(bytes, 51), second = MakeFrame(bytes, 52);
    SpinningBands bands(threads, MotionRoutineForLevel(QueryCpuLevel(), "YUY2", QueryVectorBytes()), record);
    const MotionFields fields{frames[0].get(), frames[1].get(), frames[2].get()};
    for (auto _ : state) {
        bands.Make(first.get(), fields, MotionPicture{0, 1});
        bands.Make(second.get(), fields, MotionPicture{1, 0});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

const bool kRegistered = [] {
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes)
        for (int threads : {1, 2, 4, 8}) {
            const std::string name = "SelectedMotionFieldRateBands/" + std::to_string(size[0]) + "x" +
                                     std::to_string(size[1]) + "/threads:" + std::to_string(threads);
            const int width = size[0], height = size[1];
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                RunBands(state, width, height, threads);
            })->UseRealTime();
        }
    return true;
}();

}  // namespace

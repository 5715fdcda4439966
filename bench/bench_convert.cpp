// Source conversions and the WorkFrame packer on whole frames, the planar roads as a whole
// (conversion + packing, or the one-pass forms that replace them), and the packing peers libyuv
// I420ToYUY2 and libswscale yuv420p -> yuyv422. The memcpy of the same 2 * W * H output bytes is registered by
// bench_blend.cpp under the same names. The SSE conversions also run as built without their
// non-temporal stores, and without those and the prefetches, to show what the two cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}
#include <libyuv/convert_from.h>

#include "Preproc/DIntrlce/clrcv.h"
#include "Preproc/DIntrlce/clrcvKNI.h"
#include "bench_cpu.h"
#include "bench_frames.h"
#include "cpu/cpu.h"

// The SSE conversions with other stores and prefetches than the module's: the same bodies
// (clrcvKNI.h), as entry points of their own.
template <class Stores>
struct BenchConversions {
    // Each wrapper has the signature of a FrameRoutine, so it can stand in the same tables as the
    // shipped conversions. Because the shared body is a template on Stores, a variant differs from
    // the shipped routine only in its stores and prefetches. The instruction sets named on each
    // entry must cover what the body uses.
    MORVATH_SIMD_ENTRY("mmx,sse")
    static void ConvertYV12Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
        BlendingConversions::ConvertYV12SseWith<Stores>(record, workFrame, source);
    }
    MORVATH_SIMD_ENTRY("mmx,sse")
    static void ConvertYVU9Sse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
        BlendingConversions::ConvertYVU9SseWith<Stores>(record, workFrame, source);
    }
    MORVATH_SIMD_ENTRY("mmx,sse")
    static void ConvertY41PSse(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
        BlendingConversions::ConvertY41PSseWith<Stores>(record, workFrame, source);
    }
    MORVATH_SIMD_ENTRY("mmx,sse2")
    static void ConvertYV12Sse2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
        // The SSE2 and AVX2 wrappers exist for YV12 only; they take the wide half of the Stores
        // parameters, as described below.
        BlendingConversions::ConvertYV12Sse2With<Stores>(record, workFrame, source);
    }
    MORVATH_SIMD_ENTRY("mmx,avx2")
    static void ConvertYV12Avx2(const EngineRecord& record, uint8_t* workFrame, const uint8_t* source) {
        BlendingConversions::ConvertYV12Avx2With<Stores>(record, workFrame, source);
    }
};

// Stores and prefetches as ConversionStores<narrow stream, narrow prefetch, wide stream, wide prefetch>.
using WithoutStreaming = BenchConversions<BlendingConversions::ConversionStores<false, true, false, true>>;
using WithoutPrefetchAndStreaming = BenchConversions<BlendingConversions::ConversionStores<false, false, false, false>>;
using WithStreaming = BenchConversions<BlendingConversions::ConversionStores<true, true, true, false>>;

namespace {

// Widened before the multiplication, so the sizes derived from it are computed in size_t as well.
// 1920 x 1080 gives 2073600.
size_t LumaBytes(int w, int h) { return static_cast<size_t>(w) * h; }
// Full-size luma plus two quarter-size chroma planes, 12 bits a pixel: 518400 bytes for 720 x 480.
size_t WorkFrameBytes(int w, int h) { return LumaBytes(w, h) * 12 / 8; }
// The packed output has 16 bits a pixel, 691200 bytes for 720 x 480.
size_t OutputBytes(int w, int h) { return 2 * LumaBytes(w, h); }

// Used to size the source buffer, not to choose a routine. Whoever passes a Format must pair it
// with a routine, or a format name, that reads the same layout; otherwise the routine would read a
// buffer of the wrong size.
enum class Format { YV12, YVU9, Y41P, NV12 };

size_t SourceBytes(Format format, int w, int h) {
    // YV12 and NV12 differ in how the chroma is arranged, not in its amount, so they share a size.
    // For 720 x 480 the results are 518400 for these two, 345600 + 2 * 21600 = 388800 for YVU9,
    // whose chroma planes are a sixteenth of the luma, and 480 * (720 + 360) = 518400 for Y41P.
    switch (format) {
    case Format::YV12:
    case Format::NV12: return LumaBytes(w, h) * 3 / 2;
    case Format::YVU9: return LumaBytes(w, h) + 2 * (LumaBytes(w, h) >> 4);
    case Format::Y41P: return static_cast<size_t>(h) * (w + (w >> 1));
    }
    // Reached only for a value outside the enumeration.
    return 0;
}

// Builds the record that the runners of the module's own routines pass on: equal source and output
// size, and a packer set up for lines of 2 * w bytes without padding. The packer level chosen here
// does not decide what is timed, since the runners call the routine they are given.
EngineRecord Configured(int w, int h) {
    EngineRecord record{};
    SetConversionGeometry(record, w, h, w, h);
    SetupPackerForLevel(record, CpuLevelMmx, w, h, 2 * w);
    return record;
}

// Bytes processed count the output a frame road delivers, 2 * W * H, as memcpy's do.
void SetFrameBytes(benchmark::State& state, int w, int h) {
    // The conversion-only rows use this count too, although they write a WorkFrame: at 720 x 480
    // they write 518400 bytes and report 691200. All rows of one size thus count the same bytes
    // per frame, and their rates rank them by time per frame.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(OutputBytes(w, h)));
}

// Times the first half of a planar road alone, from the source format to the WorkFrame.
void RunConversion(benchmark::State& state, FrameRoutine routine, Format format, int w, int h) {
    const EngineRecord record = Configured(w, h);
    const Bytes source = MakeFrame(SourceBytes(format, w, h), 1);
    const Bytes work = MakeFrame(WorkFrameBytes(w, h), 2);
    for (auto _ : state) {
        // The destination comes before the source in every routine called through these pointers.
        routine(record, work.get(), source.get());
        benchmark::ClobberMemory();
    }
    SetFrameBytes(state, w, h);
}

// Times the second half alone. The work frame is filled once and packed again on each iteration,
// so no conversion cost enters the figure.
void RunPacker(benchmark::State& state, PackFrameRoutine routine, int w, int h) {
    const EngineRecord record = Configured(w, h);
    const Bytes work = MakeFrame(WorkFrameBytes(w, h), 2);
    const Bytes output = MakeFrame(OutputBytes(w, h), 3);
    for (auto _ : state) {
        routine(record, output.get(), work.get());
        benchmark::ClobberMemory();
    }
    SetFrameBytes(state, w, h);
}

// Runs both passes back to back on one work frame: convert fills it and pack reads it, so the
// order is fixed. The work frame may still be in cache when the packer starts, an effect the
// separate rows cannot show. Despite the name it serves other formats as well; format sizes the
// source and has to match convert.
void RunYV12Path(benchmark::State& state, FrameRoutine convert, PackFrameRoutine pack, int w, int h,
                 Format format = Format::YV12) {
    const EngineRecord record = Configured(w, h);
    const Bytes source = MakeFrame(SourceBytes(format, w, h), 1);
    const Bytes work = MakeFrame(WorkFrameBytes(w, h), 2);
    const Bytes output = MakeFrame(OutputBytes(w, h), 3);
    for (auto _ : state) {
        convert(record, work.get(), source.get());
        pack(record, output.get(), work.get());
        benchmark::ClobberMemory();
    }
    SetFrameBytes(state, w, h);
}

// A one-pass form on `copies` source and output frames used in turn (1: hot in cache).
void RunOnePass(benchmark::State& state, FrameRoutine onePass, Format format, int w, int h, int copies) {
    // No work frame is allocated, as a one-pass routine goes straight from the source to the
    // packed output.
    const EngineRecord record = Configured(w, h);
    std::vector<Bytes> sources, outputs;
    for (int i = 0; i < copies; ++i) {
        // Odd numbers for the sources and even ones for the outputs, so every buffer is made from
        // a different one.
        sources.push_back(MakeFrame(SourceBytes(format, w, h), 1 + 2 * i));
        outputs.push_back(MakeFrame(OutputBytes(w, h), 2 + 2 * i));
    }
    size_t next = 0;
    for (auto _ : state) {
        onePass(record, outputs[next].get(), sources[next].get());
        // Takes the frames in turn and starts over after the last; with one copy the index stays
        // at 0.
        next = (next + 1) % sources.size();
        benchmark::ClobberMemory();
    }
    SetFrameBytes(state, w, h);
}

// The planar road that the filter runs in the blend mode at level 2 on this processor: the
// one-pass form where the register width has one, else the conversion and the packer.
void RunSelectedPath(benchmark::State& state, const char* formatName, Format format, int w, int h, int copies) {
    const int32_t vectorBytes = QueryVectorBytes();
    // A null pointer means that there is no one-pass form for this format and register width, and
    // the two-pass road below is taken instead.
    if (const FrameRoutine onePass = OnePassRoutineForLevel(CpuLevelSse, formatName, vectorBytes)) {
        RunOnePass(state, onePass, format, w, h, copies);
        return;
    }
    // Serves only to find out which two routines the selection picks. RunYV12Path builds its own
    // record with Configured and passes that one to them.
    EngineRecord selected{};
    FrameRoutine convert = nullptr;
    // Writes the chosen conversion through the pointer to convert; the packer is chosen by the
    // separate call that follows.
    ConfigureEngineForLevel(selected, CpuLevelSse, w, h, &convert, formatName, 1, vectorBytes);
    SetupPackerForLevel(selected, CpuLevelSse, w, h, 2 * w, vectorBytes);
    RunYV12Path(state, convert, selected.Packer.PackRoutine, w, h, format);
}

// The peers pack the same 4:2:0 planes (a WorkFrame's layout) into the same "YUY2" frame.
void RunLibyuv(benchmark::State& state, int w, int h) {
    // The planes lie one after the other in a single buffer. At 720 x 480 U starts at 345600 and V
    // at 345600 + 86400 = 432000, and the end is at 518400, the size of the buffer.
    const Bytes work = MakeFrame(WorkFrameBytes(w, h), 2);
    const Bytes output = MakeFrame(OutputBytes(w, h), 3);
    const uint8_t* y = work.get();
    const uint8_t* u = y + LumaBytes(w, h);
    const uint8_t* v = u + LumaBytes(w, h) / 4;
    for (auto _ : state) {
        // Each plane is followed by its stride in bytes: w for luma, w / 2 for chroma and 2 * w
        // for the packed output, all without padding.
        libyuv::I420ToYUY2(y, w, u, w / 2, v, w / 2, output.get(), 2 * w, w, h);
        benchmark::ClobberMemory();
    }
    SetFrameBytes(state, w, h);
}

void RunSwscale(benchmark::State& state, int w, int h) {
    const Bytes work = MakeFrame(WorkFrameBytes(w, h), 2);
    const Bytes output = MakeFrame(OutputBytes(w, h), 3);
    // The same layout as in RunLibyuv: W * H * 5 / 4 is the luma plus one chroma plane, 432000 at
    // 720 x 480. Multiplying before dividing keeps the offset exact.
    const uint8_t* planes[3] = {work.get(), work.get() + LumaBytes(w, h), work.get() + LumaBytes(w, h) * 5 / 4};
    const int strides[3] = {w, w / 2, w / 2};
    uint8_t* outPlanes[1] = {output.get()};
    const int outStrides[1] = {2 * w};
    // Input and output have the same size, so only the layout changes. SWS_POINT asks for samples
    // to be repeated and not interpolated, which keeps filtering work out of the comparison.
    SwsContext* context =
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    // Nothing has to be released on this path, as the frames free themselves and there is no
    // context.
    if (context == nullptr) {
        state.SkipWithError("libswscale refused yuv420p -> yuyv422");
        return;
    }
    for (auto _ : state) {
        sws_scale(context, planes, strides, 0, h, outPlanes, outStrides);
        benchmark::ClobberMemory();
    }
    // The context is created once, outside the loop, so its set-up cost is not part of the figure.
    sws_freeContext(context);
    SetFrameBytes(state, w, h);
}

// One row of the conversion table. routine and format must describe the same source layout,
// because RunConversion sizes the source from format alone.
struct NamedConversion {
    const char* name;
    FrameRoutine routine;
    Format format;
    bool needsSse;
};

// The rows come in groups of four for each format: the plain routine, the shipped SSE one, the
// same without non-temporal stores, and the same without stores and prefetches of that kind. The
// difference between neighbouring SSE rows is what the one removed feature costs or gains.
const NamedConversion kConversions[] = {
    {"ConvertYV12Plain", ConvertYV12Plain, Format::YV12, false},
    {"ConvertYV12Sse", ConvertYV12Sse, Format::YV12, true},
    {"ConvertYV12SseWithoutMovntq", WithoutStreaming::ConvertYV12Sse, Format::YV12, true},
    {"ConvertYV12SseWithoutMovntqPrefetch", WithoutPrefetchAndStreaming::ConvertYV12Sse, Format::YV12, true},
    {"ConvertYVU9Plain", ConvertYVU9Plain, Format::YVU9, false},
    {"ConvertYVU9Sse", ConvertYVU9Sse, Format::YVU9, true},
    {"ConvertYVU9SseWithoutMovntq", WithoutStreaming::ConvertYVU9Sse, Format::YVU9, true},
    {"ConvertYVU9SseWithoutMovntqPrefetch", WithoutPrefetchAndStreaming::ConvertYVU9Sse, Format::YVU9, true},
    {"ConvertY41PPlain", ConvertY41PPlain, Format::Y41P, false},
    {"ConvertY41PSse", ConvertY41PSse, Format::Y41P, true},
    {"ConvertY41PSseWithoutMovntq", WithoutStreaming::ConvertY41PSse, Format::Y41P, true},
    {"ConvertY41PSseWithoutMovntqPrefetch", WithoutPrefetchAndStreaming::ConvertY41PSse, Format::Y41P, true},
};

// The initialiser runs at start-up and registers the rows; the value itself has no use.
const bool kRegistered = [] {
    const int sizes[][2] = {{720, 480}, {1920, 1080}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const std::string suffix = "/" + std::to_string(w) + "x" + std::to_string(h);
        // The closures outlive this function, so they hold copies of the entry and of the sizes.
        for (const NamedConversion& entry : kConversions)
            benchmark::RegisterBenchmark((entry.name + suffix).c_str(), [=](benchmark::State& state) {
                // Checked when the row runs: a plain row passes straight away, and an SSE row
                // returns before it allocates anything if SSE is absent.
                if (SkippedWithout(state, !entry.needsSse || HasSse(), "SSE"))
                    return;
                RunConversion(state, entry.routine, entry.format, w, h);
            });
        benchmark::RegisterBenchmark(("PackWorkFramePlain" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunPacker(state, PackWorkFramePlain, w, h); });
        benchmark::RegisterBenchmark(("PackWorkFrameMmx" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunPacker(state, PackWorkFrameMmx, w, h); });
        // The SSE conversion is paired with the MMX packer; the row after it changes only the
        // stores of the conversion, so the two show what streaming into the work frame does to the
        // pass that reads it next.
        benchmark::RegisterBenchmark(("YV12PathSse" + suffix).c_str(), [=](benchmark::State& state) {
            if (SkippedWithout(state, HasSse(), "SSE"))
                return;
            RunYV12Path(state, ConvertYV12Sse, PackWorkFrameMmx, w, h);
        });
        benchmark::RegisterBenchmark(("YV12PathSseWithoutMovntq" + suffix).c_str(), [=](benchmark::State& state) {
            if (SkippedWithout(state, HasSse(), "SSE"))
                return;
            RunYV12Path(state, WithoutStreaming::ConvertYV12Sse, PackWorkFrameMmx, w, h);
        });
        // What the level-2 selection picks on this processor, and the wide bodies beside it.
        const int32_t vectorBytes = QueryVectorBytes();
        benchmark::RegisterBenchmark(("SelectedPack" + suffix).c_str(), [=](benchmark::State& state) {
            // Used only to read off the selected pack routine; RunPacker passes its own record to
            // it.
            EngineRecord selected{};
            SetupPackerForLevel(selected, CpuLevelSse, w, h, 2 * w, vectorBytes);
            RunPacker(state, selected.Packer.PackRoutine, w, h);
        });
        // These rows carry no check for an extension, since RunSelectedPath asks for a routine
        // that suits the register width it queries itself. The format name and the enumerator say
        // the same thing twice and have to agree.
        benchmark::RegisterBenchmark(("SelectedYV12Path" + suffix).c_str(), [=](benchmark::State& state) {
            RunSelectedPath(state, "YV12", Format::YV12, w, h, 1);
        });
        benchmark::RegisterBenchmark(("SelectedNV12Path" + suffix).c_str(), [=](benchmark::State& state) {
            RunSelectedPath(state, "NV12", Format::NV12, w, h, 1);
        });
        benchmark::RegisterBenchmark(("SelectedYVU9Path" + suffix).c_str(), [=](benchmark::State& state) {
            RunSelectedPath(state, "YVU9", Format::YVU9, w, h, 1);
        });
        benchmark::RegisterBenchmark(("SelectedY41PPath" + suffix).c_str(), [=](benchmark::State& state) {
            RunSelectedPath(state, "Y41P", Format::Y41P, w, h, 1);
        });
        // The one-pass forms of each width beside the two passes they replace.
        struct OnePassRow {
            const char* name;
            FrameRoutine routine;
            Format format;
            // The smallest register width, in bytes, at which the row is registered; 0 marks the
            // plain forms.
            int32_t vectorBytes;
        };
        const OnePassRow onePassRows[] = {
            {"OnePassYV12Plain", OnePassYV12Plain, Format::YV12, 0},
            {"OnePassYV12Sse2", OnePassYV12Sse2, Format::YV12, VectorBytesSse2},
            {"OnePassYV12Avx2", OnePassYV12Avx2, Format::YV12, VectorBytesAvx2},
            {"OnePassNV12Sse2", OnePassNV12Sse2, Format::NV12, VectorBytesSse2},
            {"OnePassNV12Avx2", OnePassNV12Avx2, Format::NV12, VectorBytesAvx2},
            {"OnePassYVU9Avx2", OnePassYVU9Avx2, Format::YVU9, VectorBytesAvx2},
            {"OnePassY41PPlain", OnePassY41PPlain, Format::Y41P, 0},
            {"OnePassY41PSse2", OnePassY41PSse2, Format::Y41P, VectorBytesSse2},
            {"OnePassY41PAvx2", OnePassY41PAvx2, Format::Y41P, VectorBytesAvx2},
        };
        // Rows too wide for the processor are left out altogether, without a skip message. The
        // table ends with each pass of the size loop, so the closure needs its own copy of the
        // row.
        for (const OnePassRow& row : onePassRows)
            if (vectorBytes >= row.vectorBytes)
                benchmark::RegisterBenchmark((row.name + suffix).c_str(), [=](benchmark::State& state) {
                    RunOnePass(state, row.routine, row.format, w, h, 1);
                });
        // The two-pass counterparts of the AVX2 one-pass rows for NV12 and Y41P, so that both
        // forms of the road can be compared.
        if (vectorBytes >= VectorBytesAvx2) {
            benchmark::RegisterBenchmark(("NV12PathAvx2" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, ConvertNV12Avx2, PackWorkFrameAvx2, w, h, Format::NV12);
            });
            benchmark::RegisterBenchmark(("Y41PPathAvx2" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, ConvertY41PAvx2, PackWorkFrameAvx2, w, h, Format::Y41P);
            });
        }
        // 16 bytes is the width of an SSE2 register and 32 that of an AVX2 one. The tests are "at
        // least", so a processor that reports 32 gets this group as well as the next.
        if (vectorBytes >= 16) {
            benchmark::RegisterBenchmark(("PackWorkFrameSse2" + suffix).c_str(),
                                         [=](benchmark::State& state) { RunPacker(state, PackWorkFrameSse2, w, h); });
            benchmark::RegisterBenchmark(("ConvertYV12Sse2" + suffix).c_str(), [=](benchmark::State& state) {
                RunConversion(state, ConvertYV12Sse2, Format::YV12, w, h);
            });
            benchmark::RegisterBenchmark(("YV12PathSse2" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, ConvertYV12Sse2, PackWorkFrameSse2, w, h);
            });
            // Non-temporal stores send the work frame past the cache, so the packer must fetch it
            // from memory again. Set beside YV12PathSse2, this row shows what that costs over the
            // whole road.
            benchmark::RegisterBenchmark(("YV12PathSse2Movntdq" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, WithStreaming::ConvertYV12Sse2, PackWorkFrameSse2, w, h);
            });
        }
        if (vectorBytes >= 32) {
            benchmark::RegisterBenchmark(("PackWorkFrameAvx2" + suffix).c_str(),
                                         [=](benchmark::State& state) { RunPacker(state, PackWorkFrameAvx2, w, h); });
            benchmark::RegisterBenchmark(("ConvertYV12Avx2" + suffix).c_str(), [=](benchmark::State& state) {
                RunConversion(state, ConvertYV12Avx2, Format::YV12, w, h);
            });
            benchmark::RegisterBenchmark(("YV12PathAvx2" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, ConvertYV12Avx2, PackWorkFrameAvx2, w, h);
            });
            // The same comparison for the AVX2 conversion and packer.
            benchmark::RegisterBenchmark(("YV12PathAvx2Movntdq" + suffix).c_str(), [=](benchmark::State& state) {
                RunYV12Path(state, WithStreaming::ConvertYV12Avx2, PackWorkFrameAvx2, w, h);
            });
        }
        // The road with no SIMD in either pass, the base from which the gain of the wide bodies is
        // read.
        benchmark::RegisterBenchmark(("YV12PathPlain" + suffix).c_str(), [=](benchmark::State& state) {
            RunYV12Path(state, ConvertYV12Plain, PackWorkFramePlain, w, h);
        });
        // Both peers start from 4:2:0 planes and write the packed frame, which makes them
        // counterparts of the packer rows and not of the full roads.
        benchmark::RegisterBenchmark(("libyuv_I420ToYUY2" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunLibyuv(state, w, h); });
        benchmark::RegisterBenchmark(("libswscale_yuv420p_yuyv422" + suffix).c_str(),
                                     [=](benchmark::State& state) { RunSwscale(state, w, h); });
    }
    // The planar roads with frames from memory: 16 source and output frames used in turn
    // (112 MB at 1920 x 1080), beside bench_blend.cpp's memcpy row of the same name.
    constexpr int kMemoryCopies = 16;
    // The size appears in this name and again as numbers in the two closures, so a change has to
    // be made in all three places.
    const std::string memory = "/1920x1080/memory";
    benchmark::RegisterBenchmark(("SelectedYV12Path" + memory).c_str(), [=](benchmark::State& state) {
        RunSelectedPath(state, "YV12", Format::YV12, 1920, 1080, kMemoryCopies);
    });
    benchmark::RegisterBenchmark(("SelectedNV12Path" + memory).c_str(), [=](benchmark::State& state) {
        RunSelectedPath(state, "NV12", Format::NV12, 1920, 1080, kMemoryCopies);
    });
    // Any value would do; the initialiser just has to return one.
    return true;
}();

}  // namespace

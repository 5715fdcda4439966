// morvath: deinterlaces an uncompressed AVI file through the filter in Morvath.ax, in a real
// filter graph: an AVI source (ours, or the system's File Source and AVI Splitter), the
// filter, loaded from the module beside this program, and our AVI writer.
#include "streams.h"

#include <initguid.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "avi_reader.h"
#include "avi_sink_filter.h"
#include "avi_source_filter.h"
#include "avi_writer.h"
#include "cpu/cpu.h"
#include "morvath.h"
#include "picture.h"

namespace {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInputUnreadable = 2,
    kExitNotUncompressedAvi = 3,
    kExitFormatRefused = 4,
    kExitGraphError = 5,
    kExitOutputError = 6,
};

const char kUsage[] =
    "Usage: morvath [options] INPUT.avi OUTPUT.avi\n"
    "       morvath --make-clip FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi\n"
    "       morvath --cpu-level\n"
    "\n"
    "Deinterlaces an uncompressed AVI file (\"YUY2\", \"UYVY\", \"YV12\", \"YVU9\" or \"Y41P\")\n"
    "through the Kestrane YUY2 DeInterlace filter (Morvath.ax, beside this program) into an\n"
    "uncompressed \"YUY2\" AVI file (\"UYVY\" for \"UYVY\" input) with OpenDML indexes.\n"
    "\n"
    "Options:\n"
    "  --no-deinterlace       copy the frames through unchanged (\"YUY2\" input only)\n"
    "  --snapshot N FILE.png  write frame N (counted from 0) before and after, side by side\n"
    "  --system-splitter      read the input with the system's File Source and AVI Splitter\n"
    "                         (\"YUY2\", \"UYVY\", and \"YV12\" at widths that are a multiple of 8)\n"
    "  --quiet                no progress line\n"
    "  --riff-size BYTES      largest RIFF chunk of the output file (default 1073741824)\n"
    "  --make-clip ...        writes a synthetic interlaced clip: FORMAT is one of the five\n"
    "                         formats, WIDTH a multiple of 8, HEIGHT a multiple of 4\n"
    "  --cpu-level            prints the processor level (0 to 4) that selects the routines\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  wrong command line\n"
    "  2  the input file is missing or cannot be read\n"
    "  3  the input is not an uncompressed AVI file\n"
    "  4  the input's format (named by its FourCC) is not accepted by the filter, or by the\n"
    "     system's AVI Splitter with --system-splitter\n"
    "  5  the filter graph failed (the HRESULT and its text are printed)\n"
    "  6  the output file or the snapshot cannot be written\n";

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

// "0x80040217 (No combination of intermediate filters could be found ...)"; the text from the
// system's messages, else from the DirectShow runtime's own table.
std::string HResultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
    WCHAR text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                                  text, 512, nullptr);
    if (length == 0) {
        if (HMODULE quartz = LoadLibraryW(L"quartz.dll")) {
            using GetErrorText = DWORD(WINAPI*)(HRESULT, WCHAR*, DWORD);
            auto getText = reinterpret_cast<GetErrorText>(reinterpret_cast<void*>(GetProcAddress(quartz, "AMGetErrorTextW")));
            if (getText != nullptr)
                length = getText(hr, text, 512);
        }
    }
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    return message.empty() ? std::string(code) : std::string(code) + " (" + Utf8(message) + ")";
}

int Fail(int code, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "morvath: %s\n", message.c_str());
    return code;
}

int GraphFail(const char* what, HRESULT hr) { return Fail(kExitGraphError, std::string(what) + ": " + HResultText(hr)); }

template <typename T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

bool ParseNumber(const wchar_t* text, int64_t& value) {
    wchar_t* end = nullptr;
    value = std::wcstoll(text, &end, 10);
    return end != text && *end == 0 && value >= 0;
}

uint32_t FourCCFromText(const std::wstring& text) {
    if (text.size() != 4)
        return 0;
    return MakeFourCC(char(text[0]), char(text[1]), char(text[2]), char(text[3]));
}

struct Options {
    std::wstring Input, Output, SnapshotPath;
    int64_t SnapshotFrame = -1;
    bool Deinterlace = true;
    bool SystemSplitter = false;
    bool Quiet = false;
    AviWriterSettings Writer;
};

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* majorType) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        bool match = SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
        if (match && majorType) {
            match = false;
            IEnumMediaTypes* types = nullptr;
            AM_MEDIA_TYPE* type = nullptr;
            if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
                if (types->Next(1, &type, nullptr) == S_OK) {
                    match = IsEqualGUID(type->majortype, *majorType);
                    DeleteMediaType(type);
                }
                types->Release();
            }
        }
        if (match)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// The first type that a pin offers, or null.
AM_MEDIA_TYPE* FirstMediaType(IPin* pin) {
    IEnumMediaTypes* types = nullptr;
    AM_MEDIA_TYPE* type = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
        if (types->Next(1, &type, nullptr) != S_OK)
            type = nullptr;
        types->Release();
    }
    return type;
}

// The filter, created through the class object of Morvath.ax beside this program: nothing
// needs to be registered.
HRESULT CreateDeinterlaceFilter(IBaseFilter** filter, std::string& where) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::wstring module(path, length);
    module = module.substr(0, module.find_last_of(L"\\/") + 1) + L"Morvath.ax";
    where = Utf8(module);
    HMODULE library = LoadLibraryW(module.c_str());
    if (library == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    if (getClassObject == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(CLSID_DeinterlaceFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    factory->Release();
    return hr;  // the module stays loaded until the process ends
}

int MakeClip(int argc, wchar_t** argv) {
    int64_t width = 0, height = 0, frames = 0;
    if (argc != 7 || !ParseNumber(argv[3], width) || !ParseNumber(argv[4], height) || !ParseNumber(argv[5], frames))
        return Fail(kExitUsage, "usage: morvath --make-clip FORMAT WIDTH HEIGHT FRAMES OUTPUT.avi");
    const uint32_t fourCC = FourCCFromText(argv[2]);
    if (!IsFilterInputFourCC(fourCC))
        return Fail(kExitUsage, "--make-clip: FORMAT must be YUY2, UYVY, YV12, YVU9 or Y41P");
    if (width <= 0 || width % 8 || height <= 0 || height % 4 || width > 8192 || height > 8192 || frames <= 0)
        return Fail(kExitUsage, "--make-clip: WIDTH must be a multiple of 8 and HEIGHT of 4 (at most 8192), FRAMES above 0");
    AviVideoFormat format = {};
    format.FourCC = fourCC;
    format.Width = int32_t(width);
    format.Height = int32_t(height);
    format.BitCount = BitCountOf(fourCC);
    format.FrameBytes = uint32_t(UncompressedFrameBytes(fourCC, format.BitCount, width, height));
    format.Rate = 30000;
    format.Scale = 1001;
    AviWriter writer;
    const DWORD error = writer.Open(argv[6], format);
    if (error != ERROR_SUCCESS)
        return Fail(kExitOutputError, "cannot create " + Utf8(argv[6]) + ": " + HResultText(HRESULT_FROM_WIN32(error)));
    for (int64_t i = 0; i < frames; ++i) {
        const std::vector<uint8_t> frame = MakeClipFrame(fourCC, format.Width, format.Height, int32_t(i));
        if (!writer.WriteFrame(frame.data(), uint32_t(frame.size())))
            return Fail(kExitOutputError, "cannot write " + Utf8(argv[6]) + ": " + writer.Error());
    }
    if (!writer.Close())
        return Fail(kExitOutputError, "cannot write " + Utf8(argv[6]) + ": " + writer.Error());
    return kExitOk;
}

class ProgressLine {
public:
    explicit ProgressLine(bool show) : m_show(show) { QueryPerformanceFrequency(&m_frequency); m_start = Now(); }
    double Seconds() const { return double(Now().QuadPart - m_start.QuadPart) / double(m_frequency.QuadPart); }
    void Show(int64_t done, int64_t total) {
        if (!m_show)
            return;
        const double seconds = Seconds();
        std::printf("\r  frame %lld of %lld  %.1f frames/s   ", static_cast<long long>(done), static_cast<long long>(total),
                    seconds > 0 ? double(done) / seconds : 0.0);
        std::fflush(stdout);
        m_shown = true;
    }
    void Clear() {
        if (m_shown)
            std::printf("\r%60s\r", "");
    }

private:
    static LARGE_INTEGER Now() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now;
    }
    bool m_show;
    bool m_shown = false;
    LARGE_INTEGER m_frequency, m_start;
};

// Everything the graph run holds, released in one place whatever path the run takes.
struct Graph {
    IGraphBuilder* Builder = nullptr;
    IBaseFilter* Source = nullptr;    // ours, or the system's File Source
    IBaseFilter* Splitter = nullptr;  // the system's AVI Splitter, with --system-splitter
    IBaseFilter* Filter = nullptr;
    CAviSinkFilter* Sink = nullptr;
    IPin* SourceOut = nullptr;
    IPin* FilterIn = nullptr;
    IPin* FilterOut = nullptr;
    IPin* SinkIn = nullptr;
    IMediaControl* Control = nullptr;
    IMediaEvent* Events = nullptr;
    IMediaSeeking* Seeking = nullptr;
    ~Graph() {
        if (Control)
            Control->Stop();
        // A run that failed half way leaves the graph "stopped" with some filters paused, and
        // the graph cannot take a paused filter out when it is released: stop each one.
        for (IBaseFilter* filter : {static_cast<IBaseFilter*>(Sink), Filter, Splitter, Source})
            if (filter)
                filter->Stop();
        SafeRelease(Seeking);
        SafeRelease(Events);
        SafeRelease(Control);
        SafeRelease(SinkIn);
        SafeRelease(FilterOut);
        SafeRelease(FilterIn);
        SafeRelease(SourceOut);
        SafeRelease(Filter);
        SafeRelease(Splitter);
        SafeRelease(Source);
        if (Sink)
            Sink->NonDelegatingRelease();
        SafeRelease(Builder);
    }
};

int Deinterlace(const Options& options) {
    AviReader reader;
    switch (reader.Open(options.Input.c_str())) {
    case AviOpenResult::Ok:
        break;
    case AviOpenResult::CannotOpen:
        return Fail(kExitInputUnreadable,
                    "cannot read " + Utf8(options.Input) + ": " + HResultText(HRESULT_FROM_WIN32(reader.Win32Error())));
    default:
        return Fail(kExitNotUncompressedAvi, Utf8(options.Input) + " is not an uncompressed AVI file: " + reader.Error());
    }
    const uint32_t fourCC = reader.Format().Compression;
    const std::string formatName = "'" + FourCCText(fourCC) + "'";
    const int32_t width = reader.Format().Width;
    const int32_t height = reader.Format().Height < 0 ? -reader.Format().Height : reader.Format().Height;
    if (options.SnapshotFrame >= int64_t(reader.FrameCount()))
        return Fail(kExitUsage, "--snapshot: the input has " + std::to_string(reader.FrameCount()) + " frames (0 to " +
                                    std::to_string(reader.FrameCount() - 1) + ")");
    if (options.SystemSplitter) {
        const bool delivered = fourCC == MakeFourCC('Y', 'U', 'Y', '2') || fourCC == MakeFourCC('U', 'Y', 'V', 'Y') ||
                               (fourCC == MakeFourCC('Y', 'V', '1', '2') && width % 8 == 0);
        if (!delivered)
            return Fail(kExitFormatRefused, "the system's AVI Splitter does not deliver " + formatName + " input at width " +
                                                std::to_string(width) + "; run without --system-splitter");
    }

    // Room in the super index for every RIFF chunk that the output will need.
    AviWriterSettings writerSettings = options.Writer;
    const int64_t outputFrameChunk = 2 * int64_t(width) * height + 16;
    const int64_t framesPerRiff = std::max<int64_t>(1, (writerSettings.RiffLimit - 8192) / outputFrameChunk);
    writerSettings.SuperIndexCapacity =
        uint32_t(std::max<int64_t>(writerSettings.SuperIndexCapacity, reader.FrameCount() / framesPerRiff + 2));

    Graph g;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&g.Builder));
    if (FAILED(hr))
        return GraphFail("cannot create the filter graph", hr);

    // The source side, up to the pin that delivers the video.
    if (options.SystemSplitter) {
        hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&g.Source));
        if (FAILED(hr))
            return GraphFail("cannot create the system's File Source", hr);
        IFileSourceFilter* file = nullptr;
        hr = g.Source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
        if (SUCCEEDED(hr)) {
            hr = file->Load(options.Input.c_str(), nullptr);
            file->Release();
        }
        if (SUCCEEDED(hr))
            hr = g.Builder->AddFilter(g.Source, L"File Source");
        if (FAILED(hr))
            return GraphFail("the system's File Source cannot open the input", hr);
        hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&g.Splitter));
        if (SUCCEEDED(hr))
            hr = g.Builder->AddFilter(g.Splitter, L"AVI Splitter");
        if (FAILED(hr))
            return GraphFail("cannot create the system's AVI Splitter", hr);
        IPin* fileOut = FindPin(g.Source, PINDIR_OUTPUT, nullptr);
        IPin* splitterIn = FindPin(g.Splitter, PINDIR_INPUT, nullptr);
        hr = fileOut && splitterIn ? g.Builder->ConnectDirect(fileOut, splitterIn, nullptr) : E_UNEXPECTED;
        SafeRelease(fileOut);
        SafeRelease(splitterIn);
        if (FAILED(hr))
            return GraphFail("cannot connect the File Source to the AVI Splitter", hr);
        g.SourceOut = FindPin(g.Splitter, PINDIR_OUTPUT, &MEDIATYPE_Video);
        if (g.SourceOut == nullptr)
            return GraphFail("the AVI Splitter offers no video stream", VFW_E_NOT_FOUND);
    } else {
        hr = S_OK;
        CAviSourceFilter* source = new (std::nothrow) CAviSourceFilter(&reader, &hr);
        if (source == nullptr)
            return GraphFail("cannot create the AVI source", E_OUTOFMEMORY);
        source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&g.Source));
        if (FAILED(hr))
            return GraphFail("cannot create the AVI source", hr);
        hr = g.Builder->AddFilter(g.Source, L"AVI source");
        if (FAILED(hr))
            return GraphFail("cannot add the AVI source to the graph", hr);
        g.SourceOut = FindPin(g.Source, PINDIR_OUTPUT, nullptr);
    }

    std::string modulePath;
    hr = CreateDeinterlaceFilter(&g.Filter, modulePath);
    if (FAILED(hr))
        return GraphFail(("cannot create the filter from " + modulePath).c_str(), hr);
    if (!options.Deinterlace) {
        IDeinterlaceControl* control = nullptr;
        hr = g.Filter->QueryInterface(IID_IDeinterlaceControl, reinterpret_cast<void**>(&control));
        if (FAILED(hr))
            return GraphFail("the filter has no deinterlace switch", hr);
        control->SetDeinterlaceEnabled(0);
        control->Release();
    }
    hr = g.Builder->AddFilter(g.Filter, L"Kestrane YUY2 DeInterlace");
    if (FAILED(hr))
        return GraphFail("cannot add the filter to the graph", hr);
    g.FilterIn = FindPin(g.Filter, PINDIR_INPUT, nullptr);
    g.FilterOut = FindPin(g.Filter, PINDIR_OUTPUT, nullptr);
    if (!g.SourceOut || !g.FilterIn || !g.FilterOut)
        return GraphFail("a filter lacks a pin", VFW_E_NOT_FOUND);

    // Ask the filter first, so that a format it refuses is named as such.
    AM_MEDIA_TYPE* offered = FirstMediaType(g.SourceOut);
    const HRESULT accepted = offered ? g.FilterIn->QueryAccept(offered) : S_OK;
    if (offered)
        DeleteMediaType(offered);
    if (accepted != S_OK)
        return Fail(kExitFormatRefused, "the filter does not accept " + formatName + " input" +
                                            (options.Deinterlace ? "" : " with deinterlacing off (only 'YUY2')"));
    hr = g.Builder->ConnectDirect(g.SourceOut, g.FilterIn, nullptr);
    if (FAILED(hr))
        return GraphFail(("cannot connect the " + formatName + " source to the filter").c_str(), hr);

    hr = S_OK;
    g.Sink = new (std::nothrow) CAviSinkFilter(options.Output, writerSettings, options.SnapshotFrame, &hr);
    if (g.Sink == nullptr)
        return GraphFail("cannot create the AVI writer", E_OUTOFMEMORY);
    g.Sink->NonDelegatingAddRef();
    if (FAILED(hr))
        return GraphFail("cannot create the AVI writer", hr);
    IBaseFilter* sinkFilter = static_cast<IBaseFilter*>(g.Sink);
    hr = g.Builder->AddFilter(sinkFilter, L"AVI writer");
    if (FAILED(hr))
        return GraphFail("cannot add the AVI writer to the graph", hr);
    g.SinkIn = FindPin(sinkFilter, PINDIR_INPUT, nullptr);
    hr = g.SinkIn ? g.Builder->ConnectDirect(g.FilterOut, g.SinkIn, nullptr) : E_UNEXPECTED;
    if (FAILED(hr))
        return GraphFail("cannot connect the filter to the AVI writer", hr);

    // As fast as the pieces go: no clock.
    IMediaFilter* mediaFilter = nullptr;
    if (SUCCEEDED(g.Builder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)))) {
        mediaFilter->SetSyncSource(nullptr);
        mediaFilter->Release();
    }
    g.Builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.Control));
    g.Builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.Events));
    // Progress comes through the filter's output pin, which passes the question upstream.
    g.FilterOut->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&g.Seeking));
    if (!g.Control || !g.Events)
        return GraphFail("the filter graph lacks its control interfaces", E_NOINTERFACE);

    // The reader keeps durations within 1 to 2^31 - 1; the guard keeps the divisions below safe
    // on their own.
    const int64_t frameDuration = reader.FrameDuration() > 0 ? reader.FrameDuration() : 1;
    LONGLONG duration = 0;
    if (!g.Seeking || FAILED(g.Seeking->GetDuration(&duration)) || duration <= 0)
        duration = frameDuration * reader.FrameCount();
    const int64_t total = (duration + frameDuration / 2) / frameDuration;

    ProgressLine progress(!options.Quiet && _isatty(_fileno(stdout)));
    hr = g.Control->Run();
    if (FAILED(hr)) {
        if (!g.Sink->Error().empty())
            return Fail(kExitOutputError, g.Sink->Error() + " " + Utf8(options.Output) + ": " +
                                              HResultText(HRESULT_FROM_WIN32(g.Sink->ErrorCode())));
        return GraphFail("the filter graph does not run", hr);
    }
    HRESULT streamResult = S_OK;
    for (bool done = false; !done;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = g.Events->GetEvent(&code, &p1, &p2, 200);
        if (hr == E_ABORT) {  // no event yet
            LONGLONG position = 0;
            int64_t framesDone = g.Sink->FramesWritten();
            if (g.Seeking && SUCCEEDED(g.Seeking->GetCurrentPosition(&position)))
                framesDone = position / frameDuration;
            progress.Show(framesDone, total);
            continue;
        }
        if (FAILED(hr)) {
            streamResult = hr;
            break;
        }
        g.Events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            done = true;
        } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
            streamResult = code == EC_USERABORT ? E_ABORT : HRESULT(p1);
            if (SUCCEEDED(streamResult))
                streamResult = E_FAIL;
            done = true;
        }
    }
    const double seconds = progress.Seconds();
    progress.Clear();
    g.Control->Stop();  // the writer completes its indexes here

    if (!g.Sink->Error().empty())
        return Fail(kExitOutputError, g.Sink->Error() + " (" + Utf8(options.Output) + ")" +
                                          (g.Sink->ErrorCode() ? ": " + HResultText(HRESULT_FROM_WIN32(g.Sink->ErrorCode())) : ""));
    if (FAILED(streamResult))
        return GraphFail("streaming failed", streamResult);

    const uint32_t frames = g.Sink->FramesWritten();
    if (options.SnapshotFrame >= 0) {
        std::vector<uint8_t> input(reader.FrameBytes()), before, after;
        if (g.Sink->Snapshot().empty() || reader.ReadFrame(uint32_t(options.SnapshotFrame), input.data(), reader.FrameBytes()) < 0 ||
            !FrameToRgb(fourCC, width, height, input.data(), before) ||
            !FrameToRgb(g.Sink->FourCC(), g.Sink->Width(), g.Sink->Height(), g.Sink->Snapshot().data(), after) ||
            g.Sink->Width() != width || g.Sink->Height() != height)
            return Fail(kExitOutputError, "cannot make the snapshot of frame " + std::to_string(options.SnapshotFrame));
        if (!WriteSideBySidePng(options.SnapshotPath, width, height, before, after))
            return Fail(kExitOutputError, "cannot write " + Utf8(options.SnapshotPath));
    }
    std::printf("morvath: %u frames of %d x %d %s -> '%s' in %.2f s (%.1f frames/s): %s\n", frames, width, height,
                formatName.c_str(), FourCCText(g.Sink->FourCC()).c_str(), seconds, seconds > 0 ? frames / seconds : 0.0,
                Utf8(options.Output).c_str());
    return kExitOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wcscmp(argv[1], L"--make-clip") == 0)
        return MakeClip(argc, argv);
    if (argc == 2 && std::wcscmp(argv[1], L"--cpu-level") == 0) {
        std::printf("%d\n", int(QueryCpuLevel()));
        return kExitOk;
    }
    Options options;
    std::vector<std::wstring> files;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        int64_t number = 0;
        if (arg == L"--help" || arg == L"-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == L"--no-deinterlace") {
            options.Deinterlace = false;
        } else if (arg == L"--system-splitter") {
            options.SystemSplitter = true;
        } else if (arg == L"--quiet") {
            options.Quiet = true;
        } else if (arg == L"--snapshot" && i + 2 < argc && ParseNumber(argv[i + 1], number)) {
            options.SnapshotFrame = number;
            options.SnapshotPath = argv[i + 2];
            i += 2;
        } else if (arg == L"--riff-size" && i + 1 < argc && ParseNumber(argv[i + 1], number) && number >= 4096 &&
                   number <= 0x7FFFFFFF) {
            options.Writer.RiffLimit = number;
            ++i;
        } else if (arg.size() > 1 && arg[0] == L'-') {
            std::fputs(kUsage, stderr);
            return Fail(kExitUsage, "unknown or incomplete option " + Utf8(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    options.Input = files[0];
    options.Output = files[1];

    const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = Deinterlace(options);
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return result;
}

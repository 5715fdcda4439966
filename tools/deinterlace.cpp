#include "deinterlace.h"

#include "streams.h"

#include <dvdmedia.h>

#include <initguid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "avi_reader.h"
#include "avi_sink_filter.h"
#include "avi_source_filter.h"
#include "com_ptr.h"
#include "probe_sink_filter.h"
#include "console.h"
#include "messages.h"
#include "morvath.h"
#include "paths.h"
#include "picture.h"

bool IsY4mOutput(const std::wstring& path) {
    return path == L"-" || (path.size() > 4 && _wcsicmp(path.c_str() + path.size() - 4, L".y4m") == 0);
}

int64_t OutputFramesPerInput(const Options& options) {
    const bool keepsField = options.Deinterlace && options.Mode != DEINTERLACE_MODE_BLEND;
    return keepsField && options.Rate == DEINTERLACE_OUTPUT_RATE_FIELD ? 2 : 1;
}

namespace {

// The first pin of `filter` in direction `wanted` (whose first type is of `majorType`, where
// given), or an empty pointer.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* majorType) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())))
        return {};
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Put(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        bool match = SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
        if (match && majorType) {
            match = false;
            ComPtr<IEnumMediaTypes> types;
            AM_MEDIA_TYPE* type = nullptr;
            if (SUCCEEDED(pin->EnumMediaTypes(types.Put())) && types->Next(1, &type, nullptr) == S_OK) {
                match = IsEqualGUID(type->majortype, *majorType);
                DeleteMediaType(type);
            }
        }
        if (match)
            return pin;
    }
    return {};
}

// The first type that a pin offers, or null.
AM_MEDIA_TYPE* FirstMediaType(IPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* type = nullptr;
    if (SUCCEEDED(pin->EnumMediaTypes(types.Put())) && types->Next(1, &type, nullptr) != S_OK)
        type = nullptr;
    return type;
}

// The filter, created through the class object of Morvath.ax beside this program: nothing
// needs to be registered.
HRESULT CreateDeinterlaceFilter(ComPtr<IBaseFilter>& filter, std::string& where) {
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
    ComPtr<IClassFactory> factory;
    const HRESULT hr = getClassObject(CLSID_DeinterlaceFilter, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr))
        return hr;
    return factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());  // the module stays loaded
}

// The filter's status through IDeinterlaceControl2; false when it cannot be read.
bool ReadStatus(IBaseFilter* filter, DeinterlaceStatus& status) {
    ComPtr<IDeinterlaceControl2> control;
    if (FAILED(filter->QueryInterface(IID_IDeinterlaceControl2, control.PutVoid())))
        return false;
    status = {};
    status.cbSize = sizeof(status);
    return SUCCEEDED(control->GetDeinterlaceStatus(&status));
}

// Everything the graph run holds, released in one place whatever path the run takes (the
// members go in the reverse of their order here: the interfaces first, the graph last).
struct Graph {
    ComPtr<IGraphBuilder> Builder;
    ComPtr<CAviSinkFilter> Sink;
    ComPtr<IBaseFilter> Source;    // ours, or the system's File Source
    ComPtr<IBaseFilter> Splitter;  // the system's AVI Splitter (--system-splitter) or parser
    ComPtr<IBaseFilter> Filter;
    ComPtr<IPin> SourceOut, FilterIn, FilterOut, SinkIn;
    ComPtr<IMediaControl> Control;
    ComPtr<IMediaEvent> Events;
    ComPtr<IMediaSeeking> Seeking;
    ~Graph() {
        if (Control)
            Control->Stop();
        // A run that failed half way leaves the graph "stopped" with some filters paused, and
        // the graph cannot take a paused filter out when it is released: stop each one.
        for (IBaseFilter* filter : {static_cast<IBaseFilter*>(Sink.Get()), Filter.Get(), Splitter.Get(), Source.Get()})
            if (filter)
                filter->Stop();
    }
};

// A file name as a shell reads it back: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& text) {
    const char* plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/+:@%,";
    if (!text.empty() && text.find_first_not_of(plain) == std::string::npos)
        return text;
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What the input is, as the checks, the graph and the messages need it: from our reader for
// an uncompressed AVI file, from the connected graph for a file that the platform decodes.
struct Input {
    AviReader Reader;
    bool Decoded = false;    // through the platform's File Source, parser and decoder
    uint32_t FourCC = 0;     // of the frames that reach the filter
    std::string FormatName;  // 'YUY2', quoted
    int32_t Width = 0, Height = 0;
    uint32_t Rate = 0, Scale = 0;    // the exact rate; 0 when unknown
    int64_t FrameDuration = 400000;  // 100 ns units, 1 or more
    int64_t FrameCount = 0;          // as far as known before the run
    uint32_t AspectX = 0, AspectY = 0;  // the pixel's shape, 0:0 when unknown
    std::string ReaderError;  // why our reader did not take it, for the message when nothing does
};

// The command that makes an uncompressed AVI file of `name`, which the tool reads itself.
std::string UncompressedCommand(const std::string& name) {
    return "ffmpeg -i " + ShellWord(name) + " -map 0:v:0 -c:v rawvideo -pix_fmt yuyv422 uncompressed.avi";
}

// True when the program runs under Wine, whose ntdll says so.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// "an MPEG program stream" or "an MPEG transport stream" from the file's first bytes, else
// null. Under Wine the platform's parser (GStreamer's demultiplexers, read through Wine's
// splitter) loses the first frames of both (those within the first half second of a program
// stream, a varying share of a transport stream): such files are refused rather than
// converted short.
const char* MpegStreamKind(const std::wstring& path) {
    ByteFile file;
    uint8_t head[189] = {};
    if (file.OpenRead(path.c_str()) != ERROR_SUCCESS || file.Size() < int64_t(sizeof(head)) ||
        !file.ReadAt(0, head, sizeof(head)))
        return nullptr;
    if (head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA)
        return "an MPEG program stream";
    if (head[0] == 0x47 && head[188] == 0x47)
        return "an MPEG transport stream";
    return nullptr;
}

// True when the file starts as an AVI file does (RIFF, then "AVI "): such a file that our
// reader refuses is refused as it says, while any other goes to the platform's decoders.
bool LooksLikeAvi(const std::wstring& path) {
    ByteFile file;
    uint8_t head[12] = {};
    return file.OpenRead(path.c_str()) == ERROR_SUCCESS && file.Size() >= 12 && file.ReadAt(0, head, 12) &&
           std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

// Opens the input and refuses, before any graph is built, what cannot give a valid output.
int OpenInput(const Options& options, Input& in) {
    AviReader& reader = in.Reader;
    const std::string name = Utf8(options.Input);
    if (options.Input == L"-")
        return UsageFail("the input cannot be standard input (-): an AVI file is read with seeks; name a file");
    if (const char* notAFile = NotAFile(KindOf(options.Input)))
        return Fail(kExitInputUnreadable,
                    name + " is " + notAFile + ", not a file: an AVI file is read with seeks; save it to a file first");
    if (IsDirectory(options.Input))
        return Fail(kExitInputUnreadable, name + " is a directory");
    switch (reader.Open(options.Input.c_str())) {
    case AviOpenResult::Ok:
        break;
    case AviOpenResult::CannotOpen:
        return Fail(kExitInputUnreadable, "cannot read " + name + ": " + HResultText(HRESULT_FROM_WIN32(reader.Win32Error())));
    case AviOpenResult::Truncated:
        return Fail(kExitInputUnreadable, "input ends before its first frame of " +
                                              std::to_string(reader.DeclaredFrameCount()) + " (file truncated): " + name);
    case AviOpenResult::NotUncompressed:
        in.Decoded = true;  // a compressed AVI file
        break;
    default:
        // A device's name (a shell's /dev/fd/N among them, which under Wine may lead to one of
        // Wine's own descriptors) is never handed to the platform's parsers.
        if (LooksLikeAvi(options.Input) || name.compare(0, 5, "/dev/") == 0)
            return Fail(kExitNotUncompressedAvi, name + " is not an uncompressed AVI file: " + reader.Error());
        in.Decoded = true;  // another container: the platform may read it
        break;
    }
    if (in.Decoded) {
        in.FormatName = "the decoded";
        if (options.SnapshotFrame >= 0)
            return UsageFail("--snapshot needs an uncompressed AVI input (" + UncompressedCommand(name) + ")");
        if (options.SystemSplitter)
            Note("--system-splitter: the system reads " + name + " with its own parser and decoder in any case");
        in.ReaderError = reader.Error();
        if (const char* kind = MpegStreamKind(options.Input))
            if (UnderWine())
                return Fail(kExitNotUncompressedAvi, name + " is " + kind + ", whose first frames Wine's parser drops; " +
                                                         "make an uncompressed AVI of it: " + UncompressedCommand(name));
        return kExitOk;
    }
    in.Rate = reader.Stream().Rate;
    in.Scale = reader.Stream().Scale;
    in.FrameDuration = reader.FrameDuration() > 0 ? reader.FrameDuration() : 1;
    in.FrameCount = reader.FrameCount();
    in.FourCC = reader.Format().Compression;
    in.FormatName = "'" + FourCCText(in.FourCC) + "'";
    in.Width = reader.Format().Width;
    in.Height = reader.Format().Height < 0 ? -reader.Format().Height : reader.Format().Height;

    // The output is packed 4:2:2, two pixels to a unit: an odd width has no valid file. The
    // crop writes a packed 4:2:2 file of the same family, which the tool takes as it is.
    if (in.Width % 2) {
        const char* packed = in.FourCC == MakeFourCC('U', 'Y', 'V', 'Y') ? "uyvy422" : "yuyv422";
        return Fail(kExitFormatRefused, "the input is " + std::to_string(in.Width) +
                                            " pixels wide; the packed 4:2:2 output needs an even width; crop it first: " +
                                            "ffmpeg -i " + ShellWord(name) + " -vf crop=" + std::to_string(in.Width - 1) +
                                            ":ih:0:0 -c:v rawvideo -pix_fmt " + packed + " cropped.avi");
    }
    if (options.SystemSplitter) {
        const bool fourTwoZero = in.FourCC == MakeFourCC('Y', 'V', '1', '2') || IsI420FourCC(in.FourCC);
        const bool delivered = in.FourCC == MakeFourCC('Y', 'U', 'Y', '2') || in.FourCC == MakeFourCC('U', 'Y', 'V', 'Y') ||
                               (fourTwoZero && in.Width % 8 == 0);
        if (!delivered)
            return Fail(kExitFormatRefused, "the system's AVI Splitter does not deliver " + in.FormatName +
                                                " input at width " + std::to_string(in.Width) +
                                                "; run without --system-splitter");
    }
    const int64_t outputFrames = int64_t(reader.FrameCount()) * OutputFramesPerInput(options);
    if (options.SnapshotFrame >= outputFrames) {
        const char* const stream = OutputFramesPerInput(options) == 1 ? "input" : "output";
        Fail(kExitUsage, "--snapshot: the " + std::string(stream) + " has " + std::to_string(outputFrames) + " frames (0 to " +
                             std::to_string(outputFrames - 1) + ")");
        std::fputs("see morvath --help\n", stderr);
        return kExitUsage;
    }
    return kExitOk;
}

// The names on the command line, checked before anything is written. A Y4M stream is
// written without seeks: to standard output, a pipe or a device as well as to a file.
int CheckOutputs(const Options& options) {
    if (SameFile(options.Input, options.Output))
        return UsageFail("the output is the input (" + Utf8(options.Output) + ")");
    const bool stream = IsY4mOutput(options.Output) &&
                        (options.Output == L"-" || NotAFile(KindOf(options.Output)) != nullptr);
    if (!stream)
        if (int code = CheckOutputPath(options.Output, options.Overwrite, "the output"))
            return code;
    if (options.SnapshotFrame >= 0) {
        if (SameFile(options.SnapshotPath, options.Input) || options.SnapshotPath == options.Output)
            return UsageFail("the snapshot would replace the input or the output (" + Utf8(options.SnapshotPath) + ")");
        if (int code = CheckOutputPath(options.SnapshotPath, options.Overwrite, "the snapshot"))
            return code;
    }
    return kExitOk;
}

// The source side, up to the pin that delivers the video: our AVI source, or the system's
// File Source and AVI Splitter.
int AddSource(Graph& g, const Options& options, Input& in) {
    AviReader& reader = in.Reader;
    HRESULT hr = S_OK;
    if (!options.SystemSplitter && !in.Decoded) {
        CAviSourceFilter* source = new (std::nothrow) CAviSourceFilter(&reader, &hr);
        if (source == nullptr)
            return GraphFail("cannot create the AVI source", E_OUTOFMEMORY);
        source->SetReadAhead(options.Overlap);
        source->NonDelegatingQueryInterface(IID_IBaseFilter, g.Source.PutVoid());
        if (FAILED(hr))
            return GraphFail("cannot create the AVI source", hr);
        hr = g.Builder->AddFilter(g.Source.Get(), L"AVI source");
        if (FAILED(hr))
            return GraphFail("cannot add the AVI source to the graph", hr);
        g.SourceOut = FindPin(g.Source.Get(), PINDIR_OUTPUT, nullptr);
        return kExitOk;
    }
    hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, g.Source.PutVoid());
    if (FAILED(hr))
        return GraphFail("cannot create the system's File Source", hr);
    ComPtr<IFileSourceFilter> file = g.Source.As<IFileSourceFilter>(IID_IFileSourceFilter);
    hr = file ? file->Load(options.Input.c_str(), nullptr) : E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = g.Builder->AddFilter(g.Source.Get(), L"File Source");
    if (FAILED(hr))
        return GraphFail("the system's File Source cannot open the input", hr);
    if (in.Decoded) {
        // The parser and the decoder come with the connection to the filter.
        g.SourceOut = FindPin(g.Source.Get(), PINDIR_OUTPUT, nullptr);
        return g.SourceOut ? kExitOk : GraphFail("the system's File Source has no output", VFW_E_NOT_FOUND);
    }
    hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, g.Splitter.PutVoid());
    if (SUCCEEDED(hr))
        hr = g.Builder->AddFilter(g.Splitter.Get(), L"AVI Splitter");
    if (FAILED(hr))
        return GraphFail("cannot create the system's AVI Splitter", hr);
    const ComPtr<IPin> fileOut = FindPin(g.Source.Get(), PINDIR_OUTPUT, nullptr);
    const ComPtr<IPin> splitterIn = FindPin(g.Splitter.Get(), PINDIR_INPUT, nullptr);
    hr = fileOut && splitterIn ? g.Builder->ConnectDirect(fileOut.Get(), splitterIn.Get(), nullptr) : E_UNEXPECTED;
    if (FAILED(hr))
        return GraphFail("cannot connect the File Source to the AVI Splitter", hr);
    g.SourceOut = FindPin(g.Splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video);
    if (!g.SourceOut)
        return GraphFail("the AVI Splitter offers no video stream", VFW_E_NOT_FOUND);
    return kExitOk;
}

// The rate is set before the filter is connected, so that the output type it offers already
// has the frame time of one field.
int SetOutputRate(IBaseFilter* filter, const Options& options) {
    ComPtr<IDeinterlaceControl3> control;
    HRESULT hr = filter->QueryInterface(IID_IDeinterlaceControl3, control.PutVoid());
    if (FAILED(hr))
        return GraphFail("the filter has no output rate setting", hr);
    hr = control->SetOutputRate(options.Rate);
    if (FAILED(hr))
        return GraphFail("the filter refuses the output rate", hr);
    if (OutputFramesPerInput(options) == 1)
        Note("the blend (and copying through) keeps no field: the output stays at the frame rate");
    return kExitOk;
}

// The rate of the doubled stream, exact: 30000/1001 becomes 60000/1001 and 25/1 50/1; a rate
// that cannot be doubled halves its scale where that is even, else loses its last bit.
void DoubledRate(uint32_t& rate, uint32_t& scale) {
    if (rate <= UINT32_MAX / 2)
        rate *= 2;
    else if (scale % 2 == 0)
        scale /= 2;
    else
        scale = std::max<uint32_t>(1, scale / 2);
}

// "'I420'" for a FourCC subtype, the name of the usual RGB ones, else the GUID.
std::string SubtypeName(const GUID& subtype) {
    static const struct { const GUID* Guid; const char* Name; } kNamed[] = {
        {&MEDIASUBTYPE_RGB24, "RGB24"}, {&MEDIASUBTYPE_RGB32, "RGB32"}, {&MEDIASUBTYPE_ARGB32, "ARGB32"},
        {&MEDIASUBTYPE_RGB565, "RGB565"}, {&MEDIASUBTYPE_RGB555, "RGB555"}, {&MEDIASUBTYPE_RGB8, "RGB8"}};
    for (const auto& named : kNamed)
        if (IsEqualGUID(subtype, *named.Guid))
            return named.Name;
    GUID fourCCBase = MEDIASUBTYPE_YUY2;
    fourCCBase.Data1 = subtype.Data1;
    if (IsEqualGUID(subtype, fourCCBase))
        return "'" + FourCCText(subtype.Data1) + "'";
    WCHAR text[40] = {};
    StringFromGUID2(subtype, text, 40);
    return Utf8(text);
}

// The exact rate of a frame time that the platform rounded to 100 ns: the integer rates and
// the NTSC family (N * 1000 / 1001) give it back exactly, any other as 10000000 / time.
void RateOfFrameTime(int64_t frameTime, uint32_t& rate, uint32_t& scale) {
    for (uint32_t candidate : {1u, 1001u}) {
        const double perSecond = 10000000.0 * candidate / double(frameTime);
        const uint32_t whole = uint32_t(perSecond + 0.5);
        if (whole > 0 && std::abs(10000000.0 * candidate / whole - double(frameTime)) <= 1.0 &&
            (candidate == 1 || whole % 1000 == 0)) {
            rate = whole, scale = candidate;
            return;
        }
    }
    rate = 10000000;
    scale = uint32_t(std::min<int64_t>(frameTime, 0x7FFFFFFF));
    uint32_t a = rate, b = scale;  // their greatest common divisor, for the lowest terms
    while (b != 0) {
        const uint32_t r = a % b;
        a = b, b = r;
    }
    rate /= a, scale /= a;
}

// What the decoder offers, for the message when the filter takes none of it: intelligent
// connect once more, towards a sink that takes any video; null when nothing decodes the file.
std::string DecoderOffers(Graph& g) {
    HRESULT hr = S_OK;
    ComPtr<CProbeSinkFilter> probe = ComPtr<CProbeSinkFilter>::Retain(new (std::nothrow) CProbeSinkFilter(&hr));
    if (!probe)
        return {};
    std::string offers;
    const ComPtr<IPin> probeIn = FindPin(probe.Get(), PINDIR_INPUT, nullptr);
    if (SUCCEEDED(hr) && probeIn && SUCCEEDED(g.Builder->AddFilter(probe.Get(), L"Probe"))) {
        if (SUCCEEDED(g.Builder->Connect(g.SourceOut.Get(), probeIn.Get()))) {
            ComPtr<IPin> decoderOut;
            ComPtr<IEnumMediaTypes> types;
            if (SUCCEEDED(probeIn->ConnectedTo(decoderOut.Put())) && SUCCEEDED(decoderOut->EnumMediaTypes(types.Put()))) {
                AM_MEDIA_TYPE* type = nullptr;
                while (types->Next(1, &type, nullptr) == S_OK) {
                    const std::string name = SubtypeName(type->subtype);
                    if (offers.find(name) == std::string::npos)
                        offers += (offers.empty() ? "" : ", ") + name;
                    DeleteMediaType(type);
                }
            }
            if (offers.empty())
                offers = "no type it names";
        }
        g.Builder->RemoveFilter(probe.Get());
    }
    return offers;
}

// The platform's parser for every container its media framework reads, where the File Source
// does not know the file's kind by its first bytes (a transport stream): the File Source
// straight into it, then intelligent connect from its video pin to the filter. Only Wine has
// it; elsewhere this finds nothing.
// {F9D8D64E-A144-47DC-8EE0-F53498372C29}
const GUID kGenericParser = {0xf9d8d64e, 0xa144, 0x47dc, {0x8e, 0xe0, 0xf5, 0x34, 0x98, 0x37, 0x2c, 0x29}};
bool ConnectThroughGenericParser(Graph& g) {
    if (FAILED(CoCreateInstance(kGenericParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, g.Splitter.PutVoid())))
        return false;
    if (FAILED(g.Builder->AddFilter(g.Splitter.Get(), L"Parser"))) {
        g.Splitter.Reset();
        return false;
    }
    const ComPtr<IPin> parserIn = FindPin(g.Splitter.Get(), PINDIR_INPUT, nullptr);
    bool connected = parserIn && SUCCEEDED(g.Builder->ConnectDirect(g.SourceOut.Get(), parserIn.Get(), nullptr));
    const ComPtr<IPin> video = connected ? FindPin(g.Splitter.Get(), PINDIR_OUTPUT, &MEDIATYPE_Video) : ComPtr<IPin>();
    connected = video && SUCCEEDED(g.Builder->Connect(video.Get(), g.FilterIn.Get()));
    if (!connected) {
        g.Builder->RemoveFilter(g.Splitter.Get());
        g.Splitter.Reset();
    }
    return connected;
}

// A file that the platform decodes: intelligent connect from its File Source to the filter's
// input brings in the platform's parser and decoder; what the decoder delivers is then the
// input's format, size and rate.
int ConnectDecoded(Graph& g, const Options& options, Input& in) {
    const std::string name = Utf8(options.Input);
    HRESULT hr = g.Builder->Connect(g.SourceOut.Get(), g.FilterIn.Get());
    if (FAILED(hr) && ConnectThroughGenericParser(g))
        hr = S_OK;
    if (FAILED(hr)) {
        const std::string offers = DecoderOffers(g);
        if (!offers.empty())
            return Fail(kExitFormatRefused, "the system decodes " + name + " to " + offers + ", which the filter does not take" +
                                                (options.Deinterlace ? "" : " with deinterlacing off (only 'YUY2')") +
                                                "; make an uncompressed AVI of it: " + UncompressedCommand(name));
        return Fail(kExitNotUncompressedAvi, name + " is not an uncompressed AVI file" +
                                                 (in.ReaderError.empty() ? "" : " (" + in.ReaderError + ")") +
                                                 ", and no decoder of this system reads it (" + HResultText(hr) +
                                                 "); make an uncompressed AVI of it: " + UncompressedCommand(name));
    }
    AM_MEDIA_TYPE type = {};
    hr = g.FilterIn->ConnectionMediaType(&type);
    if (FAILED(hr))
        return GraphFail("the decoder's connection has no type", hr);
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME frameTime = 0;
    if (IsEqualGUID(type.formattype, FORMAT_VideoInfo2) && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const VIDEOINFOHEADER2* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
        bmi = &vih2->bmiHeader;
        frameTime = vih2->AvgTimePerFrame;
        // The picture's shape over its size is the pixel's shape.
        const uint64_t x = uint64_t(vih2->dwPictAspectRatioX) * uint64_t(std::abs(bmi->biHeight));
        const uint64_t y = uint64_t(vih2->dwPictAspectRatioY) * uint64_t(std::abs(bmi->biWidth));
        uint64_t a = x, b = y;
        while (b != 0) {
            const uint64_t r = a % b;
            a = b, b = r;
        }
        if (x != 0 && y != 0 && x / a <= 0xFFFFFFFFu && y / a <= 0xFFFFFFFFu)
            in.AspectX = uint32_t(x / a), in.AspectY = uint32_t(y / a);
    } else if (IsEqualGUID(type.formattype, FORMAT_VideoInfo) && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        bmi = &vih->bmiHeader;
        frameTime = vih->AvgTimePerFrame;
    }
    if (bmi == nullptr) {
        FreeMediaType(type);
        return GraphFail("the decoder's type has no video format block", VFW_E_INVALIDMEDIATYPE);
    }
    in.FourCC = type.subtype.Data1;
    in.FormatName = SubtypeName(type.subtype);
    in.Width = bmi->biWidth;
    in.Height = std::abs(bmi->biHeight);
    FreeMediaType(type);
    if (frameTime > 0) {
        in.FrameDuration = frameTime;
        RateOfFrameTime(frameTime, in.Rate, in.Scale);
    }
    if (in.Width % 2)
        return Fail(kExitFormatRefused, "the input is " + std::to_string(in.Width) +
                                            " pixels wide; the packed 4:2:2 output needs an even width; crop it first: " +
                                            "ffmpeg -i " + ShellWord(name) + " -map 0:v:0 -vf crop=" +
                                            std::to_string(in.Width - 1) +
                                            ":ih:0:0 -c:v rawvideo -pix_fmt yuyv422 cropped.avi");
    const ComPtr<IMediaSeeking> seeking = g.FilterOut.As<IMediaSeeking>(IID_IMediaSeeking);
    LONGLONG duration = 0;
    if (seeking && SUCCEEDED(seeking->GetDuration(&duration)) && duration > 0)
        in.FrameCount = (duration + in.FrameDuration / 2) / in.FrameDuration;
    return kExitOk;
}

// The filter from Morvath.ax, its switch set, connected to the source.
int AddFilter(Graph& g, const Options& options, Input& in) {
    std::string modulePath;
    HRESULT hr = CreateDeinterlaceFilter(g.Filter, modulePath);
    if (FAILED(hr))
        return GraphFail("cannot create the filter from " + modulePath, hr);
    if (!options.Deinterlace || options.Mode != DEINTERLACE_MODE_BLEND) {
        ComPtr<IDeinterlaceControl2> control;
        hr = g.Filter->QueryInterface(IID_IDeinterlaceControl2, control.PutVoid());
        if (FAILED(hr))
            return GraphFail("the filter has no deinterlace switch", hr);
        if (!options.Deinterlace)
            control->SetDeinterlaceEnabled(0);
        hr = control->SetDeinterlaceMode(options.Mode);
        if (FAILED(hr))
            return GraphFail("the filter refuses the mode", hr);
    }
    if (options.FieldOrder != DEINTERLACE_FIELD_ORDER_AUTO) {
        ComPtr<IDeinterlaceControl3> control;
        hr = g.Filter->QueryInterface(IID_IDeinterlaceControl3, control.PutVoid());
        if (FAILED(hr))
            return GraphFail("the filter has no field order setting", hr);
        hr = control->SetFieldOrder(options.FieldOrder);
        if (FAILED(hr))
            return GraphFail("the filter refuses the field order", hr);
    }
    if (options.Rate != DEINTERLACE_OUTPUT_RATE_FRAME)
        if (int code = SetOutputRate(g.Filter.Get(), options))
            return code;
    hr = g.Builder->AddFilter(g.Filter.Get(), L"Kestrane YUY2 DeInterlace");
    if (FAILED(hr))
        return GraphFail("cannot add the filter to the graph", hr);
    g.FilterIn = FindPin(g.Filter.Get(), PINDIR_INPUT, nullptr);
    g.FilterOut = FindPin(g.Filter.Get(), PINDIR_OUTPUT, nullptr);
    if (!g.SourceOut || !g.FilterIn || !g.FilterOut)
        return GraphFail("a filter lacks a pin", VFW_E_NOT_FOUND);

    if (in.Decoded)
        return ConnectDecoded(g, options, in);

    // Ask the filter first, so that a format it refuses is named as such.
    AM_MEDIA_TYPE* offered = FirstMediaType(g.SourceOut.Get());
    const HRESULT accepted = offered ? g.FilterIn->QueryAccept(offered) : S_OK;
    if (offered)
        DeleteMediaType(offered);
    if (accepted != S_OK)
        return Fail(kExitFormatRefused, "the filter does not accept " + in.FormatName + " input" +
                                            (options.Deinterlace ? "" : " with deinterlacing off (only 'YUY2')"));
    hr = g.Builder->ConnectDirect(g.SourceOut.Get(), g.FilterIn.Get(), nullptr);
    if (FAILED(hr))
        return GraphFail("cannot connect the " + in.FormatName + " source to the filter", hr);
    return kExitOk;
}

// Our AVI writer behind the filter, stating the input's exact frame rate.
int AddSink(Graph& g, const Options& options, const Input& in) {
    // Room in the super index for every RIFF chunk that the output will need.
    AviWriterSettings settings = options.Writer;
    const int64_t outputFrameChunk = 2 * int64_t(in.Width) * in.Height + 16;
    const int64_t framesPerRiff = std::max<int64_t>(1, (settings.RiffLimit - 8192) / outputFrameChunk);
    const int64_t outputFrames = in.FrameCount * OutputFramesPerInput(options);
    settings.SuperIndexCapacity =
        uint32_t(std::max<int64_t>(settings.SuperIndexCapacity, outputFrames / framesPerRiff + 2));

    HRESULT hr = S_OK;
    g.Sink = ComPtr<CAviSinkFilter>::Retain(new (std::nothrow) CAviSinkFilter(options.Output, settings, options.SnapshotFrame, &hr));
    if (!g.Sink)
        return GraphFail("cannot create the AVI writer", E_OUTOFMEMORY);
    if (FAILED(hr))
        return GraphFail("cannot create the AVI writer", hr);
    // The header's fraction as it is, even where its frame time is too short for the
    // samples' times (which then take the reader's stand-in): the output states what the
    // input said.
    if (in.Rate != 0 && in.Scale != 0) {
        uint32_t rate = in.Rate, scale = in.Scale;
        if (OutputFramesPerInput(options) == 2)
            DoubledRate(rate, scale);
        g.Sink->SetFrameRate(rate, scale);
    }
    g.Sink->SetWriteBehind(options.Overlap);
    if (IsY4mOutput(options.Output))
        g.Sink->WriteY4m(in.AspectX, in.AspectY);  // 0:0 from an AVI file, which states none
    IBaseFilter* sinkFilter = static_cast<IBaseFilter*>(g.Sink.Get());
    hr = g.Builder->AddFilter(sinkFilter, L"AVI writer");
    if (FAILED(hr))
        return GraphFail("cannot add the AVI writer to the graph", hr);
    g.SinkIn = FindPin(sinkFilter, PINDIR_INPUT, nullptr);
    hr = g.SinkIn ? g.Builder->ConnectDirect(g.FilterOut.Get(), g.SinkIn.Get(), nullptr) : E_UNEXPECTED;
    if (FAILED(hr))
        return GraphFail("cannot connect the filter to the AVI writer", hr);
    return kExitOk;
}

struct RunOutcome {
    HRESULT StreamResult = S_OK;
    bool Interrupted = false;
    int64_t Total = 0;  // frames the run should give
    double Seconds = 0;
};

// Runs the graph as fast as its pieces go and waits for the end of the stream, a streaming
// error or an interrupt, showing progress meanwhile; the graph is stopped on return, which
// completes the output file's indexes whichever way the run ended.
int RunAndWait(Graph& g, const Options& options, const Input& in, RunOutcome& run) {
    if (const ComPtr<IMediaFilter> mediaFilter = g.Builder.As<IMediaFilter>(IID_IMediaFilter))
        mediaFilter->SetSyncSource(nullptr);  // no clock
    g.Control = g.Builder.As<IMediaControl>(IID_IMediaControl);
    g.Events = g.Builder.As<IMediaEvent>(IID_IMediaEvent);
    // Progress comes through the filter's output pin, which passes the question upstream.
    g.Seeking = g.FilterOut.As<IMediaSeeking>(IID_IMediaSeeking);
    if (!g.Control || !g.Events)
        return GraphFail("the filter graph lacks its control interfaces", E_NOINTERFACE);

    // The reader keeps durations within 1 to 2^31 - 1; the guard keeps the divisions below safe
    // on their own.
    const int64_t frameDuration = in.FrameDuration > 0 ? in.FrameDuration : 1;
    LONGLONG duration = 0;
    if (!g.Seeking || FAILED(g.Seeking->GetDuration(&duration)) || duration <= 0)
        duration = frameDuration * in.FrameCount;
    const int64_t perInput = OutputFramesPerInput(options);
    run.Total = (duration + frameDuration / 2) / frameDuration * perInput;

    ProgressLine progress(!options.Quiet);
    if (Interrupted()) {
        run.Interrupted = true;
        return kExitOk;
    }
    HRESULT hr = g.Control->Run();
    if (FAILED(hr)) {
        const std::string output = Utf8(options.Output);
        if (IsDiskFull(g.Sink->ErrorCode()))
            return Fail(kExitOutputError, output + ": " + WriteErrorText(g.Sink->ErrorCode()) + "; no file is left");
        if (!g.Sink->Error().empty())
            return Fail(kExitOutputError, output + ": " + g.Sink->Error() + ": " + WriteErrorText(g.Sink->ErrorCode()));
        return GraphFail("the filter graph does not run", hr);
    }
    // The line is there from the start, however soon the run ends, and then follows the
    // position whenever a wait for the graph's events times out.
    progress.Show(0, run.Total);
    for (bool done = false; !done;) {
        if (Interrupted()) {
            run.Interrupted = true;
            break;
        }
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = g.Events->GetEvent(&code, &p1, &p2, 100);
        if (hr == E_ABORT) {  // no event yet
            LONGLONG position = 0;
            int64_t framesDone = g.Sink->FramesWritten();
            if (g.Seeking && SUCCEEDED(g.Seeking->GetCurrentPosition(&position)))
                framesDone = position / frameDuration * perInput;
            progress.Show(framesDone, run.Total);
            continue;
        }
        if (FAILED(hr)) {
            run.StreamResult = hr;
            break;
        }
        g.Events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
            done = true;
        } else if (code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED || code == EC_USERABORT) {
            run.StreamResult = code == EC_USERABORT ? E_ABORT : HRESULT(p1);
            if (SUCCEEDED(run.StreamResult))
                run.StreamResult = E_FAIL;
            done = true;
        }
    }
    run.Seconds = progress.Seconds();
    progress.Clear();
    g.Control->Stop();  // the writer completes its indexes here
    return kExitOk;
}

// An "NV12" frame in place as "YV12": its U V pairs (W / 2 a line) become a V plane and a U
// plane of (W / 2) x (H / 2) each.
void SeparateChromaPairs(uint8_t* frame, int32_t width, int32_t height) {
    const size_t luma = size_t(width) * size_t(height);
    const size_t samples = size_t(width / 2) * size_t(height / 2);
    const std::vector<uint8_t> pairs(frame + luma, frame + luma + 2 * samples);
    for (size_t i = 0; i < samples; ++i) {
        frame[luma + i] = pairs[2 * i + 1];        // V first
        frame[luma + samples + i] = pairs[2 * i];  // then U
    }
}

// Frame N of the input and of the output, side by side, as a PNG.
int WriteSnapshot(const Options& options, Input& in, const CAviSinkFilter& sink) {
    AviReader& reader = in.Reader;
    std::vector<uint8_t> input(reader.FrameBytes()), before, after;
    uint32_t fourCC = in.FourCC;
    const uint32_t inputFrame = uint32_t(options.SnapshotFrame / OutputFramesPerInput(options));
    bool ok = !sink.Snapshot().empty() && reader.ReadFrame(inputFrame, input.data(), reader.FrameBytes()) >= 0;
    // The picture before, from the other 4:2:0 and 4:1:0 layouts through "YV12"'s and "YVU9"'s.
    if (ok && IsI420FourCC(fourCC)) {
        ExchangeChromaPlanes(input.data(), in.Width, in.Height);
        fourCC = MakeFourCC('Y', 'V', '1', '2');
    } else if (ok && fourCC == MakeFourCC('N', 'V', '1', '2')) {
        SeparateChromaPairs(input.data(), in.Width, in.Height);
        fourCC = MakeFourCC('Y', 'V', '1', '2');
    } else if (ok && IsYuv9FourCC(fourCC)) {
        ExchangeChromaPlanes410(input.data(), in.Width, in.Height);
        fourCC = MakeFourCC('Y', 'V', 'U', '9');
    }
    ok = ok && sink.Width() == in.Width && sink.Height() == in.Height && FrameToRgb(fourCC, in.Width, in.Height, input.data(), before) &&
         FrameToRgb(sink.FourCC(), sink.Width(), sink.Height(), sink.Snapshot().data(), after);
    if (!ok)
        return Fail(kExitOutputError, "cannot make the snapshot of frame " + std::to_string(options.SnapshotFrame));
    if (!WriteSideBySidePng(options.SnapshotPath, in.Width, in.Height, before, after))
        return Fail(kExitOutputError, "cannot write " + Utf8(options.SnapshotPath));
    return kExitOk;
}

// " with the MMX routines (level 1)", from what the filter says it chose; empty when it
// does not say.
std::string RoutinesText(IBaseFilter* filter) {
    DeinterlaceStatus status;
    if (!ReadStatus(filter, status) || status.RunCpuLevel < 0 || status.RoutineFamily[0] == 0)
        return {};
    return " with the " + Utf8(status.RoutineFamily) + " routines (level " + std::to_string(status.RunCpuLevel) + ")";
}

// One line where the file stated no field order: the order the picture showed, or the one the
// run assumed because the picture showed none (still, progressive or film frames).
void PrintFieldOrder(IBaseFilter* filter, FILE* out) {
    DeinterlaceStatus status;
    if (!ReadStatus(filter, status) || status.cbSize < sizeof status || status.FieldOrderUsed <= 0)
        return;
    const char* order = status.FieldOrderUsed == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST ? "bottom" : "top";
    if (status.FieldOrderSource == DEINTERLACE_ORDER_SOURCE_DETECTED)
        std::fprintf(out, "morvath: the file states no field order; the picture shows %s field first\n", order);
    else if (status.FieldOrderSource == DEINTERLACE_ORDER_SOURCE_ASSUMED)
        std::fprintf(out, "morvath: the file states no field order and the picture shows none; %s field first assumed (--field-order sets it)\n", order);
}

}  // namespace

int Deinterlace(const Options& options) {
    Input in;
    if (int code = OpenInput(options, in))
        return code;
    if (int code = CheckOutputs(options))
        return code;
    AviReader& reader = in.Reader;
    if (!in.Decoded && reader.CutShort() && reader.DeclaredFrameCount() > reader.FrameCount())
        Note("input ends after frame " + std::to_string(reader.FrameCount()) + " of " +
             std::to_string(reader.DeclaredFrameCount()) + " (file truncated)");
    if (!in.Decoded && reader.StatedBitCount() != reader.Format().BitCount)
        Note("the bit count of " + std::to_string(reader.StatedBitCount()) + " contradicts " + in.FormatName + " (" +
             std::to_string(reader.Format().BitCount) + " bits a pixel), but every frame holds exactly one " +
             in.FormatName + " frame: read as " + in.FormatName);
    if (!in.Decoded && reader.HasAudio())
        Note("the input's audio is not copied: the output holds the video only");

    Graph g;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, g.Builder.PutVoid());
    if (FAILED(hr))
        return GraphFail("cannot create the filter graph", hr);
    if (int code = AddSource(g, options, in))
        return code;
    if (int code = AddFilter(g, options, in))
        return code;
    if (int code = AddSink(g, options, in))
        return code;
    RunOutcome run;
    if (int code = RunAndWait(g, options, in, run))
        return code;

    const std::string output = Utf8(options.Output);
    const uint32_t frames = g.Sink->FramesWritten();
    const DWORD writeError = g.Sink->ErrorCode();
    const bool full = IsDiskFull(writeError);
    if (g.Sink->ReaderGone())
        return Fail(kExitOutputError, "the output's reader closed the pipe after " + std::to_string(frames) + " of " +
                                          std::to_string(run.Total) + " frames");
    if (full && frames == 0 && !g.Sink->Removed() && options.Output != L"-")
        DeleteFileW(options.Output.c_str());  // a file of no frame is no output: none is left
    if (full)
        return Fail(kExitOutputError, output + ": " + WriteErrorText(writeError) +
                                          (g.Sink->Removed() || frames == 0
                                               ? "; no file is left"
                                               : "; it holds the " + std::to_string(frames) + " of " +
                                                     std::to_string(run.Total) + " frames that fit"));
    if (!g.Sink->Error().empty())
        return Fail(kExitOutputError, g.Sink->Error() + " (" + output + ")" +
                                          (writeError ? ": " + WriteErrorText(writeError) : "") +
                                          (g.Sink->Removed() ? "; the incomplete file was removed" : ""));
    if (run.Interrupted)
        return Fail(kExitInterrupted, "interrupted after " + std::to_string(frames) + " of " + std::to_string(run.Total) +
                                          " frames (" + output + " holds them)");
    if (FAILED(run.StreamResult))
        return GraphFail("streaming failed", run.StreamResult);
    if (options.SnapshotFrame >= 0)
        if (int code = WriteSnapshot(options, in, *g.Sink.Get()))
            return code;
    // Standard output may be the Y4M stream itself: the summary then goes with the messages.
    FILE* const summary = options.Output == L"-" ? stderr : stdout;
    std::fprintf(summary, "morvath: %u frames of %d x %d %s -> '%s' in %.2f s (%.1f frames/s)%s: %s\n", frames, in.Width,
                 in.Height, in.FormatName.c_str(), FourCCText(g.Sink->FourCC()).c_str(), run.Seconds,
                 run.Seconds > 0 ? frames / run.Seconds : 0.0, RoutinesText(g.Filter.Get()).c_str(), output.c_str());
    PrintFieldOrder(g.Filter.Get(), summary);
    return kExitOk;
}

int PrintCpuLevel() {
    ComPtr<IBaseFilter> filter;
    std::string modulePath;
    const HRESULT hr = CreateDeinterlaceFilter(filter, modulePath);
    if (FAILED(hr))
        return GraphFail("cannot create the filter from " + modulePath, hr);
    // This build of the filter makes its pins when first asked for them, and its status read
    // needs them: ask for them first.
    FindPin(filter.Get(), PINDIR_INPUT, nullptr);
    DeinterlaceStatus status;
    if (!ReadStatus(filter.Get(), status))
        return GraphFail("the filter does not report the processor level", E_NOINTERFACE);
    std::printf("%ld\n", long(status.CpuLevel));
    return kExitOk;
}

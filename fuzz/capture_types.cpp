// capture_types FILE OUT: the media types that the platform's graph offers a video renderer
// for FILE (File Source, then whatever splitter and decoder intelligent connect brings in: the
// AVI Splitter for uncompressed AVI, the GStreamer splitter for the rest): the type connected,
// to OUT, and each type the pin upstream of the renderer enumerates, to OUT.1, OUT.2, ... Each
// as an input of fuzz_media_type: the major type, subtype and format type, a byte 1
// (deinterlacing on), then the format block. Windows, under Wine (fuzz/capture_types.sh).
#include <streams.h>

#include <cstdio>
#include <string>

#include "test_sink.h"

namespace {

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

bool Write(const AM_MEDIA_TYPE& type, const std::wstring& out) {
    FILE* f = _wfopen(out.c_str(), L"wb");
    if (f == nullptr)
        return false;
    const unsigned char on = 1;
    const bool written = std::fwrite(&type.majortype, sizeof(GUID), 1, f) == 1 &&
                         std::fwrite(&type.subtype, sizeof(GUID), 1, f) == 1 &&
                         std::fwrite(&type.formattype, sizeof(GUID), 1, f) == 1 && std::fwrite(&on, 1, 1, f) == 1 &&
                         (type.cbFormat == 0 || type.pbFormat == nullptr || std::fwrite(type.pbFormat, type.cbFormat, 1, f) == 1);
    return std::fclose(f) == 0 && written;
}

// Every type the pin offers, to OUT.1, OUT.2, ...
void WriteOffered(IPin* pin, const std::wstring& out) {
    IEnumMediaTypes* types = nullptr;
    if (pin == nullptr || FAILED(pin->EnumMediaTypes(&types)))
        return;
    AM_MEDIA_TYPE* type = nullptr;
    for (int n = 1; types->Next(1, &type, nullptr) == S_OK; ++n) {
        Write(*type, out + L"." + std::to_wstring(n));
        DeleteMediaType(type);
    }
    types->Release();
}

int Capture(const wchar_t* file, const wchar_t* out) {
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        std::fprintf(stderr, "capture_types: no filter graph\n");
        return 1;
    }
    int status = 1;
    IBaseFilter* source = nullptr;
    CTestSink* sink = CTestSink::Create({});
    IPin* output = nullptr;
    IPin* input = nullptr;
    AM_MEDIA_TYPE type = {};
    HRESULT hr = graph->AddSourceFilter(file, L"source", &source);
    if (SUCCEEDED(hr))
        hr = graph->AddFilter(sink, L"renderer");
    if (SUCCEEDED(hr)) {
        output = FirstPin(source, PINDIR_OUTPUT);
        input = FirstPin(sink, PINDIR_INPUT);
        hr = output != nullptr && input != nullptr ? graph->Connect(output, input) : E_FAIL;
    }
    if (SUCCEEDED(hr))
        hr = input->ConnectionMediaType(&type);
    if (SUCCEEDED(hr)) {
        status = Write(type, out) ? 0 : 1;
        FreeMediaType(type);
        IPin* upstream = nullptr;
        if (SUCCEEDED(input->ConnectedTo(&upstream))) {
            WriteOffered(upstream, out);
            upstream->Release();
        }
    }
    if (status != 0)
        std::fprintf(stderr, "capture_types: no video type for %ls (0x%08lx)\n", file, static_cast<unsigned long>(hr));
    if (input != nullptr)
        input->Release();
    if (output != nullptr)
        output->Release();
    if (source != nullptr)
        graph->RemoveFilter(source), source->Release();
    graph->RemoveFilter(sink);
    sink->Release();
    graph->Release();
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: capture_types FILE OUT\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int status = Capture(argv[1], argv[2]);
    CoUninitialize();
    return status;
}

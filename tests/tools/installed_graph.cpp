// A host as a Windows user's program meets the installed filter: created by its class
// identifier through the registry (nothing loaded by path), in a graph of the platform's own
// filters (File Source, AVI Splitter, the filter, Null Renderer) that runs an AVI file to its
// end. Prints the module that COM loaded and the routines the filter chose.
// Usage: installed_graph.exe INPUT.avi      exit 0 when the graph ran to completion
#define INITGUID
#include <windows.h>

#include <dshow.h>

#include <cstdio>
#include <initializer_list>

#include "morvath.h"

// The platform's Null Renderer, which the SDK headers here do not name.
DEFINE_GUID(CLSID_PlatformNullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37);

namespace {

// Passes the given code straight back, so a call site can report and set its result in one
// statement. The codes used are all nonzero, which the zero-means-success test in Run depends on.
int Fail(int code, const char* what, HRESULT hr) {
    std::printf("installed_graph: %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return code;
}

// The pin returned carries the reference that Next added, so the caller must release it. Null
// means that enumeration failed or that no pin has the wanted direction.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    // Testing found before calling Next matters: once a pin matches, no further one is fetched, so
    // the kept reference is not overwritten. Pins that do not match are released at once.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// A zero result lets the next stage go ahead; the first failure sets it, later stages are skipped,
// and control still reaches the releases at the end. Codes tell the stage: 2 the graph, 3 to 6 the
// filters, 7 to 9 the connections, 10 to 12 the run.
int Run(const wchar_t* input) {
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (FAILED(hr))
        return Fail(2, "CoCreateInstance(CLSID_FilterGraph)", hr);
    IBaseFilter *source = nullptr, *splitter = nullptr, *filter = nullptr, *renderer = nullptr;
    int result = 0;
    hr = graph->AddSourceFilter(input, L"File Source", &source);
    if (FAILED(hr))
        result = Fail(3, "AddSourceFilter", hr);
    if (!result && FAILED(hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                reinterpret_cast<void**>(&splitter))))
        result = Fail(4, "CoCreateInstance(CLSID_AviSplitter)", hr);
    // The filter by its class identifier alone: COM finds the module through the registry.
    if (!result && FAILED(hr = CoCreateInstance(CLSID_DeinterlaceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                reinterpret_cast<void**>(&filter))))
        result = Fail(5, "CoCreateInstance(CLSID_DeinterlaceFilter)", hr);
    if (!result && FAILED(hr = CoCreateInstance(CLSID_PlatformNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                reinterpret_cast<void**>(&renderer))))
        result = Fail(6, "CoCreateInstance(CLSID_NullRenderer)", hr);
    if (!result) {
        // Filters must be in the graph before their pins can be connected. The source is there
        // already, put in by AddSourceFilter.
        graph->AddFilter(splitter, L"AVI Splitter");
        graph->AddFilter(filter, L"Kestrane YUY2 DeInterlace");
        graph->AddFilter(renderer, L"Null Renderer");
        IBaseFilter* chain[] = {source, splitter, filter, renderer};
        // Links go from upstream to downstream, and pins are looked up afresh on each pass,
        // because the splitter creates its output pins only once its input is connected and the
        // file's streams are known.
        for (int i = 0; i < 3 && !result; ++i) {
            IPin* out = FirstPin(chain[i], PINDIR_OUTPUT);
            IPin* in = FirstPin(chain[i + 1], PINDIR_INPUT);
            // ConnectDirect adds no converter between the two pins, so a success proves that these
            // filters agree on a type themselves.
            hr = out && in ? graph->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
            if (out)
                out->Release();
            if (in)
                in->Release();
            // The code names the link: 7 is source to splitter, 8 splitter to filter, 9 filter to
            // renderer.
            if (FAILED(hr))
                result = Fail(7 + i, "ConnectDirect", hr);
        }
    }
    if (!result) {
        IMediaFilter* media = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media)))) {
            // Without a clock the renderer does not wait for sample times, so the file runs as
            // fast as it can be processed.
            media->SetSyncSource(nullptr);
            media->Release();
        }
        IMediaControl* control = nullptr;
        IMediaEvent* events = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        long code = 0;
        if (!control || !events)
            result = Fail(10, "the graph's control interfaces", E_NOINTERFACE);
        else if (FAILED(hr = control->Run()))
            result = Fail(11, "IMediaControl::Run", hr);
        else if ((hr = events->WaitForCompletion(30000, &code)) != S_OK || code != EC_COMPLETE)
            result = Fail(12, "IMediaEvent::WaitForCompletion", FAILED(hr) ? hr : HRESULT(code));
        // Stopping comes before the releases, also after a failed run or wait, so that no
        // streaming goes on while the graph is taken down.
        if (control)
            control->Stop();
        if (events)
            events->Release();
        if (control)
            control->Release();
    }
    // This must precede the releases below, as it queries the filter, whose reference also keeps
    // its module loaded.
    if (!result) {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(GetModuleHandleW(L"Morvath.ax"), path, MAX_PATH);
        DeinterlaceStatus status = {};
        status.cbSize = sizeof(status);
        IDeinterlaceControl2* control = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IDeinterlaceControl2, reinterpret_cast<void**>(&control)))) {
            control->GetDeinterlaceStatus(&status);
            control->Release();
        }
        std::printf("installed_graph: ran to completion through %ls with the %ls routines\n", path, status.RoutineFamily);
    }
    // After an early failure the filters not yet created are still null, hence the test.
    for (IBaseFilter* f : {renderer, filter, splitter, source})
        if (f)
            f->Release();
    graph->Release();
    return result;
}

}  // namespace

// Returns 1 for wrong usage or failed COM initialization, which stays distinct from Run's codes,
// as those start at 2.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: installed_graph INPUT.avi\n");
        return 1;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    const int result = Run(argv[1]);
    // Run has released its interfaces by now, as COM requires before this call.
    CoUninitialize();
    return result;
}

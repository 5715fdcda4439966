// The platform's filters as peers: File Source and AVI Splitter upstream, Sample Grabber and
// Null Renderer downstream; their class identifiers, a callback that keeps a copy of every
// sample the grabber sees, and the whole chain around a filter under test.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph/expected_frames.h"
#include "graph/graph_fixture.h"
#include "support/avi_test_writer.h"

// In the platform's GUID library; the SDK headers here do not declare them.
EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

// The Sample Grabber's callback: keeps a copy of every sample, on the streaming thread.
class GrabberCallback : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(Grab(sample));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }

    std::vector<GrabbedSample> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_samples);
    }

private:
    std::mutex m_mutex;
    std::vector<GrabbedSample> m_samples;
};

// `frames` frames of random bytes in `format` at 30 frames per second, from `seed`: a clip for
// the chain below to read.
inline AviTestVideo RandomTestVideo(const char* format, int width, int height, int frames, uint32_t seed) {
    AviTestVideo video = {};
    std::memcpy(video.FourCC, format, 5);
    video.Width = width;
    video.Height = height;
    const std::string name(format);
    video.BitCount = name == "YV12" || name == "Y41P" || name == "NV12" || name == "I420" || name == "IYUV" ? 12
                     : name == "YVU9"                                                                 ? 9
                                                                                                      : 16;
    video.FramesPerSecond = 30;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> frame(InputFrameSize(format, width, height));
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(byte(rng));
        video.Frames.push_back(std::move(frame));
    }
    return video;
}

// File Source (the AVI file at `path`) -> AVI Splitter -> `filter` -> Sample Grabber (every
// sample to `callback`) -> Null Renderer: all but `filter` the platform's own, added to
// `graph` (which holds them) and connected. S_OK, or the first failure.
inline HRESULT BuildPeerChain(IGraphBuilder* graph, IBaseFilter* filter, const std::wstring& path,
                              GrabberCallback* callback) {
    ComPtr<IBaseFilter> source = NewFilter(CLSID_AsyncReader);
    ComPtr<IBaseFilter> splitter = NewFilter(CLSID_AviSplitter);
    ComPtr<IBaseFilter> grabber = NewFilter(CLSID_SampleGrabber);
    ComPtr<IBaseFilter> renderer = NewFilter(CLSID_NullRenderer);
    ComPtr<IFileSourceFilter> file = source.As<IFileSourceFilter>(IID_IFileSourceFilter);
    ComPtr<ISampleGrabber> grab = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
    if (!splitter || !renderer || !file || !grab)
        return E_NOINTERFACE;
    AM_MEDIA_TYPE stream = {};
    stream.majortype = MEDIATYPE_Stream;
    stream.subtype = MEDIASUBTYPE_Avi;
    HRESULT hr = file->Load(path.c_str(), &stream);
    if (SUCCEEDED(hr))
        hr = grab->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr))
        hr = grab->SetCallback(callback, 0);
    const std::pair<IBaseFilter*, const wchar_t*> chain[] = {{source.Get(), L"File Source"},
                                                             {splitter.Get(), L"AVI Splitter"},
                                                             {filter, L"Deinterlace"},
                                                             {grabber.Get(), L"Sample Grabber"},
                                                             {renderer.Get(), L"Null Renderer"}};
    for (const auto& [member, name] : chain)
        if (SUCCEEDED(hr))
            hr = graph->AddFilter(member, name);
    for (size_t i = 1; i < std::size(chain) && SUCCEEDED(hr); ++i)
        hr = ConnectFilters(graph, chain[i - 1].first, chain[i].first);
    return hr;
}

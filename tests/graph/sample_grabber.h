// The platform's Sample Grabber and Null Renderer as downstream peers: their class
// identifiers, and a callback that keeps a copy of every sample the grabber sees.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <mutex>
#include <utility>
#include <vector>

#include "graph/graph_fixture.h"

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

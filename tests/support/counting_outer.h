// An outer object for the aggregation tests: counts its own references (starting at 1, the
// test's) and answers only IUnknown, so that an inner object's interfaces can be seen to count
// on it and to lead back to it rather than to the inner object.
#pragma once

#include <windows.h>
#include <unknwn.h>

class CountingOuter : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_count; }

    ULONG m_count = 1;
};

// CUnknown: identity, aggregation and the module-wide count of live objects.
#include "unknown.h"

#include <climits>

namespace {
volatile LONG g_cActiveObjects = 0;
}

CUnknown::CUnknown(LPCWSTR /*objectName*/, LPUNKNOWN outer)
    : m_cRef(0),
      m_pUnknown(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
    InterlockedIncrement(&g_cActiveObjects);
}

CUnknown::~CUnknown() {
    InterlockedDecrement(&g_cActiveObjects);
}

LONG CUnknown::ObjectsActive() {
    return InterlockedCompareExchange(&g_cActiveObjects, 0, 0);
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // A destructor that hands out and releases a reference to this object must not
        // bring the count to zero a second time.
        m_cRef = LONG_MAX / 2;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unknown, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = unknown;
    unknown->AddRef();
    return S_OK;
}

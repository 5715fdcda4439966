// The class object that DllGetClassObject hands out, and the module's counts of class objects
// and server locks that decide whether the module may be unloaded.
#include "factory.h"

#include "com_ptr.h"

#include <new>

HINSTANCE g_hInst = nullptr;

namespace {
volatile LONG s_cClassObjects = 0;
volatile LONG s_cLocks = 0;
}  // namespace

CClassFactory::CClassFactory(const CFactoryTemplate* factoryTemplate) : m_cRef(0), m_pTemplate(factoryTemplate) {
    InterlockedIncrement(&s_cClassObjects);
}

CClassFactory::~CClassFactory() { InterlockedDecrement(&s_cClassObjects); }

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregated object hands its outer object the inner (non-delegating) unknown only.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
    if (object == nullptr)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // The object starts with no reference: hold one across the query so that a refused
    // interface deletes the object when that reference goes.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&s_cLocks);
        return S_OK;
    }
    // Never below zero: an unmatched unlock must not cancel a lock that another client takes.
    LONG current = s_cLocks;
    while (current > 0) {
        const LONG seen = InterlockedCompareExchange(&s_cLocks, current - 1, current);
        if (seen == current)
            break;
        current = seen;
    }
    return S_OK;
}

LONG CClassFactory::ClassObjectsActive() { return InterlockedCompareExchange(&s_cClassObjects, 0, 0); }

LONG CClassFactory::ServerLocks() { return InterlockedCompareExchange(&s_cLocks, 0, 0); }

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                                    void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // The interface is tested first: a client asking for anything but the class object's own
    // interfaces learns that before whether the class exists.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& entry = templates[i];
        if (!entry.IsClassID(clsid) || entry.m_lpfnNew == nullptr)
            continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(&entry);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        *ppv = ComPtr<IClassFactory>::Retain(factory).Detach();
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModuleNow() {
    if (CUnknown::ObjectsActive() == 0 && CClassFactory::ClassObjectsActive() == 0 &&
        CClassFactory::ServerLocks() == 0)
        return S_OK;
    return S_FALSE;
}

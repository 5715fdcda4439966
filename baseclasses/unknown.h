// COM object identity: the non-delegating unknown, aggregation and the count of live objects.
#pragma once

#include <windows.h>
#include <objbase.h>

// The object's own IUnknown. Its table has the shape of IUnknown (three stdcall slots), so a
// pointer to it is handed out as the IUnknown of an object that is not aggregated and as the
// inner unknown of one that is.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Base of every COM object of the layer. The owner is the outer unknown when the object is
// aggregated, else the object's own non-delegating unknown; the IUnknown methods of every
// other interface go to the owner (DECLARE_IUNKNOWN). The object is created with a count of
// zero and deletes itself when its own count returns to zero.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(LPCWSTR objectName, LPUNKNOWN outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IID_IUnknown with the non-delegating unknown; E_NOINTERFACE otherwise.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    // Objects of the layer (and of everything built on it in this module) alive now; the
    // module may unload when this and the lock count are zero.
    static LONG ObjectsActive();

protected:
    volatile LONG m_cRef;

private:
    LPUNKNOWN const m_pUnknown;
};

// Hands out `unknown` through `ppv` with one reference added (E_POINTER for a null ppv).
HRESULT GetInterface(LPUNKNOWN unknown, void** ppv);

// The IUnknown methods of a class's interfaces: all three go to the owning unknown.
#define DECLARE_IUNKNOWN                                                                      \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) {                       \
        return GetOwner()->QueryInterface(riid, ppv);                                         \
    }                                                                                         \
    ULONG STDMETHODCALLTYPE AddRef() { return GetOwner()->AddRef(); }                         \
    ULONG STDMETHODCALLTYPE Release() { return GetOwner()->Release(); }

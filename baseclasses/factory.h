// The module's COM server side: factory templates, the class object, the DLL entry routine,
// the count of module locks, and registration of the templates' classes and filters.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "setupdata.h"
#include "unknown.h"

// Creates an object of a template's class: the new object's non-delegating unknown, or null.
// A failure may also be reported through phr, which the caller presets to S_OK.
typedef CUnknown*(WINAPI* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
// Runs when the module is loaded (TRUE) and unloaded (FALSE), under the loader lock.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);

// One class that the module serves. Plain data with a constant initialiser: the module's
// table is complete before any of its code runs.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;                      // may be null
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null: a COM class but no filter

    BOOL IsClassID(REFCLSID clsid) const { return m_ClsID != nullptr && IsEqualCLSID(*m_ClsID, clsid); }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// The module's table of classes, defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class object of one template (IClassFactory). It counts as a live object of the
// module while it exists.
class CClassFactory : public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* factoryTemplate);
    virtual ~CClassFactory();
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    // IUnknown: IID_IUnknown and IID_IClassFactory only.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IClassFactory. CreateInstance refuses an outer unknown with any interface but
    // IID_IUnknown (E_NOINTERFACE); otherwise it creates through the template, holds the new
    // object while asking it for riid, and returns the result of that query.
    HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    // Raises or lowers the module's lock count; a lowering with no lock held is ignored.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // Class objects alive now, and locks held through LockServer.
    static LONG ClassObjectsActive();
    static LONG ServerLocks();

private:
    volatile LONG m_cRef;
    const CFactoryTemplate* const m_pTemplate;
};

// The module handle and the operating system's platform identifier (VER_PLATFORM_*),
// recorded by DllEntryPoint on process attach.
extern HINSTANCE g_hInst;

// The base classes' side of DllMain: on process attach records the module handle, switches
// off thread notifications, records the platform identifier and runs each template's init
// routine with TRUE; on process detach runs them with FALSE. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

// Registers (TRUE) or unregisters (FALSE) every template's class under HKEY_CLASSES_ROOT
// (in-process server at this module's path, threading model "Both") and every template's
// filter setup data with the filter mapper.
HRESULT AMovieDllRegisterServer2(BOOL doRegister);

// The class and filter registration of a set of templates, for the module at `modulePath`;
// what AMovieDllRegisterServer2 does once it has the module's path.
HRESULT AMovieRegisterTemplates(const CFactoryTemplate* templates, int count, LPCWSTR modulePath,
                                BOOL doRegister);

// Registers (TRUE) or unregisters (FALSE) one filter's record in the filter mapper, in the
// legacy filter category; used by the module's registration and by IAMovieSetup.
HRESULT MapSetupFilter(IFilterMapper2* mapper, REFCLSID clsid, LPCWSTR name, const AMOVIESETUP_FILTER* setup,
                       BOOL doRegister);

// DllGetClassObject and DllCanUnloadNow over a given table (the exports use the module's).
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID clsid,
                                    REFIID riid, void** ppv);
HRESULT CanUnloadModuleNow();

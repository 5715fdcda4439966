// The module's entry routine, its class-object exports and its registration, over the
// module's template table.
#include "factory.h"

BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        g_hInst = instance;
        DisableThreadLibraryCalls(instance);
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit != nullptr)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    }
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit != nullptr)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return GetClassObjectFromTemplates(g_Templates, g_cTemplates, clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return CanUnloadModuleNow(); }

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
    // The path is read in UTF-16 as the system holds it: no round trip through a code page
    // that may not hold its characters. A path that does not fit is refused, never cut.
    WCHAR modulePath[MAX_PATH];
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
    if (length == 0) {
        const DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (length >= MAX_PATH || GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    return AMovieRegisterTemplates(g_Templates, g_cTemplates, modulePath, doRegister);
}

// Registration of the module's classes: the COM class keys under HKEY_CLASSES_ROOT and the
// filters' records in the filter mapper.
#include "factory.h"
#include "com_ptr.h"

#include <dshow.h>

#include <cwchar>

namespace {

// Maintains two independent sets of records for a template table: registry keys that let COM load
// the module, and filter mapper entries. AMovieRegisterTemplates drives both, and its order
// depends on the direction: class keys are written before filters are mapped, while on removal the
// mapper entries go first. Win32 error codes are turned into HRESULTs here, so each step can be
// tested with FAILED, and the first failure ends the run.
HRESULT FromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

bool IsFileNotFound(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

// "CLSID\{...}", the class key's path under HKEY_CLASSES_ROOT.
void ClassKeyPath(const CLSID& clsid, WCHAR (&path)[64]) {
    // StringFromGUID2 writes 38 characters and a terminator, so 40 is enough. With the 6
    // characters of "CLSID\" the path takes 44 plus the terminator, well within 64.
    WCHAR text[40] = {};
    StringFromGUID2(clsid, text, 40);
    swprintf(path, 64, L"CLSID\\%ls", text);
}

HRESULT SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value) {
    // REG_SZ data is measured in bytes and includes the terminator: L"Both" gives (4 + 1) * 2 =
    // 10.
    const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR));
    return FromWin32(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes));
}

// Opens the key if it already exists, so registering again overwrites the old value. On success
// the caller owns `*created` and must close it; on failure no handle is left open.
HRESULT CreateKeyWithDefault(HKEY parent, LPCWSTR subkey, LPCWSTR value, HKEY* created) {
    HRESULT hr = FromWin32(RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                           nullptr, created, nullptr));
    if (FAILED(hr))
        return hr;
    // A null value name addresses the key's default value, which is where COM looks for the class
    // name and the server path.
    hr = SetStringValue(*created, nullptr, value);
    if (FAILED(hr)) {
        RegCloseKey(*created);
        *created = nullptr;
    }
    return hr;
}

// HKCR\CLSID\{clsid} = name, with InprocServer32 = path and ThreadingModel = "Both".
HRESULT RegisterClassKey(const CFactoryTemplate& entry, LPCWSTR modulePath) {
    WCHAR path[64];
    ClassKeyPath(*entry.m_ClsID, path);
    HKEY classKey = nullptr;
    HRESULT hr = CreateKeyWithDefault(HKEY_CLASSES_ROOT, path, entry.m_Name ? entry.m_Name : L"", &classKey);
    if (FAILED(hr))
        return hr;
    HKEY serverKey = nullptr;
    hr = CreateKeyWithDefault(classKey, L"InprocServer32", modulePath, &serverKey);
    if (SUCCEEDED(hr)) {
        hr = SetStringValue(serverKey, L"ThreadingModel", L"Both");
        RegCloseKey(serverKey);
    }
    // The class key is closed whether or not the server key succeeded; `hr` still carries the
    // result of the inner steps.
    RegCloseKey(classKey);
    return hr;
}

// Deletes `subkey` of `parent` with everything below it. A key that is not there counts as
// deleted.
LONG DeleteKeyTree(HKEY parent, LPCWSTR subkey) {
    // RegDeleteKeyW refuses a key that still has subkeys, so the tree goes from the leaves up. For
    // a class key, the first pass finds InprocServer32, whose own call finds no children and
    // deletes it; the next pass finds nothing more, and the class key itself is deleted.
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(parent, subkey, 0, KEY_READ | KEY_WRITE, &key);
    if (error == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        return error;
    // Always delete the first child: the indices move as children go.
    WCHAR child[256];
    for (;;) {
        // RegEnumKeyExW overwrites the length with that of the name it returned, so the full
        // buffer size has to be set again on each pass.
        DWORD length = 256;
        error = RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS)
            break;
        error = DeleteKeyTree(key, child);
        if (error != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    // ERROR_NO_MORE_ITEMS is the normal end of the loop. Another error means a child may remain,
    // so the parent is left in place.
    if (error != ERROR_NO_MORE_ITEMS && error != ERROR_SUCCESS)
        return error;
    error = RegDeleteKeyW(parent, subkey);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

HRESULT UnregisterClassKey(const CFactoryTemplate& entry) {
    WCHAR path[64];
    ClassKeyPath(*entry.m_ClsID, path);
    return FromWin32(DeleteKeyTree(HKEY_CLASSES_ROOT, path));
}

// The setup data's own name wins over the template's. The entry must have setup data, which
// MapFilters checks before it calls this.
LPCWSTR FilterName(const CFactoryTemplate& entry) {
    const AMOVIESETUP_FILTER* setup = entry.m_pAMovieSetup_Filter;
    if (setup->strName != nullptr)
        return setup->strName;
    return entry.m_Name ? entry.m_Name : L"";
}

HRESULT MapFilters(const CFactoryTemplate* templates, int count, BOOL doRegister) {
    HRESULT hrInit = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    {  // the mapper goes before COM is uninitialised
        ComPtr<IFilterMapper2> mapper;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              mapper.PutVoid());
        for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
            if (templates[i].m_pAMovieSetup_Filter == nullptr || templates[i].m_ClsID == nullptr)
                continue;
            hr = MapSetupFilter(mapper.Get(), *templates[i].m_ClsID, FilterName(templates[i]),
                                templates[i].m_pAMovieSetup_Filter, doRegister);
        }
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return SUCCEEDED(hr) ? S_OK : hr;
}

}  // namespace

// The filter's record: any earlier record removed first, so that registering again leaves
// one; a record that was not there to remove is not a failure.
HRESULT MapSetupFilter(IFilterMapper2* mapper, REFCLSID clsid, LPCWSTR name, const AMOVIESETUP_FILTER* setup,
                       BOOL doRegister) {
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, clsid);
    if (doRegister && (SUCCEEDED(hr) || IsFileNotFound(hr))) {
        REGFILTER2 data = {};
        // Version 1 selects the REGFILTERPINS form of the pin list, the one that cPins and rgPins
        // describe.
        data.dwVersion = 1;
        data.dwMerit = setup->dwMerit;
        data.cPins = setup->nPins;
        data.rgPins = setup->lpPin;
        hr = mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &data);
    }
    return IsFileNotFound(hr) ? S_OK : hr;
}

HRESULT AMovieRegisterTemplates(const CFactoryTemplate* templates, int count, LPCWSTR modulePath, BOOL doRegister) {
    HRESULT hr = S_OK;
    if (doRegister) {
        for (int i = 0; SUCCEEDED(hr) && i < count; ++i)
            if (templates[i].m_ClsID != nullptr)
                hr = RegisterClassKey(templates[i], modulePath);
        if (FAILED(hr))
            return hr;
        return MapFilters(templates, count, TRUE);
    }
    // If the mapper step fails, the function returns before any class key has been deleted.
    hr = MapFilters(templates, count, FALSE);
    if (FAILED(hr))
        return hr;
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i)
        if (templates[i].m_ClsID != nullptr)
            hr = UnregisterClassKey(templates[i]);
    return hr;
}

/* A plain C client of the filter: the public header and the interfaces' tables (lpVtbl)
 * only. Creates the registered filter, switches deinterlacing off, releases everything.
 * Exit code 0 on success; each failing step has its own code and message. */
#define INITGUID
#include <stdio.h>

#include "morvath.h"

static int fail(int code, const char *what, HRESULT hr) {
    printf("c_client: %s: 0x%08lX\n", what, (unsigned long)hr);
    return code;
}

int main(void) {
    IUnknown *filter = NULL;
    IDeinterlaceControl *control = NULL;
    HRESULT hr;
    ULONG remaining;
    int result = 0;

    hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (FAILED(hr))
        return fail(2, "CoInitializeEx", hr);
    hr = CoCreateInstance(&CLSID_DeinterlaceFilter, NULL, CLSCTX_INPROC_SERVER, &IID_IUnknown, (void **)&filter);
    if (FAILED(hr)) {
        CoUninitialize();
        return fail(3, "CoCreateInstance(CLSID_DeinterlaceFilter)", hr);
    }
    hr = filter->lpVtbl->QueryInterface(filter, &IID_IDeinterlaceControl, (void **)&control);
    if (FAILED(hr)) {
        result = fail(4, "QueryInterface(IID_IDeinterlaceControl)", hr);
    } else {
        hr = control->lpVtbl->SetDeinterlaceEnabled(control, 0);
        if (hr != S_OK)
            result = fail(5, "SetDeinterlaceEnabled(0)", hr);
        remaining = control->lpVtbl->Release(control);
        if (result == 0 && remaining != 1)
            result = fail(6, "references left after releasing IDeinterlaceControl", (HRESULT)remaining);
    }
    remaining = filter->lpVtbl->Release(filter);
    if (result == 0 && remaining != 0)
        result = fail(7, "references left after releasing the filter", (HRESULT)remaining);
    CoUninitialize();
    if (result == 0)
        printf("c_client: created the filter, switched deinterlacing off, released it\n");
    return result;
}

/* A plain C client of the filter: the public header and the interfaces' tables (lpVtbl)
 * only. Creates the registered filter, switches deinterlacing off, sets the motion mode and
 * the field order through the third control interface, releases everything.
 * Exit code 0 on success; each failing step has its own code and message. */
#define INITGUID
#include <stdio.h>

#include "morvath.h"

/* Prints the message and hands the code straight back, so a caller can report and record a failure
   in one expression; it releases nothing itself. The last argument is not always a real HRESULT:
   the checks below also pass a reference count or a value read back, so two leftover references
   print as 0x00000002. */
static int fail(int code, const char *what, HRESULT hr) {
    printf("c_client: %s: 0x%08lX\n", what, (unsigned long)hr);
    return code;
}

/* The first failure wins: once result is nonzero the later checks are skipped, but each interface
   obtained is still released and COM is still closed. */
int main(void) {
    IUnknown *filter = NULL;
    IDeinterlaceControl *control = NULL;
    IDeinterlaceControl3 *control3 = NULL;
    LONG value = -1;
    HRESULT hr;
    ULONG remaining;
    int result = 0;

    /* S_FALSE also passes FAILED and still needs a matching CoUninitialize; a failed call must not
       get one, hence the plain return. */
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
        /* The filter pointer and this interface hold one reference each, so 2 - 1 = 1 must remain.
           The count is taken even when the call above failed. */
        remaining = control->lpVtbl->Release(control);
        if (result == 0 && remaining != 1)
            result = fail(6, "references left after releasing IDeinterlaceControl", (HRESULT)remaining);
    }
    hr = filter->lpVtbl->QueryInterface(filter, &IID_IDeinterlaceControl3, (void **)&control3);
    /* After an earlier failure a success here still has to enter the second branch, or the new
       reference would never be released. */
    if (result == 0 && FAILED(hr)) {
        result = fail(8, "QueryInterface(IID_IDeinterlaceControl3)", hr);
    } else if (SUCCEEDED(hr)) {
        if (result == 0 && (hr = control3->lpVtbl->SetDeinterlaceMode(control3, DEINTERLACE_MODE_MOTION)) != S_OK)
            result = fail(9, "SetDeinterlaceMode(DEINTERLACE_MODE_MOTION)", hr);
        if (result == 0 && (hr = control3->lpVtbl->SetFieldOrder(control3, DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST)) != S_OK)
            result = fail(10, "SetFieldOrder(DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST)", hr);
        /* The value is compared only once the getter has returned S_OK. If it were still the
           initial -1, the message would show 0xFFFFFFFF. */
        if (result == 0 && ((hr = control3->lpVtbl->GetFieldOrder(control3, &value)) != S_OK ||
                            value != DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST))
            result = fail(11, "GetFieldOrder after setting bottom field first", hr != S_OK ? hr : (HRESULT)value);
        /* Here success is the failure: an accepted 3 is reported with hr 0x00000000. */
        if (result == 0 && (hr = control3->lpVtbl->SetFieldOrder(control3, 3)) != E_INVALIDARG)
            result = fail(12, "SetFieldOrder(3) is not E_INVALIDARG", hr);
        if (result == 0 && (hr = control3->lpVtbl->SetOutputRate(control3, DEINTERLACE_OUTPUT_RATE_FIELD)) != S_OK)
            result = fail(14, "SetOutputRate(DEINTERLACE_OUTPUT_RATE_FIELD)", hr);
        if (result == 0 && ((hr = control3->lpVtbl->GetOutputRate(control3, &value)) != S_OK ||
                            value != DEINTERLACE_OUTPUT_RATE_FIELD))
            result = fail(15, "GetOutputRate after setting the field rate", hr != S_OK ? hr : (HRESULT)value);
        /* Reads the order again because value now holds the output rate; this also shows that the
           rejected 3 left the order alone. */
        if (result == 0 && ((hr = control3->lpVtbl->GetFieldOrder(control3, &value)) != S_OK ||
                            value != DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST))
            result = fail(16, "the field order changed by setting the rate", hr != S_OK ? hr : (HRESULT)value);
        remaining = control3->lpVtbl->Release(control3);
        if (result == 0 && remaining != 1)
            result = fail(13, "references left after releasing IDeinterlaceControl3", (HRESULT)remaining);
    }
    /* The last reference must go before CoUninitialize, which can unload the module holding the
       filter's code. */
    remaining = filter->lpVtbl->Release(filter);
    if (result == 0 && remaining != 0)
        result = fail(7, "references left after releasing the filter", (HRESULT)remaining);
    CoUninitialize();
    if (result == 0)
        printf("c_client: created the filter, switched deinterlacing off, set the motion mode and the field order, "
               "released it\n");
    return result;
}

// The module Morvath.ax: its entry point, its exports, and the classes it serves: the filter
// with its registration data, and its property page (a COM class only). Everything here is constant data or a call into the base classes.
#include "streams.h"

#include "filter/deinterlace_filter.h"
#include "filter/property_page.h"
#include "morvath.h"

namespace {

const WCHAR kFilterName[] = L"Kestrane YUY2 DeInterlace";
const WCHAR kPageName[] = L"Kestrane YUY2 DeInterlace Property Page";

// The "I420" FourCC subtype, which the SDK headers do not name.
const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Every subtype the input accepts, so that the mapper finds the filter behind a decoder that
// offers any of them.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}, {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12}, {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV}, {&MEDIATYPE_Video, &kSubtypeI420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YVU9}, {&MEDIATYPE_Video, &MEDIASUBTYPE_Y41P},
};

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
};

// The registered pins; the names are those the filter mapper lists, not the run-time pin names.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof kInputTypes / sizeof kInputTypes[0], kInputTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {
    &CLSID_DeinterlaceFilter, kFilterName, MERIT_DO_NOT_USE, 2, kPins,
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_DeinterlaceFilter, CDeinterlaceFilter::CreateInstance, nullptr, &kFilterSetup},
    {kPageName, &CLSID_DeinterlacePropertyPage, CDeinterlacePropertyPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }

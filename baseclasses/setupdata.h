// Registration data of a filter class, in the layout that IFilterMapper2 reads.
#pragma once

#include <windows.h>
#include <dshow.h>

// A pin's media type and a pin, as the filter mapper's version-1 registration data lays them out.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

// A filter class: class identifier, friendly name, merit and pins.
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

typedef const AMOVIESETUP_MEDIATYPE* PAMOVIESETUP_MEDIATYPE;
typedef const AMOVIESETUP_PIN* PAMOVIESETUP_PIN;
typedef const AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;

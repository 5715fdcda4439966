/*
 * Builds a filter with a single input pin that judges a media type by its major type alone, so any
 * video subtype passes.
 */
#include "probe_sink_filter.h"

#include <initguid.h>

#include <new>

// {2f4e9b7a-5c1d-4e8b-8a3f-6d2c1b0e9a51}
DEFINE_GUID(CLSID_MorvathProbeSink, 0x2f4e9b7a, 0x5c1d, 0x4e8b, 0x8a, 0x3f, 0x6d, 0x2c, 0x1b, 0x0e, 0x9a, 0x51);

CProbeSinkPin::CProbeSinkPin(CProbeSinkFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(L"Probe input", filter, lock, phr, L"Input") {}

HRESULT CProbeSinkPin::CheckMediaType(const CMediaType* type) {
    return type != nullptr && IsEqualGUID(type->majortype, MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

CProbeSinkFilter::CProbeSinkFilter(HRESULT* phr)
    : CBaseFilter(L"Probe", nullptr, &m_csFilter, CLSID_MorvathProbeSink) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) CProbeSinkPin(this, &m_csFilter, &hr);
    if (m_pPin == nullptr)
        hr = E_OUTOFMEMORY;
    // Written only on failure: success leaves the caller's HRESULT as it was, so the caller must
    // start it at S_OK.
    if (FAILED(hr) && phr)
        *phr = hr;
}

CProbeSinkFilter::~CProbeSinkFilter() { delete m_pPin; }

// CBasePin: connection, type negotiation and media type enumeration.
#include "basepin.h"

#include <cstring>
#include <cwchar>
#include <new>

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr),
      m_pFilter(filter),
      m_pLock(lock),
      m_tStart(0),
      m_tStop(MAXLONGLONG),
      m_dRate(1.0),
      m_bFlushing(FALSE),
      m_pName(nullptr),
      m_dir(dir),
      m_pQSink(nullptr),
      m_TypeVersion(1) {
    if (pinName) {
        const size_t length = wcslen(pinName) + 1;
        m_pName = new (std::nothrow) WCHAR[length];
        if (m_pName)
            wmemcpy(m_pName, pinName, length);
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin() {
    // A filter is only destroyed when nothing holds it, and a connected peer holds it; the
    // connection is gone by now unless the peer leaked its reference.
    delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin keeps no count of its own: a reference on it is a reference on the filter, so releasing
// the last one may destroy the filter together with this pin.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::GetMediaType(int /*position*/, CMediaType* /*type*/) {
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
    return StoreMediaType(*type);
}

// Takes only the connection lock, so a streaming thread can store a type while another thread
// holds the filter lock.
HRESULT CBasePin::StoreMediaType(const CMediaType& type) {
    CAutoLock lock(&m_csConnection);
    return m_mt.Set(type);
}

HRESULT CBasePin::CopyCurrentMediaType(CMediaType* type) {
    CAutoLock lock(&m_csConnection);
    return type->Set(m_mt);
}

bool CBasePin::CurrentMediaTypeIs(const CMediaType& type) {
    CAutoLock lock(&m_csConnection);
    return m_mt == type;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    const HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr))
        return hr;
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*receivePin*/) {
    return S_OK;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion;
}

void CBasePin::ClearConnection() {
    CAutoLock lock(&m_csConnection);
    m_Connected.Reset();
    m_mt.InitMediaType();
}

// One candidate type: our check, our type, the receiver's acceptance, our completion.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    if (CheckMediaType(type) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    {
        CAutoLock lock(&m_csConnection);
        m_Connected = ComPtr<IPin>::Retain(receivePin);
    }
    HRESULT hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            receivePin->Disconnect();
        }
    }
    ClearConnection();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// Tries each enumerated type that matches `partial` (every type when it is null): S_OK for
// the first one that connects, else VFW_E_NO_ACCEPTABLE_TYPES (or E_OUTOFMEMORY).
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate)
            return VFW_E_NO_ACCEPTABLE_TYPES;
        HRESULT copied = S_OK;
        CMediaType type(*candidate, &copied);
        // The local copy replaces the enumerator's allocation, which is freed here so that each
        // exit and the continue below leave nothing behind.
        DeleteMediaType(candidate);
        if (FAILED(copied))
            return copied;
        if (partial && !type.MatchesPartial(partial))
            continue;
        // The reason for a single refusal is dropped: the next candidate may still connect, and an
        // exhausted list gives the general error.
        if (SUCCEEDED(AttemptConnection(receivePin, &type)))
            return S_OK;
    }
}

// A complete type is tried alone; otherwise the receiver's preferred types first, then ours.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
    if (type && !type->IsPartiallySpecified())
        return AttemptConnection(receivePin, type);
    for (int side = 0; side < 2; ++side) {
        ComPtr<IEnumMediaTypes> types;
        const HRESULT listed = side == 0 ? receivePin->EnumMediaTypes(types.Put()) : EnumMediaTypes(types.Put());
        if (FAILED(listed) || !types)
            continue;
        const HRESULT hr = TryMediaTypes(receivePin, type, types.Get());
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
            return hr;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(receivePin);
    // BreakConnect runs even though the check failed, because an override of CheckConnect may have
    // set something up before refusing.
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (type) {
        HRESULT copied = S_OK;
        CMediaType wanted(*type, &copied);
        hr = FAILED(copied) ? copied : AgreeMediaType(receivePin, &wanted);
    } else {
        hr = AgreeMediaType(receivePin, nullptr);
    }
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    HRESULT copied = S_OK;
    CMediaType offered(*type, &copied);
    if (FAILED(copied)) {
        BreakConnect();
        return copied;
    }
    if (CheckMediaType(&offered) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    {
        CAutoLock lock(&m_csConnection);
        m_Connected = ComPtr<IPin>::Retain(connector);
    }
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        ClearConnection();
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!m_Connected)
        return S_FALSE;
    // A failing BreakConnect leaves the connection in place, peer and type untouched.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    ClearConnection();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pin) {
    if (!pin)
        return E_POINTER;
    CAutoLock lock(&m_csConnection);
    *pin = ComPtr<IPin>(m_Connected).Detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    CAutoLock lock(&m_csConnection);
    if (!m_Connected) {
        ZeroMemory(type, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives its own copy and must free its format block. On failure the structure is
    // zeroed, so freeing it is still harmless.
    const HRESULT hr = CopyMediaType(type, &m_mt);
    if (FAILED(hr))
        ZeroMemory(type, sizeof(*type));
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info)
        return E_POINTER;
    info->pFilter = ComPtr<IBaseFilter>::Retain(m_pFilter).Detach();
    info->dir = m_dir;
    info->achName[0] = 0;
    if (m_pName) {
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir)
        return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* id) {
    if (!id)
        return E_POINTER;
    const WCHAR empty[1] = {0};
    const WCHAR* name = m_pName ? m_pName : empty;
    // Counts the terminator: a two-letter name takes (2 + 1) * 2 = 6 bytes. The caller frees the
    // block with CoTaskMemFree; an unnamed pin yields an empty string, not null.
    const size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    memcpy(*id, name, bytes);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    HRESULT copied = S_OK;
    CMediaType proposed(*type, &copied);
    if (FAILED(copied))
        return copied;
    // Each refusal becomes S_FALSE, which SUCCEEDED lets through, so callers have to compare with
    // S_OK.
    return CheckMediaType(&proposed) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    auto* enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!enumerator) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(enumerator), reinterpret_cast<void**>(ppEnum));
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin** /*pins*/, ULONG* /*count*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
    return S_OK;
}

// Sets the flag without a lock, so the call does not wait for a thread that is busy streaming.
HRESULT STDMETHODCALLTYPE CBasePin::BeginFlush() {
    m_bFlushing = TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndFlush() {
    m_bFlushing = FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter* sender, Quality q) {
    if (m_pQSink)
        return m_pQSink->Notify(sender, q);
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* sink) {
    m_pQSink = sink;
    return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copyFrom)
    : CEnumPositions(L"CEnumMediaTypes", pin, copyFrom) {}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumMediaTypes)
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumMediaTypes::HasItems(int from, ULONG count) const {
    for (ULONG i = 0; i < count; ++i) {
        CMediaType type;
        if (m_pOwner->GetMediaType(from + static_cast<int>(i), &type) != S_OK)
            return false;
    }
    return true;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types)
        return E_POINTER;
    if (!fetched && count > 1)
        return E_INVALIDARG;
    if (fetched)
        *fetched = 0;
    CAutoLock lock(&m_Lock);
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (m_pOwner->GetMediaType(m_Position, &type) != S_OK)
            break;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy) {
            for (ULONG i = 0; i < got; ++i) {
                DeleteMediaType(types[i]);
                types[i] = nullptr;
            }
            m_Position -= static_cast<int>(got);
            return E_OUTOFMEMORY;
        }
        types[got++] = copy;
        ++m_Position;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

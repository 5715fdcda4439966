/*
 * Runs a source's Push on its own thread between the output pin's Active and Inactive calls.
 * StartPushing and StopPushing bracket each run, with m_stop and m_hStop carrying the stop request
 * and m_hDone reporting that Push has returned.
 */
#include "source_base.h"

CSourceBase::COutputPin::COutputPin(CSourceBase* source, LPCWSTR objectName, HRESULT* phr)
    : CBaseOutputPin(objectName, source, &source->m_csFilter, phr, L"Out") {}

HRESULT CSourceBase::COutputPin::CheckMediaType(const CMediaType* type) {
    return *type == static_cast<CSourceBase*>(GetFilter())->m_type ? S_OK : S_FALSE;
}

HRESULT CSourceBase::COutputPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(static_cast<CSourceBase*>(GetFilter())->m_type);
}

HRESULT CSourceBase::COutputPin::Active() {
    // The base call commits the allocator, so the thread starts only afterwards and only on
    // success; its GetBuffer would fail before that.
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        static_cast<CSourceBase*>(GetFilter())->StartPushing();
    return hr;
}

HRESULT CSourceBase::COutputPin::Inactive() {
    // Decommitting first fails a GetBuffer that the thread waits in; then it is joined.
    const HRESULT hr = CBaseOutputPin::Inactive();
    static_cast<CSourceBase*>(GetFilter())->StopPushing();
    return hr;
}

CSourceBase::CSourceBase(LPCWSTR objectName)
    : CBaseFilter(objectName, nullptr, &m_csFilter, GUID_NULL),
      m_hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_hDone(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

CSourceBase::~CSourceBase() {
    StopPushing();
    delete m_pOutput;
    CloseHandle(m_hStop);
    CloseHandle(m_hDone);
}

void CSourceBase::StartPushing() {
    // Joins even a thread whose Push has already returned, since assigning to a joinable
    // std::thread terminates the process.
    StopPushing();
    BeginRun();
    InterlockedExchange(&m_stop, 0);
    ResetEvent(m_hStop);
    // Reset before the thread exists, so that a WaitUntilDone right after the start cannot see the
    // previous run's signal.
    ResetEvent(m_hDone);
    m_thread = std::thread([this] {
        Push();
        SetEvent(m_hDone);
    });
}

void CSourceBase::StopPushing() {
    if (!m_thread.joinable())
        return;
    // Both forms of the request are set before the join, so Push notices whether it polls the flag
    // or waits on the event.
    InterlockedExchange(&m_stop, 1);
    SetEvent(m_hStop);
    m_thread.join();
}

bool CSourceBase::WaitUntilDone(DWORD timeoutMs) {
    return WaitForSingleObject(m_hDone, timeoutMs) == WAIT_OBJECT_0;
}

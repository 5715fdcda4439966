// A sample for tests of what happens while a pin reads a sample's properties.
#pragma once

#include <streams.h>

#include <functional>
#include <utility>

// A sample that hands everything to a real one, and runs `whileRead` once, the first time the
// receiving pin asks for its extended interface: after the pin has looked whether it flushes,
// before the filter gets the sample.
class SampleReadHook : public IMediaSample {
public:
    SampleReadHook(IMediaSample* inner, std::function<void()> whileRead)
        : m_inner(inner), m_whileRead(std::move(whileRead)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMediaSample2 && m_whileRead) {
            std::function<void()> run = std::move(m_whileRead);
            m_whileRead = nullptr;
            run();
        }
        if (iid == IID_IUnknown || iid == IID_IMediaSample) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override { return m_inner->GetPointer(p); }
    STDMETHODIMP_(long) GetSize() override { return m_inner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_inner->GetTime(s, e); }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return m_inner->SetTime(s, e); }
    STDMETHODIMP IsSyncPoint() override { return m_inner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL v) override { return m_inner->SetSyncPoint(v); }
    STDMETHODIMP IsPreroll() override { return m_inner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL v) override { return m_inner->SetPreroll(v); }
    STDMETHODIMP_(long) GetActualDataLength() override { return m_inner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(long n) override { return m_inner->SetActualDataLength(n); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** t) override { return m_inner->GetMediaType(t); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* t) override { return m_inner->SetMediaType(t); }
    STDMETHODIMP IsDiscontinuity() override { return m_inner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL v) override { return m_inner->SetDiscontinuity(v); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_inner->GetMediaTime(s, e); }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override { return m_inner->SetMediaTime(s, e); }

private:
    IMediaSample* m_inner;
    std::function<void()> m_whileRead;
};


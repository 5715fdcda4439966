// Samples that tests hand to pins themselves: a buffer of their own, and a sample that runs
// code of the test while a pin reads its properties.
#pragma once

#include <streams.h>

#include "com_ptr.h"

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


// One buffer of a committed memory allocator, for samples handed to a pin by the test itself.
class HandFedBuffer {
public:
    explicit HandFedBuffer(long bytes) {
        if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                    m_allocator.PutVoid())))
            return;
        ALLOCATOR_PROPERTIES wanted = {1, bytes, 1, 0}, actual;
        if (m_allocator->SetProperties(&wanted, &actual) == S_OK && m_allocator->Commit() == S_OK &&
            m_allocator->GetBuffer(m_sample.Put(), nullptr, nullptr, 0) == S_OK)
            m_sample->SetActualDataLength(bytes);
    }
    ~HandFedBuffer() {
        m_sample.Reset();  // back to the allocator before it is decommitted
        if (m_allocator)
            m_allocator->Decommit();
    }
    HandFedBuffer(const HandFedBuffer&) = delete;
    HandFedBuffer& operator=(const HandFedBuffer&) = delete;

    // The buffer, its data length set to the size asked for; null where the allocator failed.
    IMediaSample* Sample() const { return m_sample.Get(); }

private:
    ComPtr<IMemAllocator> m_allocator;
    ComPtr<IMediaSample> m_sample;
};

// A media sample over memory the test owns (a guarded buffer), for calling Transform
// directly with buffers of exact, short or lying sizes and an optional carried media type.
#pragma once

#include <streams.h>

// Answers the IMediaSample calls from three values set at construction, plus one optional media
// type. The setters for times, flags and type accept their arguments and discard them, so the
// matching getters give fixed answers; only the actual length can be changed and read back.
class FakeSample : public IMediaSample {
public:
    // The two lengths are stored unchecked against the memory or each other: a 100-byte buffer can
    // report a size of 200.
    FakeSample(BYTE* data, long size, long actual) : m_data(data), m_size(size), m_actual(actual) {}
    ~FakeSample() {
        if (m_type != nullptr)
            DeleteMediaType(m_type);
    }

    // Carried by the sample until GetMediaType hands it out once.
    void Carry(const AM_MEDIA_TYPE& type) { m_type = CreateMediaType(&type); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // A request for any other interface, IMediaSample2 for example, gets null and
        // E_NOINTERFACE, which leaves callers with the plain IMediaSample methods.
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and Release never deletes, so the object's lifetime is its
    // creator's and it must outlive every pointer handed out.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
        *buffer = m_data;
        return S_OK;
    }
    long STDMETHODCALLTYPE GetSize() override { return m_size; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    long STDMETHODCALLTYPE GetActualDataLength() override { return m_actual; }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(long actual) override {
        m_actual = actual;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
        *type = m_type;
        // Clearing the field passes ownership to the caller, who frees the type with
        // DeleteMediaType; the destructor then has nothing to free twice, and a second call yields
        // null with S_FALSE.
        m_type = nullptr;
        return *type != nullptr ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return S_OK; }

private:
    BYTE* m_data;
    long m_size;
    long m_actual;
    AM_MEDIA_TYPE* m_type = nullptr;
};

// Pins: connection and type negotiation, media type enumeration, input and output pins with
// allocator handling and delivery.
#pragma once

#include <windows.h>
#include <dshow.h>

#include "basefilter.h"
#include "com_ptr.h"
#include "critsec.h"
#include "enumerator.h"
#include "mediatype.h"
#include "unknown.h"

// A pin of a CBaseFilter. Its AddRef and Release go to the filter: a pin lives as long as its
// filter. Connection and disconnection run under the filter lock and only while the filter
// is stopped. The type checks (CheckMediaType and what it calls) take no lock: they are also
// reached from QueryAccept on any thread and from the streaming thread.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl and IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // S_OK accepts the type; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // The preferred type at `position`: S_OK, or VFW_S_NO_MORE_ITEMS (the default) past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    // Stores the connection's type.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // First step of a connection with `pin`: refuses a pin of the same direction.
    virtual HRESULT CheckConnect(IPin* pin);
    // Undoes what CheckConnect and CompleteConnect set up; called on disconnection and on a
    // connection that failed.
    virtual HRESULT BreakConnect();
    // Last step of a connection: the type is set and `receivePin` has accepted it.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // Leaving the stopped state, and entering it.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    // Entering the running state.
    virtual HRESULT Run(REFERENCE_TIME tStart);
    // Changes whenever the types that GetMediaType offers change; enumerators compare it.
    virtual LONG GetMediaTypeVersion();

    // The connected pin (no reference added); it changes only while the filter is stopped.
    IPin* GetConnected() { return m_Connected.Get(); }
    BOOL IsConnected() { return m_Connected.Get() != nullptr; }
    BOOL IsStopped() { return m_pFilter->IsStopped(); }
    BOOL IsFlushing() { return m_bFlushing; }
    CBaseFilter* GetFilter() { return m_pFilter; }
    LPCWSTR Name() const { return m_pName; }
    // The quality sink set by SetSink, or null (no reference held).
    IQualityControl* QualitySink() { return m_pQSink; }

    // Replaces the connection's type without calling the SetMediaType hooks: the one place
    // where a type learnt from a sample during streaming is stored.
    HRESULT StoreMediaType(const CMediaType& type);
    // A copy of the connection's type, safe against a StoreMediaType on another thread.
    HRESULT CopyCurrentMediaType(CMediaType* type);
    // Whether the connection's type is `type`, under the same guard, without a copy.
    bool CurrentMediaTypeIs(const CMediaType& type);

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

    // IQualityControl: to the sink set by SetSink; E_NOTIMPL without one.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

protected:
    CBaseFilter* const m_pFilter;
    CCritSec* const m_pLock;           // the filter lock
    REFERENCE_TIME m_tStart, m_tStop;  // the current segment
    double m_dRate;
    volatile BOOL m_bFlushing;

private:
    ComPtr<IPin> m_Connected;   // held while connected
    CMediaType m_mt;            // the connection's type
    WCHAR* m_pName;
    const PIN_DIRECTION m_dir;
    IQualityControl* m_pQSink;  // not referenced

    // Guards m_Connected and m_mt for ConnectedTo and ConnectionMediaType, which other
    // filters (a seeking pass-through, a renderer) call on their own threads, also while this
    // filter delivers downstream under its receive lock. Those two must not wait for the
    // filter lock: a Stop holds it while it waits for the receive lock.
    CCritSec m_csConnection;

    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    void ClearConnection();

    volatile LONG m_TypeVersion;
};

// Enumerates a pin's GetMediaType positions until the first answer that is not S_OK; holds a
// reference on the pin (hence on its filter).
class CEnumMediaTypes : public CEnumPositions<CEnumMediaTypes, IEnumMediaTypes, CBasePin, IPin> {
public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copyFrom);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;

    static LONG VersionOf(CBasePin& pin) { return pin.GetMediaTypeVersion(); }
    bool HasItems(int from, ULONG count) const;
};

// An input pin that receives samples through IMemInputPin. Its default allocator is the
// platform's CLSID_MemoryAllocator.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin and what CBasePin answers.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // S_OK while samples may be received; VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE while
    // stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a streaming error.
    virtual HRESULT CheckStreaming();

    HRESULT BreakConnect() override;
    HRESULT Active() override;
    // Decommits the allocator, so an upstream thread waiting for a buffer is released and
    // further GetBuffer calls fail.
    HRESULT Inactive() override;

    // IMemInputPin. Receive checks the streaming state and a type change announced on the
    // sample (refused: VFW_E_INVALIDMEDIATYPE, or VFW_E_TYPE_NOT_ACCEPTED when the check says
    // so, and the stream stops with EC_ERRORABORT), and
    // leaves the sample's properties in m_SampleProps; subclasses call it first.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    // IPin: flushing refuses samples (S_FALSE) from BeginFlush to EndFlush.
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // The allocator in use (no reference added), or null.
    IMemAllocator* CurrentAllocator() { return m_pAllocator.Get(); }
    // The properties of the sample being received; valid during Receive.
    const AM_SAMPLE2_PROPERTIES& SampleProps() const { return m_SampleProps; }
    // Refuses every sample (VFW_E_RUNTIME_ERROR) until the next start or flush.
    void SetRunTimeError() { m_bRunTimeError = TRUE; }

protected:
    ComPtr<IMemAllocator> m_pAllocator;
    BOOL m_bReadOnly;
    volatile BOOL m_bRunTimeError;
    AM_SAMPLE2_PROPERTIES m_SampleProps;  // of the sample being received

private:
    HRESULT ReadSampleProperties(IMediaSample* sample);

    AM_MEDIA_TYPE* m_pSampleType;  // the type of a basic sample, owned until the next one
};

// An output pin that delivers samples to a downstream IMemInputPin.
class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // Sets the buffer count and size on `allocator`; `request` holds the downstream pin's
    // requirements (zeros when it has none).
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The downstream pin's allocator first, then CLSID_MemoryAllocator: each sized by
    // DecideBufferSize and handed back through NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAllocator);
    virtual HRESULT InitAllocator(IMemAllocator** ppAllocator);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Gets the downstream IMemInputPin and decides the allocator.
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;    // commits the allocator
    HRESULT Inactive() override;  // decommits it

    // Called on an input pin only: E_UNEXPECTED here.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    // The allocator decided at connection and the downstream pin's IMemInputPin (no
    // reference added), or null; both change only while the filter is stopped.
    IMemAllocator* CurrentAllocator() { return m_pAllocator.Get(); }
    IMemInputPin* DownstreamInput() { return m_pInputPin.Get(); }

protected:
    ComPtr<IMemAllocator> m_pAllocator;  // held while connected
    ComPtr<IMemInputPin> m_pInputPin;    // the downstream pin's, held while connected
};

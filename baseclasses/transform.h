// A filter with one input and one output pin that turns each input sample into one output
// sample: negotiation through a few hooks, start and stop of streaming, sample preparation.
#pragma once

#include <atomic>

#include <windows.h>
#include <dshow.h>

#include "basefilter.h"
#include "com_ptr.h"
#include "basepin.h"
#include "critsec.h"
#include "mediatype.h"

class CTransformFilter;

// What an output sample takes over from the input frame it is made of: the input's times,
// sample flags and type-specific flags (its buffer and carried type are not used), and its
// media times where it had them.
struct OutputSampleSource {
    AM_SAMPLE2_PROPERTIES Props;
    bool HasMediaTime;
    LONGLONG MediaStart, MediaStop;
};

// "XForm In". Type checks go to the filter's CheckInputType (and CheckTransform against the
// output's type while the output is connected); samples are received under the receive lock.
class CTransformInputPin : public CBaseInputPin {
    friend class CTransformFilter;

public:
    CTransformInputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    // Also refuses samples while the output pin is not connected.
    HRESULT CheckStreaming() override;

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

// "XForm Out". Its types exist only while the input is connected; it answers IMediaSeeking and
// IMediaPosition through the platform's seeking pass-through on the input pin, and passes
// quality messages to the filter, then to the input pin's quality sink or upstream.
class CTransformOutputPin : public CBaseOutputPin {
    friend class CTransformFilter;

public:
    CTransformOutputPin(LPCWSTR objectName, CTransformFilter* filter, HRESULT* phr, LPCWSTR pinName);
    ~CTransformOutputPin() override;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override;

    // The type that the downstream pin has been told: the connection's, then each new type
    // that a delivered sample carried and the downstream pin took with S_OK, and each type
    // that the downstream filter proposed on a buffer and the filter adopted. While the pin's
    // current type differs from it, whatever came in between (a stop, a flush, a failed
    // resize, a sample that failed), the next delivered sample carries the current type.
    // On the streaming thread, under the receive lock.
    bool TypeAnnouncementPending();
    // Before delivery: attaches the current type to `sample` while one is pending.
    HRESULT AnnounceTypeOn(IMediaSample* sample);
    // After the downstream pin took `sample` with S_OK: the type it announced is the told one now.
    void SampleTaken(IMediaSample* sample);
    // A type that the downstream filter attached to one of its buffers (a new surface): the
    // pin's type from now on, and known downstream already.
    HRESULT AdoptDownstreamType(const CMediaType& type);

protected:
    CTransformFilter* m_pTransformFilter;

private:
    // Made with the pins, when the filter is created.
    void CreateSeekingPassThru();

    ComPtr<IUnknown> m_pPosition;  // the aggregated seeking pass-through's inner unknown, or null
    CMediaType m_mtTold;    // set at connection; empty while unconnected
};

class CTransformFilter : public CBaseFilter {
    friend class CTransformInputPin;
    friend class CTransformOutputPin;

public:
    CTransformFilter(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid);
    ~CTransformFilter() override;

    // The second step of creation: both pins and the output's seeking pass-through.
    // E_OUTOFMEMORY when a pin cannot be made; a filter that failed it is only destroyed.
    HRESULT CreatePins();

    int GetPinCount() override;
    // The input pin at 0, the output pin at 1, null for any other index.
    CBasePin* GetPin(int n) override;

    // Stop and Pause also start and stop streaming (StartStreaming, StopStreaming) when both
    // pins are connected.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    // Fills `out` from `in`. S_OK delivers `out`, S_FALSE skips the sample (nothing is
    // delivered and streaming goes on), a failure stops the stream with EC_ERRORABORT.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    // The output type at `position` (input connected): S_OK, or a non-S_OK answer past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;
    // Leaving and entering the stopped state with both pins connected, under the filter lock
    // and the receive lock. A failing StartStreaming fails the Pause.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    // A quality message from downstream: S_FALSE (the default) passes it upstream.
    virtual HRESULT AlterQuality(Quality q);
    // Called after a pin has stored its connection type.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
    // One sample from the input pin, under the receive lock, its properties in
    // m_pInput->m_SampleProps, with the continuity epoch it arrived in (see ContinuityEpoch):
    // samples of streams other than the media stream go downstream untouched; a media sample
    // gets its outputs made and delivered (MakeOutputs), whose result is returned.
    virtual HRESULT Receive(IMediaSample* sample, LONG epoch);
    // How many output samples the media sample being received gives (on the streaming thread,
    // before the first is made): 1 by default. Each is made and delivered in turn, with its own
    // output buffer, and every one is subject to what the first is: the flush and stop checks
    // around its Transform, the downstream pin's answer and its quality messages. The outputs
    // after one that is skipped, cut short or not taken are not made; nor are those after a
    // flush that began since the input sample arrived, even one that has already ended.
    // `in` is null where a subclass makes outputs of a frame it held back (MakeOutputs).
    virtual int OutputSampleCount(IMediaSample* in);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // An output buffer carrying the input's times, type-specific flags and sample flags (all
    // but the type-changed flag); on a buffer without IMediaSample2, the times, sync point,
    // discontinuity, preroll and media times. Its data length stays as the allocator set it.
    // A new output type is attached later, at delivery (see TypeAnnouncementPending).
    // The default takes them from the sample being received (InitializeOutputSampleFrom).
    virtual HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

protected:
    CTransformInputPin* m_pInput;
    CTransformOutputPin* m_pOutput;
    // Lock order: whoever takes both takes the filter lock first, then the receive lock
    // (Pause and Stop around StartStreaming and StopStreaming). The streaming thread holds the
    // receive lock alone and never asks for the filter lock (a new segment and the end of the
    // stream take the receive lock too, whatever thread brings them); flushing takes the
    // filter lock alone, since it is what releases a streaming thread blocked downstream.
    // The flush lock, the locks of the pins (connection) and those of subclasses are leaves,
    // taken last and held briefly.
    CCritSec m_csFilter;   // state changes and connections
    CCritSec m_csReceive;  // the streaming thread, per sample
    BOOL m_bEOSDelivered;
    BOOL m_bSampleSkipped;
    // From the start of a Stop to the next start: a sample whose buffer arrives then is dropped.
    std::atomic<bool> m_bStopping;

    // Which output of the input sample being received is being made (0 for the first): for
    // InitializeOutputSample and Transform of a subclass that makes more than one.
    int OutputSampleIndex() const { return m_iOutputSample; }

    // The stream's continuity epoch: one count that every event ending the stream's
    // continuity advances (BeginFlush, a new segment, a sample marked as a discontinuity).
    // The input pin reads it once as a sample arrives, before it looks whether it flushes, and
    // hands it along with the sample: whatever compares it later (the flush checks, what a
    // subclass remembers of earlier frames) compares one value read at one moment, so no flush
    // can fall between two counts.
    LONG ContinuityEpoch() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_nEpoch), 0, 0); }
    // Ends the continuity at a sample marked as a discontinuity that arrived in `epoch`: the
    // epoch of that sample from now on. Where a flush moved the epoch since the sample arrived,
    // the epoch stays as it was, so the sample still counts as one from before that flush.
    LONG AdvanceEpochFrom(LONG epoch);
    // On the streaming thread, under the receive lock, just before the stream's continuity
    // ends while it goes on (a new segment, a sample marked as a discontinuity) and before the
    // end of the stream goes downstream: a subclass that holds back a frame (a look-ahead)
    // delivers it here, checked against `epoch`, the epoch of the moment. Nothing by default.
    virtual HRESULT DeliverHeld(LONG epoch);
    // Makes and delivers the outputs of one media sample that arrived in `epoch`
    // (OutputSampleCount of them, each through InitializeOutputSample, Transform and delivery),
    // and returns the result: the first failure or refusal; a skip leaves the stream going.
    // `in` may be null for a subclass that makes outputs of a frame it held back; its own
    // OutputSampleCount, InitializeOutputSample and Transform then know what to make.
    HRESULT MakeOutputs(IMediaSample* in, LONG epoch);
    // S_OK while an output of a sample that arrived in `epoch` may be delivered; S_FALSE while
    // the input flushes or since a flush that began after the sample arrived,
    // VFW_E_WRONG_STATE while the filter stops.
    HRESULT StreamingCutShort(LONG epoch);
    // A flush of the downstream pin from the streaming thread, under the receive lock, for a
    // sample that arrived in `epoch`: serialised with the graph's flushes (the two calls of
    // each are never interleaved), and refused with S_FALSE while the input flushes or when a
    // flush began since that sample arrived, since the graph's own flush is then under way.
    HRESULT FlushDownstream(LONG epoch);
    // The work of InitializeOutputSample for an output made of `source`.
    HRESULT InitializeOutputSampleFrom(const OutputSampleSource& source, IMediaSample** out);
    // What the sample being received gives its outputs.
    OutputSampleSource SourceOfSample(IMediaSample* in) const;

private:
    // One output of the input sample: buffer, Transform, delivery; `delivered` says whether
    // the downstream pin took it.
    HRESULT TransformAndDeliver(IMediaSample* sample, LONG epoch, bool* delivered);
    // Advances the epoch for a BeginFlush or a new segment.
    void AdvanceEpoch() { InterlockedIncrement(&m_nEpoch); }

    int m_iOutputSample = 0;
    volatile LONG m_nEpoch = 0;
    // Held while a flush goes downstream, the graph's (BeginFlush, EndFlush of the input pin)
    // or our own (FlushDownstream): a leaf, taken last, by the flushing thread under the filter
    // lock and by the streaming thread under the receive lock.
    CCritSec m_csFlush;
};

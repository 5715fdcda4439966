// CTestSink: a renderer (CRendererBase) for tests in real graphs. It records every sample, can
// expose ISurfacePitch, can propose (and insist on) an input type, and hands out an allocator of
// its own (CMemAllocator) that can grant other buffer sizes and counts than asked, offer samples
// without IMediaSample2 and attach a media type to a chosen sample. It can keep every delivered
// sample until it stops, so that its allocator runs dry.
#pragma once

#include <streams.h>

#include "renderer_base.h"

#include <morvath.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct RecordedSample {
    std::vector<uint8_t> bytes;   // the first lActual bytes
    long actual = 0;
    long size = 0;
    HRESULT timeResult = E_FAIL;  // of GetTime: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT mediaTimeResult = E_FAIL;
    LONGLONG mediaStart = 0, mediaStop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    bool hasProperties = false;   // IMediaSample2 answered: the two fields below are valid
    DWORD sampleFlags = 0;
    DWORD typeSpecificFlags = 0;
    DWORD streamId = AM_STREAM_MEDIA;
    bool hasMediaType = false;
    CMediaType mediaType;
};

struct TestSinkConfig {
    // Accepts a proposed input type with S_OK; by default any video type.
    std::function<HRESULT(const CMediaType*)> accept;
    std::shared_ptr<CMediaType> proposedType;  // offered by EnumMediaTypes
    bool insistOnProposed = false;             // accept nothing else
    enum class Pitch { None, Reports, Fails } pitch = Pitch::None;
    long pitchValue = 0;                        // reported (Reports), or written before failing (Fails)
    bool failWritesPitch = false;
    int pitchFailsFromQuery = -1;               // Reports: this query (0 is the first) and later ones fail
    // What GetAllocator hands out. Own (the default, so that no run depends on how the
    // platform's allocator ends a waiting GetBuffer): our CMemAllocator with the options below.
    // Default: the base input pin's default, the platform's CLSID_MemoryAllocator. None:
    // VFW_E_NO_ALLOCATOR, so the upstream pin brings its own.
    enum class Allocator { Default, Own, None } allocator = Allocator::Own;
    long grantDelta = 0;                        // Own: bytes added to every requested buffer size
    long grantBufferSize = -1;                  // Own: when 0 or more, the size granted instead
    long bufferCount = 0;                       // Own: when above 0, the buffer count granted instead
    bool basicSamplesOnly = false;              // Own: samples answer IMediaSample only
    int typeChangeAtBuffer = -1;                // Own: the n-th buffer handed out carries typeChange
    std::shared_ptr<CMediaType> typeChange;
    // Own: the n-th buffer handed out calls onWrite when its pointer is first asked for (the
    // upstream filter is about to write it) and onReturn when its last reference goes, on the
    // thread that does so: a state change can land exactly while the frame is being made.
    int hookAtBuffer = -1;
    std::function<void()> onWrite;
    std::function<void()> onReturn;
    // Holds a reference on every delivered sample until the filter stops or is flushed, so that an
    // allocator of bufferCount buffers runs dry after that many samples.
    bool keepDelivered = false;
    // With keepDelivered: only the last keepAtMost samples are held, as a renderer holds what it
    // shows (0: all of them).
    size_t keepAtMost = 0;
    int failSetPropertiesCall = -1;             // Own: this SetProperties call (0 is the first) fails once
    // Own: runs on the calling thread after each SetProperties call (0 is the first) with its
    // result, before that result goes back: what the upstream filter sees can happen meanwhile.
    std::function<void(int call, HRESULT result)> afterSetProperties;
    bool refuseOtherAllocators = false;         // Own: NotifyAllocator takes only the sink's own
    bool hasRequirements = false;
    ALLOCATOR_PROPERTIES requirements = {};
    bool recordBytes = true;
    // The filter answers IMediaSeeking and IMediaPosition through the platform's seeking
    // pass-through on its input pin, as a renderer does, so the graph's position and duration
    // questions travel upstream.
    bool seeking = false;
};

class CTestAllocator;

class CTestSink : public CRendererBase, public ISurfacePitch {
public:
    static CTestSink* Create(const TestSinkConfig& config);  // one reference, the caller's

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ISurfacePitch
    HRESULT STDMETHODCALLTYPE GetSurfaceSize(LONG* width, LONG* height) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceFourCC(DWORD* fourCC) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceBitCount(LONG* bitsPerPixel) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceAlignment(LONG* bytes) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceBufferCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE GetSurfacePitch(LONG* pitch) override;

    // What was received, in order; copies taken under the sink's lock.
    std::vector<RecordedSample> Samples();
    size_t SampleCount();
    int EndOfStreamCount();
    // How many samples had been received when the end of the stream came (-1 before it came).
    long SamplesAtEndOfStream();
    int BeginFlushCount();
    int EndFlushCount();
    // BeginFlush calls that came while a flush was under way, and EndFlush calls that came
    // while none was: what a downstream pin sees when two flushes interleave.
    int UnpairedFlushCalls();
    int NewSegmentCount();
    int PitchQueries();
    int GetAllocatorCalls();
    // The allocator that the upstream pin chose (NotifyAllocator), and whether it is ours.
    bool UsesOwnAllocator();
    IMemAllocator* NotifiedAllocator();  // no reference added
    // Buffer properties: asked of the own allocator, and granted by it (Own mode only).
    ALLOCATOR_PROPERTIES RequestedProperties();
    ALLOCATOR_PROPERTIES GrantedProperties();
    // Samples that reached Receive between BeginFlush and EndFlush (refused or not).
    int SamplesDuringFlush();
    size_t KeptCount();  // samples held by keepDelivered now
    void ReleaseKept();  // lets them go before the Stop would
    void ClearRecords();
    bool WaitForSamples(size_t count, DWORD timeoutMs);

private:
    class CInputPin;
    friend class CInputPin;
    friend class CTestAllocator;

    explicit CTestSink(const TestSinkConfig& config);
    ~CTestSink() override;

    void Record(IMediaSample* sample);
    void EndOfStreamAccepted() override;

    TestSinkConfig m_config;
    CCritSec m_csRecord;
    CTestAllocator* m_pOwnAllocator = nullptr;  // Own mode: the base's own allocator
    std::vector<RecordedSample> m_samples;
    HANDLE m_hSample = nullptr;
    long m_samplesAtEos = -1;
    int m_eos = 0, m_beginFlush = 0, m_endFlush = 0, m_newSegment = 0;
    int m_pitchQueries = 0, m_getAllocator = 0;
    bool m_bInFlush = false;
    int m_unpairedFlushCalls = 0;
    int m_samplesDuringFlush = 0;
    std::vector<IMediaSample*> m_kept;  // one reference each (keepDelivered)
    IUnknown* m_pSeeking = nullptr;  // the pass-through, made on first request
};

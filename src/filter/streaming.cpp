// Streaming: what a run sets up at its start (engine, downstream pitch, packer, work frame),
// what its stop gives back, and the per-sample transform.
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "cpu/cpu.h"
#include "dil_adaptive.h"
#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"

// The type-specific sample flag of a frame whose two fields belong to one instant.
#ifndef AM_VIDEO_FLAG_WEAVE
#define AM_VIDEO_FLAG_WEAVE 0x00000008L
#endif
// The type-specific sample flag of a frame whose field 1 (the top field) comes first.
#ifndef AM_VIDEO_FLAG_FIELD1FIRST
#define AM_VIDEO_FLAG_FIELD1FIRST 0x00000004L
#endif

HRESULT CDeinterlaceFilter::StartStreaming() {
    // The base class already holds the filter lock and the receive lock, taken in that order.
    // The input type lock is a leaf, held only to copy what was recorded.
    const LONG deinterlace = m_bDeinterlace.load();
    CMediaType type;
    InputDescription input;
    m_bInputRecorded.store(false);
    HRESULT hr = RecordedInput(&type, &input);
    if (FAILED(hr))
        return hr;
    if (InputFrameBytes(input.Format, input.Width, input.Height) < 0)
        return E_UNEXPECTED;  // no input type was ever accepted
    // Copying through fits neither a planar sample nor the work frame: such a connection
    // streams only with deinterlacing on.
    if (!IsPackedFormat(input.Format) && deinterlace == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;

    ReleaseRunResources();
    AcquireSurfacePitch();
    ChooseRunThreads();
    m_nRunDeinterlace = deinterlace;
    m_nRunMode.store(m_nMode.load());
    m_nRunFieldOrder.store(m_nFieldOrder.load());
    m_nActiveRate.store(0);
    hr = ConfigureRun(input, deinterlace);
    if (FAILED(hr))
        return hr;
    // A change of size that an earlier run took up but could not finish (its resize failed)
    // left buffers for the old size: the allocator, not committed yet, gets what the
    // connection would have given this input.
    hr = ResizeOutputBuffers(OutputFrameBytes(input.Width, input.Height, ConnectedLinePitch(input.Width)), false,
                             ContinuityEpoch());
    if (FAILED(hr)) {
        ReleaseRunResources();
        return hr;
    }
    SetRunFrameTime(type);
    StartOutputRate(deinterlace);
    return S_OK;
}

// The field that comes first is kept (adaptive and motion modes): as the setting forces it,
// else as a VIDEOINFOHEADER2 says (a VIDEOINFOHEADER is top field first), or sample by
// sample where the type says samples carry their flags (each says whether field 1, the top
// one, comes first; a sample of one field has no order to tell).
HRESULT CDeinterlaceFilter::ConfigureFieldsRun(const InputDescription& input, LONG deinterlace, int32_t level,
                                               int32_t vectorBytes) {
    const LONG order = m_nRunFieldOrder.load();
    const DWORD flags = input.InterlaceFlags;
    const bool interlaced = (flags & AMINTERLACE_IsInterlaced) != 0;
    const bool bottomFirst = order == DEINTERLACE_FIELD_ORDER_AUTO ? interlaced && (flags & AMINTERLACE_Field1First) == 0
                                                                   : order == DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST;
    m_fields.KeptField = bottomFirst ? 1 : 0;
    m_fields.PerSampleOrder = order == DEINTERLACE_FIELD_ORDER_AUTO && interlaced &&
                              (flags & AMINTERLACE_DisplayModeMask) == AMINTERLACE_DisplayModeBobOrWeave &&
                              (flags & AMINTERLACE_1FieldPerSample) == 0;
    m_fields.Motion = nullptr;
    m_nRunFirstField.store(bottomFirst ? DEINTERLACE_FIELD_ORDER_BOTTOM_FIRST : DEINTERLACE_FIELD_ORDER_TOP_FIRST);
    m_nRunMotionForm.store(-1);
    SetKeptField(m_engine, m_fields.KeptField);
    m_history.Release();
    m_match.Disable(m_nActiveRate.load() != 0);
    if (deinterlace == 0)
        return S_OK;
    const LONG mode = m_nRunMode.load();
    if (mode == DEINTERLACE_MODE_ADAPTIVE) {
        m_pFrameRoutine = AdaptiveRoutineForLevel(level, input.Format, vectorBytes);
        return m_pFrameRoutine != nullptr ? S_OK : E_UNEXPECTED;
    }
    if (mode != DEINTERLACE_MODE_MOTION)
        return S_OK;
    // "I420" and "NV12" reach the motion routine as the "YV12" WorkFrame their conversion makes.
    const char* const workFormat = WorkFrameFormat(input.Format);
    m_fields.Motion = m_pSelectMotionRoutine(level, workFormat, vectorBytes);
    if (m_fields.Motion == nullptr)
        return E_UNEXPECTED;
    m_nRunMotionForm.store(MotionFormOf(level, vectorBytes, workFormat));
    // Where the type states no order, the picture tells it (top first until it is sure). A
    // configuration while streaming is a new size within the run.
    const LONG source = order != DEINTERLACE_FIELD_ORDER_AUTO ? DEINTERLACE_ORDER_SOURCE_FORCED
                        : input.OrderStated                  ? DEINTERLACE_ORDER_SOURCE_STATED
                                                             : DEINTERLACE_ORDER_SOURCE_DETECTED;
    m_match.Configure(m_engine, workFormat, level, vectorBytes, source, bottomFirst, m_nActiveRate.load() != 0);
    m_fields.KeptField = m_match.FirstField();
    SetKeptField(m_engine, m_fields.KeptField);
    // Packed frames are remembered as they came, planar ones as their progressive WorkFrames.
    const int64_t frameBytes = IsPackedFormat(input.Format) ? InputFrameBytes(input.Format, input.Width, input.Height)
                                                            : WorkFrameBytes(input.Width, input.Height);
    return m_history.Allocate(static_cast<size_t>(frameBytes)) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDeinterlaceFilter::ConfigureRun(const InputDescription& input, LONG deinterlace) {
    const char* const format = input.Format;
    const LONG width = input.Width;
    const LONG height = input.Height;
    const bool planar = !IsPackedFormat(format);
    const int32_t level = QueryCpuLevel();
    const int32_t vectorBytes = QueryVectorBytes();
    ConfigureEngineForLevel(m_engine, level, width, height, &m_pFrameRoutine, format, deinterlace, vectorBytes);
    m_pProgressiveRoutine = planar ? ProgressiveConversionRoutine(format) : &CopyFrame;
    // The blend mode's planar road runs in one pass where the level has a one-pass form; the
    // WorkFrame stays for frames that are not deinterlaced.
    m_pOnePassRoutine = planar && deinterlace != 0 && m_nRunMode.load() == DEINTERLACE_MODE_BLEND
                            ? OnePassRoutineForLevel(level, format, vectorBytes)
                            : nullptr;
    m_nRunCpuLevel.store(level);
    m_nRunVectorBytes.store(vectorBytes);
    const int32_t pitch = RunPitch(width);
    SetOutputPitch(m_engine, pitch);
    {
        CAutoLock lock(&m_csInputType);
        m_nPitch = pitch;
    }
    if (m_pWorkFrame != nullptr) {
        VirtualFree(m_pWorkFrame, 0, MEM_RELEASE);
        m_pWorkFrame = nullptr;
    }
    if (planar) {
        SetupPackerForLevel(m_engine, level, width, height, pitch, vectorBytes);
        m_pWorkFrame = static_cast<uint8_t*>(m_pAllocateWorkFrame(static_cast<SIZE_T>(WorkFrameBytes(width, height))));
        if (m_pWorkFrame == nullptr) {
            ReleaseRunResources();
            return E_OUTOFMEMORY;
        }
    }
    if (m_pFrameRoutine == nullptr || m_pProgressiveRoutine == nullptr ||
        (planar && m_engine.Packer.PackRoutine == nullptr)) {
        ReleaseRunResources();
        return E_UNEXPECTED;
    }
    const HRESULT fields = ConfigureFieldsRun(input, deinterlace, level, vectorBytes);
    if (FAILED(fields)) {
        ReleaseRunResources();
        return fields;
    }
    // A stream that says it is progressive is not deinterlaced; one whose samples say it
    // themselves is deinterlaced sample by sample; every other stream, frame by frame.
    if ((input.InterlaceFlags & AMINTERLACE_IsInterlaced) == 0)
        m_run.Frames = Interlacing::NoFrame;
    else if ((input.InterlaceFlags & AMINTERLACE_DisplayModeMask) == AMINTERLACE_DisplayModeBobOrWeave)
        m_run.Frames = Interlacing::PerSample;
    else
        m_run.Frames = Interlacing::EveryFrame;
    std::memcpy(m_run.Format, format, sizeof m_run.Format);
    m_run.Width = width;
    m_run.Height = height;
    m_run.InputFrameBytes = InputFrameBytes(format, width, height);
    return S_OK;
}

// Nothing of an earlier run or connection counts: a failing GetSurfacePitch is no answer, and
// whatever it wrote into its argument is dropped.
int32_t CDeinterlaceFilter::RunPitch(LONG width) {
    int32_t pitch = ConnectedLinePitch(width);
    if (m_pSurfacePitch) {
        LONG reported = pitch;
        if (SUCCEEDED(m_pSurfacePitch->GetSurfacePitch(&reported)))
            pitch = reported;
    }
    return pitch;
}

// ConnectedTo, QueryPinInfo, then the filter behind it for ISurfacePitch, held until the stop.
// A filter without it is no error.
void CDeinterlaceFilter::AcquireSurfacePitch() {
    ComPtr<IPin> connected;
    if (m_pOutput == nullptr || FAILED(m_pOutput->ConnectedTo(connected.Put())) || !connected)
        return;
    PIN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (FAILED(connected->QueryPinInfo(&info)))
        return;
    const ComPtr<IBaseFilter> filter(info.pFilter);  // the reference that QueryPinInfo added
    if (filter)
        m_pSurfacePitch = filter.As<ISurfacePitch>(IID_ISurfacePitch);
}

void* CDeinterlaceFilter::AllocateWorkFrame(SIZE_T bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

HRESULT CDeinterlaceFilter::StopStreaming() {
    // The base class holds the filter lock and the receive lock.
    ReleaseRunResources();
    m_nActiveRate.store(0);
    return S_OK;
}

void CDeinterlaceFilter::ReleaseRunResources() {
    m_workers.Stop();
    m_pSurfacePitch.Reset();
    if (m_pWorkFrame != nullptr) {
        VirtualFree(m_pWorkFrame, 0, MEM_RELEASE);
        m_pWorkFrame = nullptr;
    }
    m_history.Release();
    m_fields.Motion = nullptr;
}

HRESULT CDeinterlaceFilter::TakeUpInputChange(LONG epoch) {
    // Only a type recorded since the last look (one a sample carried) can change the run: the
    // per-sample path takes the input type lock only then.
    bool changed = false;
    if (m_bInputRecorded.exchange(false)) {
        CAutoLock lock(&m_csInputType);
        changed = m_nWidth != m_run.Width || m_nHeight != m_run.Height ||
                  std::memcmp(m_szFormat, m_run.Format, sizeof m_szFormat) != 0;
    }
    if (!changed)
        return S_OK;
    const HRESULT hr = ApplyInputChange(epoch);
    if (hr == S_OK)
        return S_OK;
    // The run is left unconfigured, so that the next sample (after a flush ends the error,
    // or after the flush that kept the change from being made) tries the whole change again;
    // a start configures it afresh.
    m_run.Format[0] = '\0';
    m_bInputRecorded.store(true);
    if (FAILED(hr) && hr != VFW_E_WRONG_STATE) {
        m_pInput->SetRunTimeError();
        NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    return hr;
}

// The motion mode holds each frame until the frame after it arrives: the sample's frame
// goes into the history's slot, the held frame is made with the frames on both sides of it
// and delivered with its own times and flags, and the sample's frame is held in its place.
// One output per input (two at the field rate), one frame later.
HRESULT CDeinterlaceFilter::Receive(IMediaSample* input, LONG epoch) {
    if (m_pInput->SampleProps().dwStreamId != AM_STREAM_MEDIA)
        return CTransformFilter::Receive(input, epoch);
    // A new type, or a new size, ends the history: the held frame goes first, made in the
    // geometry it came in.
    if (m_history.HoldsFrame() &&
        (m_bInputRecorded.load() || (m_pInput->SampleProps().dwSampleFlags & AM_SAMPLE_TYPECHANGED) != 0))
        DeliverHeld(epoch);
    HRESULT hr = TakeUpInputChange(epoch);
    if (hr != S_OK)
        return hr;
    if (m_fields.Motion == nullptr)
        return CTransformFilter::Receive(input, epoch);
    // A sample too short for a frame is skipped: the held frame waits for the next one.
    if (!RememberFrame(input, epoch))
        return S_OK;
    // A held frame from before a flush was dropped as this one began (another epoch).
    hr = m_history.HoldsFrame() ? MakeOutputs(input, epoch) : S_OK;
    m_history.EndFrame();
    m_heldRecord = m_arrivingRecord;
    return hr;
}

// The new output type goes downstream on the first sample that the downstream pin takes (the
// base class attaches it at delivery): one that is skipped or cut short, or that fails, leaves
// it to the next one.
HRESULT CDeinterlaceFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
    // The motion mode's output is the held frame's, with that frame's times and flags.
    const OutputSampleSource source = m_fields.Motion != nullptr ? m_heldRecord.Source : SourceOfSample(input);
    const HRESULT hr = InitializeOutputSampleFrom(source, output);
    if (FAILED(hr))
        return hr;
    if (m_nActiveRate.load() == DEINTERLACE_OUTPUT_RATE_FIELD)
        SplitFieldTimes(source, *output);
    return S_OK;
}

// On the streaming thread, under the receive lock: the input pin has recorded a type that a
// sample carried and that the downstream pin accepted in its matching output form.
HRESULT CDeinterlaceFilter::ApplyInputChange(LONG epoch) {
    CMediaType input;
    InputDescription description;
    HRESULT hr = RecordedInput(&input, &description);
    if (FAILED(hr))
        return hr;
    if (!IsPackedFormat(description.Format) && m_nRunDeinterlace == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    CMediaType outputType;
    hr = MatchingOutputType(input, description, &outputType);
    if (FAILED(hr))
        return hr;
    hr = m_pOutput->StoreMediaType(outputType);
    if (FAILED(hr))
        return hr;
    hr = ConfigureRun(description, m_nRunDeinterlace);
    if (FAILED(hr))
        return hr;
    SetRunFrameTime(input);
    return ResizeOutputBuffers(OutputFrameBytes(description.Width, description.Height, RunOutputPitch()), true, epoch);
}

// The pitch that the run writes output lines at: the packer's on the planar path.
int32_t CDeinterlaceFilter::RunOutputPitch() const {
    const int32_t pitch = m_pWorkFrame != nullptr ? m_engine.Packer.PackPitch : m_engine.Engine.OutputPitch;
    return pitch < 0 ? 0 : pitch;
}

// A frame that no longer fits the output buffers needs larger ones: the allocator is
// decommitted (no output sample of ours is out at this point), resized and committed again
// while `streaming`; at a start it is not committed yet, and is only resized.
//
// A renderer keeps the sample it shows (often one or two more) until the next sample, a
// flush or a stop, and an allocator refuses new properties while any of its samples is out.
// When the allocator says so, the downstream pin is flushed: BeginFlush makes a renderer let
// go of what it holds, and the resize is tried once more. A flush rather than a reconnection
// of the output pin with the new type: a reconnection disconnects and connects both pins,
// which pins (ours too) allow only while stopped, and it would negotiate a new allocator
// under a running downstream filter. A flush is something every downstream pin answers while
// running; it drops only what the renderer still holds (pictures it was handed whole
// already), and it happens only when samples are out, so a downstream that holds none (a
// file writer, a multiplexer) is never flushed. A downstream that keeps its samples even
// through a flush fails the change at once instead of being waited for. While the graph
// flushes, or once it has begun to since the sample arrived, that flush is the graph's to
// finish: ours is not made, the change fails for this sample (S_FALSE: it goes nowhere) and
// the next sample tries it again.
HRESULT CDeinterlaceFilter::ResizeOutputBuffers(int64_t bytes, bool streaming, LONG epoch) {
    IMemAllocator* allocator = m_pOutput->CurrentAllocator();
    if (allocator == nullptr)
        return m_pOutput->IsConnected() ? VFW_E_NO_ALLOCATOR : S_OK;  // a run without a peer
    ALLOCATOR_PROPERTIES current;
    std::memset(&current, 0, sizeof current);
    HRESULT hr = allocator->GetProperties(&current);
    if (FAILED(hr))
        return hr;
    if (current.cbBuffer >= bytes)
        return S_OK;
    if (bytes > INT32_MAX)
        return E_OUTOFMEMORY;
    ALLOCATOR_PROPERTIES wanted = current;
    wanted.cbBuffer = static_cast<LONG>(bytes);
    ALLOCATOR_PROPERTIES granted;
    std::memset(&granted, 0, sizeof granted);
    hr = allocator->Decommit();
    if (SUCCEEDED(hr))
        hr = allocator->SetProperties(&wanted, &granted);
    bool flushRefused = false;
    if (hr == VFW_E_BUFFERS_OUTSTANDING && streaming) {
        flushRefused = FlushDownstream(epoch) != S_OK;
        if (!flushRefused)
            hr = allocator->SetProperties(&wanted, &granted);
    }
    if (!streaming)
        return FAILED(hr) ? hr : (granted.cbBuffer >= bytes ? S_OK : VFW_E_BUFFER_OVERFLOW);
    const HRESULT committed = allocator->Commit();
    if (m_bStopping) {  // a Stop decommitted it meanwhile: leave it so
        allocator->Decommit();
        return VFW_E_WRONG_STATE;
    }
    if (flushRefused)
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    if (FAILED(committed))
        return committed;
    return granted.cbBuffer >= bytes ? S_OK : VFW_E_BUFFER_OVERFLOW;
}

HRESULT CDeinterlaceFilter::Transform(IMediaSample* input, IMediaSample* output) {
    // The motion mode makes the frame it held, from its history: the input sample (the frame
    // after it, or none) is not read.
    const bool motion = m_fields.Motion != nullptr;
    if (output == nullptr || (input == nullptr && !motion))
        return E_POINTER;
    BYTE* source = nullptr;
    BYTE* destination = nullptr;
    HRESULT hr = motion ? S_OK : input->GetPointer(&source);
    if (FAILED(hr))
        return hr;
    hr = output->GetPointer(&destination);
    if (FAILED(hr))
        return hr;

    // A type that the downstream filter attached to this buffer (a new surface) sets the
    // pitch before this very frame is written. The packer keeps the pitch of the run.
    // While a new size of ours waits to be announced, such a type (made for the old size) is
    // not taken: ours replaces it on the sample at delivery.
    AM_MEDIA_TYPE* carried = nullptr;
    if (!m_pOutput->TypeAnnouncementPending() && output->GetMediaType(&carried) == S_OK && carried != nullptr) {
        CMediaType type;
        const HRESULT copied = type.Set(*carried);
        DeleteMediaType(carried);
        // It becomes the output pin's type, and its line size the pitch.
        if (SUCCEEDED(copied) && SUCCEEDED(m_pOutput->AdoptDownstreamType(type)))
            SetMediaType(PINDIR_OUTPUT, &type);
    }

    if (m_pFrameRoutine == nullptr || (source == nullptr && !motion) || destination == nullptr)
        return E_UNEXPECTED;
    if (motion && m_history.Held() == nullptr)
        return E_UNEXPECTED;

    // Both buffers are checked against the run's geometry before any routine touches them.
    // A short input frame is dropped and the stream goes on; an output buffer too small for
    // the pitch in force fails the sample. The motion mode's frames were checked as they came.
    if (!motion) {
        const long inputActual = input->GetActualDataLength();
        const long inputSize = input->GetSize();
        const int64_t inputBytes = inputActual < inputSize ? inputActual : inputSize;
        if (inputBytes < m_run.InputFrameBytes)
            return S_FALSE;
    }
    const int32_t pitch = m_pWorkFrame != nullptr ? m_engine.Packer.PackPitch : m_engine.Engine.OutputPitch;
    if (pitch < 0 || output->GetSize() < OutputFrameBytes(m_run.Width, m_run.Height, pitch))
        return VFW_E_BUFFER_OVERFLOW;

    const FrameTraits traits = motion ? m_heldRecord.Traits : TraitsOf(m_pInput->SampleProps());
    // The second picture of a field-rate pair keeps the later field.
    const int picture = FieldPicture();
    if (m_fields.PerSampleOrder || m_nActiveRate.load() == DEINTERLACE_OUTPUT_RATE_FIELD)
        SetKeptField(m_engine, traits.KeptField ^ picture);
    if (motion) {
        TransformMotion(destination, traits.Progressive, picture);
        return S_OK;
    }
    const bool progressive = traits.Progressive;
    const FrameRoutine routine = progressive ? m_pProgressiveRoutine : m_pFrameRoutine;
    if (!progressive && m_pOnePassRoutine != nullptr) {
        m_pOnePassRoutine(m_engine, destination, source);
    } else if (m_pWorkFrame != nullptr) {
        routine(m_engine, m_pWorkFrame, source);
        m_engine.Packer.PackRoutine(m_engine, destination, m_pWorkFrame);
    } else {
        routine(m_engine, destination, source);
    }
    return S_OK;
}

// A woven sample (a progressive frame in a mixed stream) says so in its type-specific flags;
// the field that a sample keeps is the run's, or the sample's own where the type says samples
// carry their field order.
CDeinterlaceFilter::FrameTraits CDeinterlaceFilter::TraitsOf(const AM_SAMPLE2_PROPERTIES& props) const {
    FrameTraits traits;
    traits.Progressive = m_run.Frames == Interlacing::NoFrame ||
                         (m_run.Frames == Interlacing::PerSample && (props.dwTypeSpecificFlags & AM_VIDEO_FLAG_WEAVE) != 0);
    traits.KeptField = !m_fields.PerSampleOrder ? m_fields.KeptField
                                                : (props.dwTypeSpecificFlags & AM_VIDEO_FLAG_FIELD1FIRST) != 0 ? 0 : 1;
    return traits;
}

bool CDeinterlaceFilter::RememberFrame(IMediaSample* input, LONG epoch) {
    BYTE* source = nullptr;
    const long actual = input->GetActualDataLength();
    const long size = input->GetSize();
    if (FAILED(input->GetPointer(&source)) || source == nullptr || (actual < size ? actual : size) < m_run.InputFrameBytes)
        return false;
    uint8_t* const slot = m_history.BeginFrame(epoch);
    if (m_pWorkFrame != nullptr)
        m_pProgressiveRoutine(m_engine, slot, source);
    else
        CopyIntoHistory(slot, source, m_history.FrameBytes());
    m_arrivingRecord.Source = SourceOfSample(input);
    m_arrivingRecord.Traits = TraitsOf(m_pInput->SampleProps());
    return true;
}

// The held frame is in the history as a copy (packed) or as its progressive WorkFrame
// (planar), whether it is deinterlaced or not, between the frame before it and the frame
// after it where the history has them.
void CDeinterlaceFilter::TransformMotion(uint8_t* destination, bool progressive, int picture) {
    const bool planar = m_pWorkFrame != nullptr;
    const uint8_t* const frame = m_history.Held();
    // Field matching and the field order (field_match_run.h): a frame without one before it
    // begins a stretch of the stream, whose evidence starts afresh; the held frame and the
    // frame after it are the newest pair, measured once, with the first picture.
    if (picture == 0) {
        if (m_history.Previous() == nullptr)
            m_match.Break();
        m_match.ObservePair(frame, m_history.Next());
    }
    if (!m_fields.PerSampleOrder) {
        m_fields.KeptField = m_match.FirstField();
        SetKeptField(m_engine, m_fields.KeptField ^ picture);
    } else {
        m_match.SampleStatesOrder(m_engine.Engine.KeptField ^ picture);
    }
    if (progressive) {
        if (planar)
            m_engine.Packer.PackRoutine(m_engine, destination, frame);
        else
            m_pProgressiveRoutine(m_engine, destination, frame);
        return;
    }
    const MotionFields fields = {m_history.Previous(), frame, m_history.Next()};
    const MotionPicture kept = {m_engine.Engine.KeptField, picture == 0 ? 1 : 0};
    // A field that weaves cleanly with a neighbouring one (film, progressive frames) gives that
    // weave; the motion rule makes the others.
    uint8_t* const out = planar ? m_pWorkFrame : destination;
    MakeMotionPicture(out, fields, kept);
    if (planar)
        m_engine.Packer.PackRoutine(m_engine, destination, m_pWorkFrame);
}

// Before a break that the stream goes on after (a discontinuity, a new segment, a new type or
// size) and before the end of the stream: the held frame goes out with what it has, no frame
// after it, and the history restarts. One from before a flush (another epoch) is dropped.
HRESULT CDeinterlaceFilter::DeliverHeld(LONG epoch) {
    if (!m_history.HoldsFrame())
        return S_OK;
    HRESULT hr = S_OK;
    if (m_history.HeldEpoch() == epoch && m_fields.Motion != nullptr)
        hr = MakeOutputs(nullptr, epoch);
    m_history.Drop();
    return hr;
}

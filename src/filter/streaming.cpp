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
    m_nRunDeinterlace = deinterlace;
    m_nRunMode.store(m_nMode.load());
    m_bOutputTypePending = false;
    return ConfigureRun(input, deinterlace);
}

HRESULT CDeinterlaceFilter::ConfigureRun(const InputDescription& input, LONG deinterlace) {
    const char* const format = input.Format;
    const LONG width = input.Width;
    const LONG height = input.Height;
    const bool planar = !IsPackedFormat(format);
    const int32_t level = QueryCpuLevel();
    const int32_t vectorBytes = QueryVectorBytes();
    ConfigureEngineForLevel(m_engine, level, width, height, &m_pFrameRoutine, format, deinterlace, vectorBytes);
    // The adaptive mode keeps the field that comes first: the top one, unless a
    // VIDEOINFOHEADER2 says the bottom field does.
    if (deinterlace != 0 && m_nRunMode.load() == DEINTERLACE_MODE_ADAPTIVE) {
        m_pFrameRoutine = AdaptiveRoutineForLevel(level, format, vectorBytes);
        const bool bottomFirst = (input.InterlaceFlags & AMINTERLACE_IsInterlaced) != 0 &&
                                 (input.InterlaceFlags & AMINTERLACE_Field1First) == 0;
        SetKeptField(m_engine, bottomFirst ? 1 : 0);
    }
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
        m_pWorkFrame = static_cast<uint8_t*>(VirtualAlloc(
            nullptr, static_cast<SIZE_T>(WorkFrameBytes(width, height)), MEM_RESERVE | MEM_COMMIT,
            PAGE_READWRITE));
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
    if (m_pSurfacePitch != nullptr) {
        LONG reported = pitch;
        if (SUCCEEDED(m_pSurfacePitch->GetSurfacePitch(&reported)))
            pitch = reported;
    }
    return pitch;
}

// ConnectedTo, QueryPinInfo, then the filter behind it for ISurfacePitch, held until the stop.
// A filter without it is no error.
void CDeinterlaceFilter::AcquireSurfacePitch() {
    IPin* connected = nullptr;
    if (m_pOutput == nullptr || FAILED(m_pOutput->ConnectedTo(&connected)) || connected == nullptr)
        return;
    PIN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (SUCCEEDED(connected->QueryPinInfo(&info)) && info.pFilter != nullptr) {
        ISurfacePitch* surfacePitch = nullptr;
        if (SUCCEEDED(info.pFilter->QueryInterface(IID_ISurfacePitch, reinterpret_cast<void**>(&surfacePitch))) &&
            surfacePitch != nullptr)
            m_pSurfacePitch = surfacePitch;
    }
    if (info.pFilter != nullptr)
        info.pFilter->Release();
    connected->Release();
}

HRESULT CDeinterlaceFilter::StopStreaming() {
    // The base class holds the filter lock and the receive lock.
    ReleaseRunResources();
    return S_OK;
}

void CDeinterlaceFilter::ReleaseRunResources() {
    if (m_pSurfacePitch != nullptr) {
        m_pSurfacePitch->Release();
        m_pSurfacePitch = nullptr;
    }
    if (m_pWorkFrame != nullptr) {
        VirtualFree(m_pWorkFrame, 0, MEM_RELEASE);
        m_pWorkFrame = nullptr;
    }
}

HRESULT CDeinterlaceFilter::InitializeOutputSample(IMediaSample* input, IMediaSample** output) {
    // Only a type recorded since the last look (one a sample carried) can change the run: the
    // per-sample path takes the input type lock only then.
    bool changed = false;
    if (m_bInputRecorded.exchange(false)) {
        CAutoLock lock(&m_csInputType);
        changed = m_nWidth != m_run.Width || m_nHeight != m_run.Height ||
                  std::memcmp(m_szFormat, m_run.Format, sizeof m_szFormat) != 0;
    }
    if (changed) {
        const HRESULT hr = ApplyInputChange(&m_mtPendingOutput);
        if (FAILED(hr)) {
            if (hr != VFW_E_WRONG_STATE) {
                m_pInput->SetRunTimeError();
                NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            return hr;
        }
        m_bOutputTypePending = true;
    }
    const HRESULT hr = CTransformFilter::InitializeOutputSample(input, output);
    if (FAILED(hr) || !m_bOutputTypePending)
        return hr;
    // The first output sample of the new size that goes downstream says so; a sample that is
    // skipped or cut short (or that the downstream pin does not take) leaves it to the next one.
    (*output)->SetMediaType(&m_mtPendingOutput);
    return S_OK;
}

// On the streaming thread, under the receive lock: the input pin has recorded a type that a
// sample carried and that the downstream pin accepted in its matching output form.
HRESULT CDeinterlaceFilter::ApplyInputChange(CMediaType* outputType) {
    CMediaType input;
    InputDescription description;
    HRESULT hr = RecordedInput(&input, &description);
    if (FAILED(hr))
        return hr;
    if (!IsPackedFormat(description.Format) && m_nRunDeinterlace == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    hr = MatchingOutputType(input, description, outputType);
    if (FAILED(hr))
        return hr;
    hr = m_pOutput->StoreMediaType(*outputType);
    if (FAILED(hr))
        return hr;
    hr = ConfigureRun(description, m_nRunDeinterlace);
    if (FAILED(hr))
        return hr;
    const int32_t pitch = m_pWorkFrame != nullptr ? m_engine.Packer.PackPitch : m_engine.Engine.OutputPitch;
    return ResizeOutputBuffers(OutputFrameBytes(description.Width, description.Height, pitch < 0 ? 0 : pitch));
}

// A frame that no longer fits the output buffers needs larger ones: the allocator is
// decommitted (no output sample of ours is out at this point), resized and committed again.
HRESULT CDeinterlaceFilter::ResizeOutputBuffers(int64_t bytes) {
    IMemAllocator* allocator = m_pOutput->CurrentAllocator();
    if (allocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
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
    const HRESULT committed = allocator->Commit();
    if (m_bStopping) {  // a Stop decommitted it meanwhile: leave it so
        allocator->Decommit();
        return VFW_E_WRONG_STATE;
    }
    if (FAILED(hr))
        return hr;
    if (FAILED(committed))
        return committed;
    return granted.cbBuffer >= bytes ? S_OK : VFW_E_BUFFER_OVERFLOW;
}

HRESULT CDeinterlaceFilter::Transform(IMediaSample* input, IMediaSample* output) {
    if (input == nullptr || output == nullptr)
        return E_POINTER;
    BYTE* source = nullptr;
    BYTE* destination = nullptr;
    HRESULT hr = input->GetPointer(&source);
    if (FAILED(hr))
        return hr;
    hr = output->GetPointer(&destination);
    if (FAILED(hr))
        return hr;

    // A type that the downstream filter attached to this buffer (a new surface) sets the
    // pitch before this very frame is written. The packer keeps the pitch of the run.
    // A type that we attached ourselves (a new input size) is already in force.
    AM_MEDIA_TYPE* carried = nullptr;
    if (!m_bOutputTypePending && output->GetMediaType(&carried) == S_OK && carried != nullptr) {
        CMediaType type;
        const HRESULT copied = type.Set(*carried);
        DeleteMediaType(carried);
        // It becomes the output pin's type, and its line size the pitch.
        if (SUCCEEDED(copied) && SUCCEEDED(m_pOutput->StoreMediaType(type)))
            SetMediaType(PINDIR_OUTPUT, &type);
    }

    if (m_pFrameRoutine == nullptr || source == nullptr || destination == nullptr)
        return E_UNEXPECTED;

    // Both buffers are checked against the run's geometry before any routine touches them.
    // A short input frame is dropped and the stream goes on; an output buffer too small for
    // the pitch in force fails the sample.
    const long inputActual = input->GetActualDataLength();
    const long inputSize = input->GetSize();
    const int64_t inputBytes = inputActual < inputSize ? inputActual : inputSize;
    if (inputBytes < m_run.InputFrameBytes)
        return S_FALSE;
    const int32_t pitch = m_pWorkFrame != nullptr ? m_engine.Packer.PackPitch : m_engine.Engine.OutputPitch;
    if (pitch < 0 || output->GetSize() < OutputFrameBytes(m_run.Width, m_run.Height, pitch))
        return VFW_E_BUFFER_OVERFLOW;

    // A woven sample (a progressive frame in a mixed stream) says so in its type-specific flags.
    const bool progressive = m_run.Frames == Interlacing::NoFrame ||
                             (m_run.Frames == Interlacing::PerSample &&
                              (m_pInput->SampleProps().dwTypeSpecificFlags & AM_VIDEO_FLAG_WEAVE) != 0);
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

void CDeinterlaceFilter::SampleDelivered(IMediaSample*) {
    m_bOutputTypePending = false;
}

// Streaming: what a run sets up at its start (engine, downstream pitch, packer, work frame),
// what its stop gives back, and the per-sample transform.
#include <cstring>

#include "Preproc/DIntrlce/clrcv.h"
#include "filter/deinterlace_filter.h"
#include "filter/frame_sizes.h"

HRESULT CDeinterlaceFilter::StartStreaming() {
    // Lock order, here and in StopStreaming: the filter lock, then the receive lock, the order
    // in which the base class takes them around a state change. The input type lock is a leaf,
    // held only to copy what CheckInputType recorded.
    CAutoLock filterLock(&m_csFilter);

    const LONG deinterlace = m_bDeinterlace.load();
    char format[sizeof m_szFormat];
    LONG width;
    LONG height;
    {
        CAutoLock lock(&m_csInputType);
        std::memcpy(format, m_szFormat, sizeof format);
        width = m_nWidth;
        height = m_nHeight;
    }
    const int64_t inputFrameBytes = InputFrameBytes(format, width, height);
    if (inputFrameBytes < 0)
        return E_UNEXPECTED;  // no input type was ever accepted
    const bool planar = !IsPackedFormat(format);
    // Copying through fits neither a planar sample nor the work frame: such a connection
    // streams only with deinterlacing on.
    if (planar && deinterlace == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;

    ReleaseRunResources();
    ConfigureEngine(m_engine, width, height, &m_pFrameRoutine, format, deinterlace);
    QuerySurfacePitch();

    if (planar) {
        LONG pitch;
        {
            CAutoLock lock(&m_csInputType);
            pitch = m_nPitch;
        }
        SetupPacker(m_engine, width, height, pitch);
        m_pWorkFrame = static_cast<uint8_t*>(VirtualAlloc(
            nullptr, static_cast<SIZE_T>(WorkFrameBytes(width, height)), MEM_RESERVE | MEM_COMMIT,
            PAGE_READWRITE));
        if (m_pWorkFrame == nullptr) {
            ReleaseRunResources();
            return E_OUTOFMEMORY;
        }
    }
    if (m_pFrameRoutine == nullptr || (planar && m_engine.Packer.PackRoutine == nullptr)) {
        ReleaseRunResources();
        return E_UNEXPECTED;
    }
    m_run.Width = width;
    m_run.Height = height;
    m_run.InputFrameBytes = inputFrameBytes;
    return S_OK;
}

// ConnectedTo, QueryPinInfo, then the filter behind it for ISurfacePitch. A filter without it,
// or a failing GetSurfacePitch, is no error: the pitches stay as the engine set them (the
// interface is still held until the stop when only GetSurfacePitch failed).
void CDeinterlaceFilter::QuerySurfacePitch() {
    IPin* connected = nullptr;
    if (m_pOutput == nullptr || FAILED(m_pOutput->ConnectedTo(&connected)) || connected == nullptr)
        return;
    PIN_INFO info;
    std::memset(&info, 0, sizeof info);
    if (SUCCEEDED(connected->QueryPinInfo(&info)) && info.pFilter != nullptr) {
        ISurfacePitch* surfacePitch = nullptr;
        if (SUCCEEDED(info.pFilter->QueryInterface(IID_ISurfacePitch, reinterpret_cast<void**>(&surfacePitch))) &&
            surfacePitch != nullptr) {
            m_pSurfacePitch = surfacePitch;
            // Whatever the method leaves in the value is the packer's pitch, also on failure.
            LONG pitch;
            {
                CAutoLock lock(&m_csInputType);
                pitch = m_nPitch;
            }
            const HRESULT hr = m_pSurfacePitch->GetSurfacePitch(&pitch);
            {
                CAutoLock lock(&m_csInputType);
                m_nPitch = pitch;
            }
            if (SUCCEEDED(hr))
                SetOutputPitch(m_engine, pitch);
        }
    }
    if (info.pFilter != nullptr)
        info.pFilter->Release();
    connected->Release();
}

HRESULT CDeinterlaceFilter::StopStreaming() {
    CAutoLock filterLock(&m_csFilter);
    CAutoLock receiveLock(&m_csReceive);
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
    AM_MEDIA_TYPE* carried = nullptr;
    if (output->GetMediaType(&carried) == S_OK && carried != nullptr) {
        CMediaType type;
        const HRESULT copied = type.Set(*carried);
        DeleteMediaType(carried);
        if (SUCCEEDED(copied))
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

    if (m_pWorkFrame != nullptr) {
        m_pFrameRoutine(m_engine, m_pWorkFrame, source);
        m_engine.Packer.PackRoutine(m_engine, destination, m_pWorkFrame);
    } else {
        m_pFrameRoutine(m_engine, destination, source);
    }
    return S_OK;
}

// The field rate: one progressive output frame for every field, two for each input frame, the
// field that comes first first. The setting, the rate a run streams at, the pair of outputs
// of each media sample and how the input's times and flags are shared between them.
#include "filter/deinterlace_filter.h"

STDMETHODIMP CDeinterlaceFilter::SetOutputRate(LONG rate) {
    if (rate != DEINTERLACE_OUTPUT_RATE_FRAME && rate != DEINTERLACE_OUTPUT_RATE_FIELD)
        return E_INVALIDARG;
    return ChangeSetting(m_nOutputRate, rate);
}

STDMETHODIMP CDeinterlaceFilter::GetOutputRate(LONG* rate) {
    return ReadSetting(m_nOutputRate, rate);
}

// The blend makes each line from both fields: it has no field to keep and so no second
// picture to make. Copying through has none either.
LONG CDeinterlaceFilter::RateInForce(LONG deinterlace, LONG mode, LONG rate) {
    const bool keepsField = deinterlace != 0 && (mode == DEINTERLACE_MODE_ADAPTIVE || mode == DEINTERLACE_MODE_MOTION);
    return keepsField && rate == DEINTERLACE_OUTPUT_RATE_FIELD ? DEINTERLACE_OUTPUT_RATE_FIELD
                                                               : DEINTERLACE_OUTPUT_RATE_FRAME;
}

LONG CDeinterlaceFilter::OfferedOutputRate() const {
    const LONG active = m_nActiveRate.load();
    if (active != 0)
        return active;
    return RateInForce(m_bDeinterlace.load(), m_nMode.load(), m_nOutputRate.load());
}

int CDeinterlaceFilter::OutputSampleCount(IMediaSample*) {
    return m_nActiveRate.load() == DEINTERLACE_OUTPUT_RATE_FIELD ? 2 : 1;
}

namespace {

VIDEOINFOHEADER* WholeVideoInfo(CMediaType& type) {
    if (*type.FormatType() != FORMAT_VideoInfo || type.FormatLength() < sizeof(VIDEOINFOHEADER) ||
        type.Format() == nullptr)
        return nullptr;
    return reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
}

}  // namespace

// The output type was negotiated with the settings of its connection; a start with another
// rate (or a mode that changes it) tells the downstream pin the new frame time on its first
// sample where that pin takes the type. Where it does not, the samples' own times still say
// the truth and the stream goes on.
void CDeinterlaceFilter::StartOutputRate(LONG deinterlace) {
    const LONG rate = RateInForce(deinterlace, m_nRunMode.load(), m_nOutputRate.load());
    m_nRunOutputRate.store(rate);
    m_nActiveRate.store(rate);

    CMediaType input;
    InputDescription description;
    CMediaType wanted;
    CMediaType connected;
    if (FAILED(RecordedInput(&input, &description)) || FAILED(MatchingOutputType(input, description, &wanted)) ||
        FAILED(m_pOutput->CopyCurrentMediaType(&connected)))
        return;
    VIDEOINFOHEADER* const connectedInfo = WholeVideoInfo(connected);
    const VIDEOINFOHEADER* const wantedInfo = WholeVideoInfo(wanted);
    if (connectedInfo == nullptr || wantedInfo == nullptr ||
        connectedInfo->AvgTimePerFrame == wantedInfo->AvgTimePerFrame)
        return;
    connectedInfo->AvgTimePerFrame = wantedInfo->AvgTimePerFrame;
    ComPtr<IPin> downstream;
    if (FAILED(m_pOutput->ConnectedTo(downstream.Put())) || !downstream)
        return;
    const HRESULT accepted = downstream->QueryAccept(&connected);
    // The base class attaches the pin's type to the next delivered sample, since it differs
    // from the one downstream was told.
    if (accepted == S_OK)
        m_pOutput->StoreMediaType(connected);
}

// The frame time that a VIDEOINFOHEADER or VIDEOINFOHEADER2 input type states: the field
// after the first comes half of it later.
void CDeinterlaceFilter::SetRunFrameTime(const CMediaType& input) {
    const GUID& format = *input.FormatType();
    const size_t needed = format == FORMAT_VideoInfo2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    REFERENCE_TIME frameTime = 0;
    if ((format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2) && input.FormatLength() >= needed &&
        input.Format() != nullptr)
        frameTime = format == FORMAT_VideoInfo2
                        ? reinterpret_cast<const VIDEOINFOHEADER2*>(input.Format())->AvgTimePerFrame
                        : reinterpret_cast<const VIDEOINFOHEADER*>(input.Format())->AvgTimePerFrame;
    m_rtHalfInputFrame = frameTime > 0 ? frameTime / 2 : 0;
}

// Start S and stop E give (S, M) and (M, E) with M = S + (E - S) / 2; a start alone gives S and
// S plus half the input's frame time, and no second time where that is unknown (not the
// output type's frame time: a downstream pin that refused the halved type keeps the whole
// one); no times stay no times. The media times n to n + 1 of frame n become 2n to 2n + 1
// and 2n + 1 to 2n + 2. A sync point and a discontinuity belong to the first picture only,
// preroll to both.
void CDeinterlaceFilter::SplitFieldTimes(const OutputSampleSource& source, IMediaSample* output) {
    const int picture = OutputSampleIndex();
    const AM_SAMPLE2_PROPERTIES& props = source.Props;
    const bool startValid = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const bool stopValid = startValid && (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    if (stopValid) {
        REFERENCE_TIME middle = props.tStart + (props.tStop - props.tStart) / 2;
        REFERENCE_TIME start = picture == 0 ? props.tStart : middle;
        REFERENCE_TIME stop = picture == 0 ? middle : props.tStop;
        output->SetTime(&start, &stop);
    } else if (startValid && picture == 1) {
        REFERENCE_TIME start = props.tStart + m_rtHalfInputFrame;
        output->SetTime(m_rtHalfInputFrame > 0 ? &start : nullptr, nullptr);
    }
    if (picture == 1) {
        output->SetSyncPoint(FALSE);
        output->SetDiscontinuity(FALSE);
    }
    if (source.HasMediaTime) {
        LONGLONG first = picture == 0 ? 2 * source.MediaStart : source.MediaStart + source.MediaStop;
        LONGLONG last = picture == 0 ? source.MediaStart + source.MediaStop : 2 * source.MediaStop;
        output->SetMediaTime(&first, &last);
    }
}

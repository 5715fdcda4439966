// The motion mode's pictures in bands of lines, made at once on the run's threads. Each band
// is a call of the run's motion routine on a range of lines; the routine's contract makes the
// bands' bytes exactly those of the whole-picture call, and no two bands write one byte.
#include <cstdlib>

#include "filter/deinterlace_filter.h"

namespace {

// The threads a run uses at most unless MORVATH_THREADS says otherwise: past a few, the
// picture's lines come from memory faster than more threads could use them, and the reader
// and writer of a graph want processors of their own.
constexpr int32_t kDefaultThreads = 4;
// Pictures smaller than this (bytes of the output frame) are made in one call: the hand-off
// to the workers costs more than it saves there. Each band holds at least kLeastBandLines.
constexpr int64_t kLeastSplitBytes = 64 * 1024;
constexpr int32_t kLeastBandLines = 16;

struct BandJob {
    MotionRoutine routine;
    const EngineRecord* record;
    uint8_t* destination;
    MotionFields fields;
    MotionPicture picture;
    int32_t lines;
    int32_t bands;
};

void MakeBand(void* context, int32_t band) {
    const BandJob& job = *static_cast<const BandJob*>(context);
    MotionPicture picture = job.picture;
    picture.FirstLine = static_cast<int32_t>(static_cast<int64_t>(job.lines) * band / job.bands);
    picture.StopLine = static_cast<int32_t>(static_cast<int64_t>(job.lines) * (band + 1) / job.bands);
    job.routine(*job.record, job.destination, job.fields, picture);
}

}  // namespace

int32_t CDeinterlaceFilter::RunThreadCount() {
    char text[16];
    const DWORD length = GetEnvironmentVariableA("MORVATH_THREADS", text, sizeof text);
    if (length > 0 && length < sizeof text) {
        char* end = nullptr;
        const long count = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && count >= 1)
            return count > BandWorkers::kMostThreads ? BandWorkers::kMostThreads : static_cast<int32_t>(count);
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const int32_t processors = info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
    return processors < kDefaultThreads ? processors : kDefaultThreads;
}

void CDeinterlaceFilter::MakeMotionPicture(uint8_t* destination, const MotionFields& fields,
                                           const MotionPicture& picture) {
    // The lines the routine's bands count: a packed frame's, or the WorkFrame's copy region.
    const bool planar = m_pWorkFrame != nullptr;
    const int32_t lines = planar ? m_engine.Conversion.CopyLines : m_engine.Engine.ImageHeight;
    const int64_t pictureBytes =
        2 * static_cast<int64_t>(m_engine.Engine.ImageWidth) * static_cast<int64_t>(m_engine.Engine.ImageHeight);
    int32_t bands = m_nRunThreads;
    if (lines <= 0 || pictureBytes < kLeastSplitBytes)
        bands = 1;
    else if (bands > lines / kLeastBandLines)
        bands = lines / kLeastBandLines < 1 ? 1 : lines / kLeastBandLines;
    if (bands > 1) {
        m_workers.Start(bands);
        if (m_workers.Threads() < bands)
            bands = m_workers.Threads();
    }
    m_nLastBands.store(bands);
    if (bands <= 1) {
        m_fields.Motion(m_engine, destination, fields, picture);
        return;
    }
    BandJob job{m_fields.Motion, &m_engine, destination, fields, picture, lines, bands};
    m_workers.Run(bands, &MakeBand, &job);
    m_nSplitPictures.fetch_add(1);
}

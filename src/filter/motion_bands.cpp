// The motion mode's pictures in bands of lines, made at once on the run's threads. Each band
// is a call of the run's motion routine on a range of lines; the routine's contract makes the
// bands' bytes exactly those of the whole-picture call, and no two bands write one byte. The
// field matcher's choice for the picture is measured meanwhile as one more task; where it finds
// a clean weave, the weave then replaces the picture whole, so the bytes are those of the
// one-thread road, which measures first and makes the motion picture only where no weave is
// clean. Arriving packed frames are copied into the history in bands too.
#include <cstdlib>
#include <cstring>

#include "filter/deinterlace_filter.h"

namespace {

// The threads a run uses at most unless MORVATH_THREADS says otherwise. Measured on 720 x 480
// and 1920 x 1080 at the field rate, the tool's time falls up to about eight (where the
// workers watch for the next job rather than sleep) and not past it; the reader and writer of
// a graph want processors of their own as well.
constexpr int32_t kDefaultThreads = 8;
// Pictures smaller than this (bytes of the output frame) are made in one call: the hand-off
// to the workers costs more than it saves there. Workers that watch for jobs take one up at
// once; sleeping ones cost a wake-up each (tens of microseconds), which, on two processors
// shared with the graph's reader and writer, made 720 x 480 slower in bands and 1920 x 1080
// faster. Each band holds at least kLeastBandLines.
constexpr int64_t kLeastSplitBytesWatching = 64 * 1024;
constexpr int64_t kLeastSplitBytesSleeping = 1024 * 1024;
constexpr int32_t kLeastBandLines = 16;
// Copies are split in pieces of whole cache lines.
constexpr size_t kCopyAlign = 64;

struct PictureJob {
    MotionRoutine routine;
    const EngineRecord* record;
    uint8_t* destination;
    MotionFields fields;
    MotionPicture picture;
    int32_t lines;
    int32_t bands;
    const FieldMatchRun* match;
    MatchChoice choice;
};

// Task k < bands makes band k (the same thread, as a rule, for every picture); the last task
// measures the weave choice: the caller's second task, unless a thread done sooner takes it.
void MakePictureTask(void* context, int32_t task) {
    PictureJob& job = *static_cast<PictureJob*>(context);
    if (task == job.bands) {
        job.choice = job.match->Choose(job.fields, job.picture.KeptParity, job.picture.KeptIsFirst != 0);
        return;
    }
    const int32_t band = task;
    MotionPicture picture = job.picture;
    picture.FirstLine = static_cast<int32_t>(static_cast<int64_t>(job.lines) * band / job.bands);
    picture.StopLine = static_cast<int32_t>(static_cast<int64_t>(job.lines) * (band + 1) / job.bands);
    job.routine(*job.record, job.destination, job.fields, picture);
}

struct CopyJob {
    uint8_t* to;
    const uint8_t* from;
    size_t bytes;
    int32_t pieces;
};

void CopyPiece(void* context, int32_t piece) {
    const CopyJob& job = *static_cast<const CopyJob*>(context);
    auto edge = [&](int32_t k) {
        const size_t at = static_cast<size_t>(static_cast<uint64_t>(job.bytes) * static_cast<uint64_t>(k) /
                                              static_cast<uint64_t>(job.pieces));
        return k == job.pieces ? job.bytes : at - at % kCopyAlign;
    };
    const size_t start = edge(piece), stop = edge(piece + 1);
    std::memcpy(job.to + start, job.from + start, stop - start);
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
    const int32_t processors = ProcessorCount();
    return processors < kDefaultThreads ? processors : kDefaultThreads;
}

// The processors this process may run on (a process started with a narrower affinity gets
// fewer threads), else those the system reports.
int32_t CDeinterlaceFilter::ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

void CDeinterlaceFilter::ChooseRunThreads() {
    m_nRunThreads = RunThreadCount();
    // Workers watch for the next job only where the processors leave room for the graph's
    // other threads (a reader, a writer) beside the pool.
    m_bRunWatch = ProcessorCount() >= m_nRunThreads + 2;
    m_nRunLeastSplitBytes = m_nForcedLeastSplitBytes >= 0 ? m_nForcedLeastSplitBytes
                            : m_bRunWatch                 ? kLeastSplitBytesWatching
                                                          : kLeastSplitBytesSleeping;
}

int32_t CDeinterlaceFilter::BandsFor(int32_t lines) {
    const int64_t pictureBytes =
        2 * static_cast<int64_t>(m_engine.Engine.ImageWidth) * static_cast<int64_t>(m_engine.Engine.ImageHeight);
    int32_t bands = m_nRunThreads;
    if (lines <= 0 || pictureBytes < m_nRunLeastSplitBytes)
        bands = 1;
    else if (bands > lines / kLeastBandLines)
        bands = lines / kLeastBandLines < 1 ? 1 : lines / kLeastBandLines;
    if (bands > 1) {
        m_workers.Start(m_nRunThreads, m_bRunWatch);
        if (m_workers.Threads() < bands)
            bands = m_workers.Threads();
    }
    return bands;
}

void CDeinterlaceFilter::MakeMotionPicture(uint8_t* destination, const MotionFields& fields,
                                           const MotionPicture& picture) {
    // The lines the routine's bands count: a packed frame's, or the WorkFrame's copy region.
    const bool planar = m_pWorkFrame != nullptr;
    const int32_t lines = planar ? m_engine.Conversion.CopyLines : m_engine.Engine.ImageHeight;
    const int32_t bands = BandsFor(lines);
    m_nLastBands.store(bands);
    if (bands <= 1) {
        if (!m_match.Weave(m_engine, destination, fields, picture.KeptParity, picture.KeptIsFirst != 0))
            m_fields.Motion(m_engine, destination, fields, picture);
        return;
    }
    PictureJob job{m_fields.Motion, &m_engine, destination, fields, picture, lines, bands, &m_match, MatchNone};
    m_workers.Run(bands + 1, &MakePictureTask, &job);
    if (job.choice != MatchNone)
        m_match.WeaveChoice(m_engine, destination, fields, job.choice, picture.KeptParity);
    m_nSplitPictures.fetch_add(1);
}

void CDeinterlaceFilter::CopyIntoHistory(uint8_t* slot, const uint8_t* frame, size_t bytes) {
    const int32_t pieces = BandsFor(m_engine.Engine.ImageHeight);
    if (pieces <= 1) {
        std::memcpy(slot, frame, bytes);
        return;
    }
    CopyJob job{slot, frame, bytes, pieces};
    m_workers.Run(pieces, &CopyPiece, &job);
}

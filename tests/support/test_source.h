// CTestSource: a push source (CSourceBase) for tests in real graphs. One output pin offering
// one type; when the filter leaves the stopped state its own thread delivers N frames, then
// EndOfStream. Stopping or flushing mid-stream never hangs it. Its buffers come
// from an allocator of its own (CMemAllocator), announced to the downstream pin.
#pragma once

#include <streams.h>

#include "source_base.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What one delivered sample carries. The source fills it with defaults (times n·duration to
// (n + 1)·duration, sync point, discontinuity on the first sample, whole frame) and then lets
// the configuration change it.
struct TestSampleSettings {
    bool setTime = true;
    REFERENCE_TIME start = 0;
    bool stopValid = true;
    REFERENCE_TIME stop = 0;
    bool setMediaTime = false;
    LONGLONG mediaStart = 0, mediaStop = 0;
    bool syncPoint = true;
    bool discontinuity = false;
    bool preroll = false;
    long actualLength = -1;                  // -1: the whole frame
    std::shared_ptr<CMediaType> mediaType;   // a type change announced on this sample
    DWORD streamId = AM_STREAM_MEDIA;
    DWORD typeSpecificFlags = 0;
};

struct TestSourceConfig {
    std::string format = "YUY2";
    long width = 64;
    long height = 48;                        // negative: a top-down frame
    std::shared_ptr<CMediaType> rawType;     // offered instead of the format's type, as is
    int frameCount = 4;
    uint32_t seed = 1;
    REFERENCE_TIME frameDuration = 333333;
    // Frame contents (the frame buffer is frameBytes long); seeded random bytes otherwise.
    std::function<void(int index, uint8_t* frame, size_t frameBytes)> fillFrame;
    std::function<void(int index, TestSampleSettings& settings)> sampleSettings;
    long bufferBytes = 0;                    // allocator buffer size; 0: one frame (at least 1)
    long bufferCount = 2;
    DWORD frameDelayMs = 0;                  // wait between samples (stop and flush while flowing)
    // After this frame: BeginFlush downstream, one sample delivered during the flush (its
    // result is recorded), EndFlush, NewSegment; then the remaining frames.
    int flushAfterFrame = -1;
    bool endOfStream = true;
    bool stopOnFailure = true;               // a failed delivery ends the run
};

class CTestSource : public CSourceBase {
public:
    // A new source with one reference (the caller's).
    static CTestSource* Create(const TestSourceConfig& config);

    const TestSourceConfig& Config() const { return m_config; }
    size_t FrameSize() const { return m_frameBytes; }
    // The bytes of frame `index` as delivered. At most kDistinctFrames frames are made (at
    // creation); frame i carries the bytes of frame i mod kDistinctFrames.
    static constexpr int kDistinctFrames = 64;
    const std::vector<uint8_t>& Frame(int index) const {
        return m_frames[static_cast<size_t>(index) % m_frames.size()];
    }

    // Results of the last run of the pushing thread (WaitUntilDone: it has finished).
    std::vector<HRESULT> DeliverResults();     // one per delivered frame, in order
    HRESULT FlushReceiveResult();              // of the sample delivered during the flush
    HRESULT EndOfStreamResult();
    int Runs();                                // how many times the thread was started
    REFERENCE_TIME Position();                 // start of the last delivered sample (1 ms steps)

private:
    class COutputPin;
    friend class COutputPin;

    explicit CTestSource(const TestSourceConfig& config);
    ~CTestSource() override;

    void BeginRun() override;
    void Push() override;
    HRESULT DeliverFrame(int index, bool recordResult, HRESULT* result);

    TestSourceConfig m_config;
    CCritSec m_csResults;
    size_t m_frameBytes = 0;
    std::vector<std::vector<uint8_t>> m_frames;

    std::vector<HRESULT> m_results;
    HRESULT m_flushResult = E_PENDING;
    HRESULT m_eosResult = E_PENDING;
    int m_runs = 0;
    volatile LONG m_position = 0;  // in milliseconds
};

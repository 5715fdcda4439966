// The tool's sink: a renderer that writes every packed 4:2:2 frame it receives ("YUY2" or
// "UYVY") into an OpenDML AVI file or a YUV4MPEG2 stream, and can keep one frame aside for
// the snapshot.
#pragma once

#include "streams.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "avi_writer.h"
#include "com_ptr.h"
#include "frame_queue.h"
#include "y4m_writer.h"

class CAviSinkFilter;

class CAviSinkPin : public CBaseInputPin {
public:
    CAviSinkPin(CAviSinkFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CAviSinkPin() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    // Offers the pin's own allocator (CMemAllocator) rather than the platform's, so that a
    // Stop never depends on how the platform's allocator ends a GetBuffer that waits.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;

private:
    // The writer's thread: writes what Receive queued, in order, until the queue closes.
    void WriteBehind();

    // Frames written behind: enough for the disk's stalls, little memory at any size.
    static constexpr int kWriteBehind = 3;

    CAviSinkFilter* m_pSink;
    CCritSec m_csReceive;
    std::unique_ptr<FrameQueue> m_pQueue;  // frames received, not yet written (write-behind)
    std::thread m_writer;
    ComPtr<IMemAllocator> m_pOwnAllocator;
};

class CAviSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
    friend class CAviSinkPin;

public:
    // snapshotFrame: the index of the frame to keep a copy of, or -1.
    CAviSinkFilter(const std::wstring& path, const AviWriterSettings& settings, int64_t snapshotFrame, HRESULT* phr);
    ~CAviSinkFilter() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

    // An end of stream that comes while paused is reported when the filter runs: the graph
    // counts completions of a running graph only.
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // IAMFilterMiscFlags: a renderer, so that the graph waits for its EC_COMPLETE.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // The frame rate the file states, as the input's exact fraction (30000/1001 stays so);
    // without one, 10 000 000 over the connection's frame duration. Set before the run.
    void SetFrameRate(uint32_t rate, uint32_t scale) { m_rate = rate, m_scale = scale; }
    // Writes a YUV4MPEG2 stream instead of an AVI file ("-": standard output), stating the
    // pixel's shape aspectX:aspectY (0:0 when unknown). Set before the run.
    void WriteY4m(uint32_t aspectX, uint32_t aspectY) { m_bY4m = true, m_aspectX = aspectX, m_aspectY = aspectY; }
    // The reader of a Y4M pipe closed its end.
    bool ReaderGone() const { return m_bY4m && m_y4m.ReaderGone(); }

    // On (the default), frames are written on a thread of the sink's own, behind a small
    // queue, so that the disk and the filter work at once; off, Receive writes each frame
    // itself. Both give the same bytes. Set before the run.
    void SetWriteBehind(bool on) { m_bWriteBehind = on; }

    // The output's device limit made exact (ByteFile::SetSizeLimit), for each file this sink
    // opens: how a failing medium is met without one.
    void SetFileLimit(int64_t bytes, DWORD error) { m_fileLimit = bytes, m_fileLimitError = error; }

    uint32_t FramesWritten() const { return m_framesWritten.load(); }
    // The first failure of the run (opening, writing or closing the file, a short sample), or
    // empty; DWORD code in Win32 form when the system gave one.
    const std::string& Error() const { return m_error; }
    DWORD ErrorCode() const { return m_errorCode; }
    // True when the output could not be completed and was removed.
    bool Removed() const { return m_bRemoved; }
    // The kept frame (packed 4:2:2, 2W bytes per line) and its format, once received.
    const std::vector<uint8_t>& Snapshot() const { return m_snapshot; }
    uint32_t FourCC() const { return m_format.FourCC; }
    int32_t Width() const { return m_format.Width; }
    int32_t Height() const { return m_format.Height; }

private:
    void Fail(const std::string& what, DWORD code);
    // Writes one frame to the open output; false after saying why (Fail).
    bool WriteFrame(const uint8_t* data, uint32_t bytes);

    CCritSec m_csFilter;
    CAviSinkPin* m_pPin;
    std::wstring m_path;
    AviWriterSettings m_settings;
    AviWriter m_writer;
    Y4mWriter m_y4m;
    bool m_bY4m = false;
    uint32_t m_aspectX = 0, m_aspectY = 0;
    AviVideoFormat m_format{};
    bool m_bOpen = false;
    bool m_bEosPending = false;
    bool m_bRemoved = false;
    int64_t m_snapshotFrame;
    uint32_t m_rate = 0, m_scale = 0;
    int64_t m_fileLimit = -1;
    DWORD m_fileLimitError = ERROR_DISK_FULL;
    std::vector<uint8_t> m_snapshot;
    std::atomic<uint32_t> m_framesWritten{0};
    int64_t m_framesReceived = 0;  // by Receive, which keeps the snapshot's frame
    bool m_bWriteBehind = true;
    std::atomic<HRESULT> m_writeResult{S_OK};  // the write-behind's first failure
    std::mutex m_errorLock;
    std::string m_error;
    DWORD m_errorCode = 0;
};

// Writes progressive YUV4MPEG2 (Y4M), the stream that encoders read from a pipe: one header
// line, then "FRAME" and three 4:2:2 planes for each packed 4:2:2 frame ("YUY2" or "UYVY")
// given. Written without seeks, so the output may be standard output, a pipe or a file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Y4mFormat {
    uint32_t FourCC;  // of the packed frames: "YUY2" or "UYVY"
    int32_t Width, Height;
    uint32_t Rate, Scale;          // frames per second = Rate / Scale, exact
    uint32_t AspectX, AspectY;     // the pixel's shape; 0:0 when unknown
};

class Y4mWriter {
public:
    ~Y4mWriter() { Close(); }
    // "-" is standard output (left open at Close); any other name is created. Writes the
    // header; returns a Win32 error (ERROR_SUCCESS on success).
    DWORD Open(const std::wstring& path, const Y4mFormat& format);
    // One frame of 2W x H packed bytes, top line first; false once a write fails.
    bool WriteFrame(const uint8_t* packed);
    // False when a write of this run failed. The stream is closed (standard output only left).
    bool Close();

    uint32_t FramesWritten() const { return m_frames; }
    DWORD ErrorCode() const { return m_errorCode; }
    // A closed pipe: the reader at the other end has gone.
    bool ReaderGone() const {
        return m_errorCode == ERROR_BROKEN_PIPE || m_errorCode == ERROR_NO_DATA || m_errorCode == ERROR_PIPE_NOT_CONNECTED;
    }

private:
    bool WriteAll(const uint8_t* data, size_t bytes);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_ownHandle = false;
    Y4mFormat m_format{};
    std::vector<uint8_t> m_frame;  // "FRAME\n" and the three planes
    uint32_t m_frames = 0;
    DWORD m_errorCode = ERROR_SUCCESS;
};

/*
 * Splits packed 4:2:2 frames into planes and sends them, behind a text header, to one Win32
 * handle. Open picks the handle, writes the header and sizes one buffer, which WriteFrame then
 * refills for each frame. The first write error stays in m_errorCode and makes WriteAll refuse
 * further data until another Open clears it.
 */
#include "y4m_writer.h"

#include <cstdio>
#include <cstring>

#include "avi_file.h"

DWORD Y4mWriter::Open(const std::wstring& path, const Y4mFormat& format) {
    Close();
    m_format = format;
    m_frames = 0;
    m_errorCode = ERROR_SUCCESS;
    if (path == L"-") {
        // The handle itself: nothing of the C runtime's text mode sits between the planes and
        // the pipe, so every byte arrives as written.
        m_handle = GetStdHandle(STD_OUTPUT_HANDLE);
        // Keeps Close from closing the process's standard output.
        m_ownHandle = false;
        if (m_handle == nullptr || m_handle == INVALID_HANDLE_VALUE)
            return m_errorCode = ERROR_INVALID_HANDLE;
    } else {
        m_handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return m_errorCode = GetLastError();
        m_ownHandle = true;
    }
    char header[160];
    const int length = std::snprintf(header, sizeof(header), "YUV4MPEG2 W%ld H%ld F%lu:%lu Ip A%lu:%lu C422\n",
                                     long(format.Width), long(format.Height), static_cast<unsigned long>(format.Rate),
                                     static_cast<unsigned long>(format.Scale), static_cast<unsigned long>(format.AspectX),
                                     static_cast<unsigned long>(format.AspectY));
    // Y takes W x H bytes, U and V half of that each: 720 x 576 gives 414720 + 2 x 207360 =
    // 829440, plus 6 for the marker, which is set once here and not touched by WriteFrame.
    const size_t planes = size_t(format.Width) * size_t(format.Height) * 2;
    m_frame.assign(6 + planes, 0);
    std::memcpy(m_frame.data(), "FRAME\n", 6);
    if (!WriteAll(reinterpret_cast<const uint8_t*>(header), size_t(length)))
        return m_errorCode;
    return ERROR_SUCCESS;
}

bool Y4mWriter::WriteAll(const uint8_t* data, size_t bytes) {
    if (m_errorCode != ERROR_SUCCESS)
        return false;
    while (bytes > 0) {
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB.
        const DWORD chunk = DWORD(bytes < (size_t(1) << 30) ? bytes : (size_t(1) << 30));
        DWORD done = 0;
        // A write may take fewer bytes than asked, and the loop sends the rest. Success with zero
        // bytes counts as a failure, or the loop would never end.
        if (!WriteFile(m_handle, data, chunk, &done, nullptr) || done == 0) {
            m_errorCode = GetLastError();
            if (m_errorCode == ERROR_SUCCESS)
                m_errorCode = ERROR_WRITE_FAULT;
            return false;
        }
        data += done;
        bytes -= done;
    }
    return true;
}

bool Y4mWriter::WriteFrame(const uint8_t* packed) {
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    const size_t width = size_t(m_format.Width), height = size_t(m_format.Height), half = width / 2;
    uint8_t* y = m_frame.data() + 6;
    uint8_t* u = y + width * height;
    uint8_t* v = u + half * height;
    // "YUY2" is Y0 U Y1 V, "UYVY" U Y0 V Y1.
    const bool uyvy = m_format.FourCC == MakeFourCC('U', 'Y', 'V', 'Y');
    // In both layouts the second luma byte lies two after the first: 0 and 2 in "YUY2", 1 and 3 in
    // "UYVY".
    const int yAt = uyvy ? 1 : 0, uAt = uyvy ? 0 : 1, vAt = uyvy ? 2 : 3;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* line = packed + row * width * 2;
        for (size_t pair = 0; pair < half; ++pair) {
            const uint8_t* unit = line + pair * 4;
            y[2 * pair] = unit[yAt];
            y[2 * pair + 1] = unit[yAt + 2];
            u[pair] = unit[uAt];
            v[pair] = unit[vAt];
        }
        y += width;
        u += half;
        v += half;
    }
    // One write a frame: a reader that goes away leaves at most this frame cut short.
    if (!WriteAll(m_frame.data(), m_frame.size()))
        return false;
    ++m_frames;
    return true;
}

bool Y4mWriter::Close() {
    if (m_handle != INVALID_HANDLE_VALUE && m_ownHandle)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_ownHandle = false;
    // The error code outlives the handle, so ErrorCode and ReaderGone still answer after Close.
    return m_errorCode == ERROR_SUCCESS;
}

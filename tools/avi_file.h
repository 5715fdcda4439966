// Uncompressed AVI files on Windows: the layout and formats of avi_layout.h, and a small
// 64-bit file wrapper.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "avi_layout.h"

// A file opened for reading or for writing, with 64-bit positions. Reads and writes are
// unbuffered: the tool moves whole frames.
class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile() { Close(); }
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    // Win32 error code, ERROR_SUCCESS on success.
    DWORD OpenRead(const wchar_t* path);
    DWORD Create(const wchar_t* path);
    // Opens `path` for writing from its start, creating it where it is missing. An existing
    // file is not cut first: its bytes are overwritten in place, and the caller cuts the file
    // where its own bytes end (Truncate). Cutting a large file that the system still caches
    // frees all of its pages at once, and on some file systems (ext4) makes its close wait
    // until the new bytes are on their way to the disk.
    DWORD OpenForRewrite(const wchar_t* path);
    void Close();

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    int64_t Size() const;
    // Whole reads and writes: false on any shortfall.
    bool ReadAt(int64_t offset, void* data, uint32_t bytes);
    bool Write(const void* data, uint32_t bytes);
    bool WriteAt(int64_t offset, const void* data, uint32_t bytes);
    bool Seek(int64_t offset);
    int64_t Position() const { return m_position; }
    // Cuts the file at `offset` (at or before its end) and moves there.
    bool Truncate(int64_t offset);
    // The Win32 error of the last failed write, seek or truncation.
    DWORD WriteError() const { return m_writeError; }
    // Writes past `bytes` of file size fail as on a full disk, after the bytes that fit: the
    // limit a small device sets, made exact (-1, the default, sets none). `error` names another
    // failure of the device at that point (ERROR_WRITE_FAULT: a medium that fails).
    void SetSizeLimit(int64_t bytes, DWORD error = ERROR_DISK_FULL) { m_sizeLimit = bytes, m_limitError = error; }

private:
    bool Failed(DWORD error);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    int64_t m_position = 0;
    int64_t m_sizeLimit = -1;
    DWORD m_limitError = ERROR_DISK_FULL;
    DWORD m_writeError = ERROR_SUCCESS;
};

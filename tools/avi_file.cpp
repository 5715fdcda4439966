/*
 * Wraps one Win32 file handle and keeps its own copy of the file pointer in m_position, so that
 * sequential access needs no seek calls. Each open function closes the previous handle first and
 * restarts the position at zero. ReadAt and WriteAt go through Seek, and failed writes, positioned
 * writes and truncations leave their error code through Failed.
 */
#include "avi_file.h"

#include <algorithm>

DWORD ByteFile::OpenRead(const wchar_t* path) {
    Close();
    m_handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    m_position = 0;
    return IsOpen() ? ERROR_SUCCESS : GetLastError();
}

DWORD ByteFile::Create(const wchar_t* path) {
    Close();
    m_handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    m_position = 0;
    return IsOpen() ? ERROR_SUCCESS : GetLastError();
}

DWORD ByteFile::OpenForRewrite(const wchar_t* path) {
    Close();
    m_handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    m_position = 0;
    // OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when it succeeds on an existing file, so the
    // handle decides success, not the last error.
    return IsOpen() ? ERROR_SUCCESS : GetLastError();
}

void ByteFile::Close() {
    if (IsOpen())
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

int64_t ByteFile::Size() const {
    LARGE_INTEGER size;
    if (!IsOpen() || !GetFileSizeEx(m_handle, &size))
        return -1;
    return size.QuadPart;
}

bool ByteFile::Seek(int64_t offset) {
    // Skipping the system call is right only while m_position equals the real file pointer, which
    // is why reads and writes add the bytes actually moved, even on failure.
    if (offset == m_position)
        return true;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN))
        return false;
    m_position = offset;
    return true;
}

bool ByteFile::ReadAt(int64_t offset, void* data, uint32_t bytes) {
    if (!IsOpen() || offset < 0 || !Seek(offset))
        return false;
    DWORD done = 0;
    const bool ok = ReadFile(m_handle, data, bytes, &done, nullptr) && done == bytes;
    m_position += done;
    return ok;
}

bool ByteFile::Failed(DWORD error) {
    // A failure never records ERROR_SUCCESS: a zero code becomes ERROR_WRITE_FAULT.
    m_writeError = error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
    return false;
}

bool ByteFile::Write(const void* data, uint32_t bytes) {
    if (!IsOpen())
        return Failed(ERROR_INVALID_HANDLE);
    // With a limit of 100 and the position at 90, a 20-byte write puts 10 bytes on disk, then
    // fails with m_limitError.
    uint32_t allowed = bytes;
    if (m_sizeLimit >= 0 && m_position + int64_t(bytes) > m_sizeLimit)
        allowed = uint32_t(std::max<int64_t>(0, m_sizeLimit - m_position));
    DWORD done = 0;
    const bool wrote = WriteFile(m_handle, data, allowed, &done, nullptr) != 0;
    // A write that the system cuts short without an error has met the end of the device.
    const DWORD error = !wrote ? GetLastError() : done < allowed ? ERROR_DISK_FULL : m_limitError;
    const bool ok = wrote && done == allowed;
    m_position += done;
    if (ok && allowed == bytes)
        return true;
    return Failed(error);
}

bool ByteFile::WriteAt(int64_t offset, const void* data, uint32_t bytes) {
    if (!IsOpen() || !Seek(offset))
        return Failed(GetLastError());
    return Write(data, bytes);
}

bool ByteFile::Truncate(int64_t offset) {
    // SetEndOfFile cuts at the current file pointer, so the seek must come first.
    if (!IsOpen() || !Seek(offset) || !SetEndOfFile(m_handle))
        return Failed(GetLastError());
    return true;
}

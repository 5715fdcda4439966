#include "avi_file.h"

#include <algorithm>

std::string FourCCText(uint32_t fourCC) {
    if (fourCC == BI_RGB)
        return "RGB";
    if (fourCC == BI_BITFIELDS)
        return "BITFIELDS";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = char((fourCC >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

int64_t UncompressedFrameBytes(uint32_t compression, int32_t bitCount, int64_t width, int64_t height) {
    if (width <= 0 || height == 0)
        return -1;
    // Past 2^31 lines of 2^31 pixels the products below would overflow 64 bits.
    constexpr int64_t kLargest = int64_t(1) << 31;
    if (width > kLargest || height > kLargest || height < -kLargest)
        return INT64_MAX;
    if (height < 0)
        height = -height;
    switch (compression) {
    case BI_RGB:
    case BI_BITFIELDS:
        if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
            return -1;
        return (width * bitCount + 31) / 32 * 4 * height;  // lines padded to 4 bytes
    case MakeFourCC('Y', 'U', 'Y', '2'):
    case MakeFourCC('U', 'Y', 'V', 'Y'):
    case MakeFourCC('Y', 'V', 'Y', 'U'):
        return 2 * width * height;
    case MakeFourCC('Y', 'V', '1', '2'):
    case MakeFourCC('I', '4', '2', '0'):
    case MakeFourCC('I', 'Y', 'U', 'V'):
    case MakeFourCC('N', 'V', '1', '2'):
        return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    case MakeFourCC('Y', 'V', 'U', '9'):
    case MakeFourCC('Y', 'U', 'V', '9'):
        return width * height + 2 * ((width + 3) / 4) * ((height + 3) / 4);
    case MakeFourCC('Y', '4', '1', 'P'):
        return height * ((width + 7) / 8 * 12);
    case MakeFourCC('Y', '8', '0', '0'):
    case MakeFourCC('G', 'R', 'E', 'Y'):
        return width * height;
    default:
        return -1;
    }
}

int32_t FourCCBitCount(uint32_t compression) {
    switch (compression) {
    case MakeFourCC('Y', 'U', 'Y', '2'):
    case MakeFourCC('U', 'Y', 'V', 'Y'):
    case MakeFourCC('Y', 'V', 'Y', 'U'):
        return 16;
    case MakeFourCC('Y', 'V', '1', '2'):
    case MakeFourCC('I', '4', '2', '0'):
    case MakeFourCC('I', 'Y', 'U', 'V'):
    case MakeFourCC('N', 'V', '1', '2'):
    case MakeFourCC('Y', '4', '1', 'P'):
        return 12;
    case MakeFourCC('Y', 'V', 'U', '9'):
    case MakeFourCC('Y', 'U', 'V', '9'):
        return 9;
    case MakeFourCC('Y', '8', '0', '0'):
    case MakeFourCC('G', 'R', 'E', 'Y'):
        return 8;
    default:
        return 0;
    }
}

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
    m_writeError = error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
    return false;
}

bool ByteFile::Write(const void* data, uint32_t bytes) {
    if (!IsOpen())
        return Failed(ERROR_INVALID_HANDLE);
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
    if (!IsOpen() || !Seek(offset) || !SetEndOfFile(m_handle))
        return Failed(GetLastError());
    return true;
}

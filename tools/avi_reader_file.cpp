// AviReader on Windows: the file that Open(path) opens, read through ByteFile.
#include "avi_file.h"
#include "avi_reader.h"

namespace {

class FileSource : public AviByteSource {
public:
    ByteFile File;
    int64_t Size() const override { return File.Size(); }
    bool ReadAt(int64_t offset, void* data, uint32_t bytes) override { return File.ReadAt(offset, data, bytes); }
};

}  // namespace

AviOpenResult AviReader::Open(const wchar_t* path) {
    Reset();
    auto source = std::make_unique<FileSource>();
    m_win32Error = source->File.OpenRead(path);
    if (m_win32Error != ERROR_SUCCESS)
        return Refuse(AviOpenResult::CannotOpen, "cannot open the file");
    if (source->Size() < 0) {
        m_win32Error = GetLastError();
        return Refuse(AviOpenResult::CannotOpen, "cannot read the file");
    }
    // A directory opens on some systems but reads nothing; an empty file reads nothing without
    // an error.
    if (source->Size() == 0) {
        uint8_t probe;
        SetLastError(ERROR_SUCCESS);
        if (!source->File.ReadAt(0, &probe, 1) && GetLastError() != ERROR_SUCCESS && GetLastError() != ERROR_HANDLE_EOF) {
            m_win32Error = GetLastError();
            return Refuse(AviOpenResult::CannotOpen, "cannot read the file");
        }
    }
    m_ownedSource = std::move(source);
    return Parse(*m_ownedSource);
}

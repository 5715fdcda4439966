/*
 * Tells what a path names and checks, before any long work, that an output can be written there.
 * CheckOutputPath sorts out standard output, pipes, devices, directories and existing files in
 * turn, each with its own message, and then tries a real open. SameFile compares what two paths
 * lead to, not their spelling.
 */
#include "paths.h"

#include <windows.h>

#include "messages.h"

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

PathKind KindOf(const std::wstring& path) {
    // Asking only for attributes and sharing everything lets this open succeed on files that
    // others are using. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened at all.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that cannot be opened for another reason also ends as Missing, unless its attributes
    // show a directory.
    if (file == INVALID_HANDLE_VALUE)
        return IsDirectory(path) ? PathKind::Directory : PathKind::Missing;
    PathKind kind = PathKind::File;
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            kind = PathKind::Directory;
        break;
    }
    case FILE_TYPE_PIPE: kind = PathKind::Pipe; break;
    default: kind = PathKind::Device; break;
    }
    CloseHandle(file);
    return kind;
}

// Null for File, Directory and Missing, so callers must deal with those themselves.
const char* NotAFile(PathKind kind) {
    return kind == PathKind::Pipe ? "a pipe" : kind == PathKind::Device ? "a device" : nullptr;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

namespace {
// info is filled in only when the result is true.
bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}
}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!FileIdentity(a, x) || !FileIdentity(b, y))
        return false;
    // The volume's serial number and the two halves of the file index together identify a file, so
    // hard links and relative spellings of one file match. If either path cannot be opened, the
    // answer is false.
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

int CheckOutputPath(const std::wstring& path, bool overwrite, const char* what) {
    const std::string name = Utf8(path);
    if (path == L"-")
        return UsageFail(std::string(what) + " cannot be standard output (-): an AVI file is written with seeks; name a file");
    if (const char* notAFile = NotAFile(KindOf(path)))
        return Fail(kExitOutputError, std::string(what) + " " + name + " is " + notAFile +
                                          ", not a file: an AVI file is written with seeks");
    if (IsDirectory(path))
        return Fail(kExitOutputError, std::string(what) + " " + name + " is a directory");
    // Remembered because it picks both the way of opening and whether the file is deleted
    // afterwards.
    const bool existed = FileExists(path);
    if (existed && !overwrite) {
        Fail(kExitOutputError, std::string(what) + " " + name + " exists; add -y (--overwrite) to replace it");
        return kExitOutputError;
    }
    // Opened for writing without changing it; a new file is removed again.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, existed ? OPEN_EXISTING : CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail(kExitOutputError, "cannot write " + std::string(what) + " " + name + ": " +
                                          HResultText(HRESULT_FROM_WIN32(GetLastError())));
    CloseHandle(file);
    // Only a file that this check created is removed; CREATE_NEW fails if one has appeared
    // meanwhile, so that one is not deleted.
    if (!existed)
        DeleteFileW(path.c_str());
    return kExitOk;
}

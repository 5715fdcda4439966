// Checks on the files named on the command line, made before any work starts, so that a
// mistake is reported at once and nothing is overwritten by accident.
#pragma once

#include <string>

bool IsDirectory(const std::wstring& path);

// What a name leads to. A pipe (a FIFO, a shell's <(...)) and a device (/dev/null, NUL) cannot
// hold an AVI file, which is read and written with seeks. The name is opened for its
// attributes only, which waits for no writer or reader at a pipe's other end.
enum class PathKind { Missing, File, Directory, Pipe, Device };
PathKind KindOf(const std::wstring& path);
// "a pipe", "a device", or null for a name that may hold an AVI file.
const char* NotAFile(PathKind kind);
bool FileExists(const std::wstring& path);
// True when both names lead to the same existing file (whatever the spelling of the path).
bool SameFile(const std::wstring& a, const std::wstring& b);

// Whether `path` may receive a new file: not "-", a pipe or a device, not a directory, not an existing file unless
// `overwrite`, and creatable (a file that did not exist is removed again). Returns an exit code
// (kExitOk when it may), having printed why not; `what` names the file in the message.
int CheckOutputPath(const std::wstring& path, bool overwrite, const char* what);

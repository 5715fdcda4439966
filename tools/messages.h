// What the tool tells people: its exit codes, and one-line messages on standard error, each
// starting with "morvath: ".
#pragma once

#include <windows.h>

#include <string>

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitInputUnreadable = 2,
    kExitNotUncompressedAvi = 3,
    kExitFormatRefused = 4,
    kExitGraphError = 5,
    kExitOutputError = 6,
    kExitInterrupted = 130,  // the shell's code for a program ended by Ctrl-C
};

std::string Utf8(const std::wstring& text);

// "0x80040217 (No combination of intermediate filters could be found ...)": the text from the
// system's messages, else from the DirectShow runtime's own table.
std::string HResultText(HRESULT hr);

// Prints the message and returns the code.
int Fail(int code, const std::string& message);
// A wrong command line: the message, then where to look.
int UsageFail(const std::string& message);
int GraphFail(const std::string& what, HRESULT hr);
bool IsDiskFull(DWORD error);
// "no space left on device" for a full disk, else the HRESULT text of the Win32 error.
std::string WriteErrorText(DWORD error);
// Something the user should know that does not stop the run.
void Note(const std::string& message);

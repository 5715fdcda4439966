/*
 * Turns wide text, HRESULTs and Win32 errors into UTF-8 and prints it to standard error. The
 * failure printers return the exit code they were given or stand for, so a caller can report and
 * return in one statement. Win32 errors become HRESULTs first, which leaves HResultText as the one
 * place that looks up texts.
 */
#include "messages.h"

#include <cstdio>

// The first call measures, the second fills. The length is passed explicitly, so no terminating
// null is counted. Empty text returns early because WideCharToMultiByte fails on a length of 0.
std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string HResultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
    WCHAR text[512] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0,
                                  text, 512, nullptr);
    if (length == 0) {
        if (HMODULE quartz = LoadLibraryW(L"quartz.dll")) {
            using GetErrorText = DWORD(WINAPI*)(HRESULT, WCHAR*, DWORD);
            auto getText = reinterpret_cast<GetErrorText>(reinterpret_cast<void*>(GetProcAddress(quartz, "AMGetErrorTextW")));
            if (getText != nullptr)
                length = getText(hr, text, 512);
        }
    }
    // System texts end in a full stop and a line break; trimmed, error 5 reads "0x80070005 (Access
    // is denied)".
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    return message.empty() ? std::string(code) : std::string(code) + " (" + Utf8(message) + ")";
}

int Fail(int code, const std::string& message) {
    // Keeps earlier output ahead of the message when both streams share a destination.
    std::fflush(stdout);
    std::fprintf(stderr, "morvath: %s\n", message.c_str());
    return code;
}

int UsageFail(const std::string& message) {
    Fail(kExitUsage, message);
    std::fputs("see morvath --help\n", stderr);
    return kExitUsage;
}

bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::string WriteErrorText(DWORD error) {
    if (IsDiskFull(error))
        return "no space left on device";
    return HResultText(HRESULT_FROM_WIN32(error));
}

int GraphFail(const std::string& what, HRESULT hr) { return Fail(kExitGraphError, what + ": " + HResultText(hr)); }

void Note(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "morvath: %s\n", message.c_str());
}

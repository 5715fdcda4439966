#include "console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {
HANDLE g_interrupt = nullptr;  // manual reset: set once, stays set
HANDLE g_handled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(g_interrupt);
    // For these the system ends the process as soon as the handler returns: hold it until
    // the output is complete (the system allows a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_handled, 4500);
    return TRUE;
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}
}  // namespace

void UseLfLineEnds() {
    const struct {
        FILE* Stream;
        DWORD Handle;
    } streams[] = {{stdout, STD_OUTPUT_HANDLE}, {stderr, STD_ERROR_HANDLE}};
    for (const auto& s : streams) {
        DWORD mode = 0;
        const HANDLE handle = GetStdHandle(s.Handle);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && !GetConsoleMode(handle, &mode))
            _setmode(_fileno(s.Stream), _O_BINARY);
    }
}

void InstallInterruptHandler() {
    g_interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_interrupt != nullptr && g_handled != nullptr)
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Wine passes a SIGINT on to a 32-bit console program as Ctrl-C but not to a 64-bit one, so
// the Linux wrapper also names a file in MORVATH_STOP_FILE and creates it on a signal.
bool StopFileExists() {
    static wchar_t path[MAX_PATH];
    static bool read = false;
    if (!read) {
        read = true;
        const DWORD length = GetEnvironmentVariableW(L"MORVATH_STOP_FILE", path, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            path[0] = 0;
    }
    return path[0] != 0 && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool Interrupted() {
    if (g_interrupt == nullptr)
        return false;
    if (WaitForSingleObject(g_interrupt, 0) != WAIT_OBJECT_0 && StopFileExists())
        SetEvent(g_interrupt);
    return WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0;
}

HANDLE InterruptEvent() { return g_interrupt; }

void InterruptHandled() {
    if (g_handled != nullptr)
        SetEvent(g_handled);
}

// Standard error is a terminal: a console, or (under Wine) a pipe that the wrapper relays to a
// terminal and says so.
bool StderrIsTerminal() {
    if (_isatty(_fileno(stderr)))
        return true;
    wchar_t value[4];
    const DWORD length = GetEnvironmentVariableW(L"MORVATH_STDERR_TERMINAL", value, 4);
    return length == 1 && value[0] == L'1';
}

ProgressLine::ProgressLine(bool wanted) : m_show(wanted && StderrIsTerminal()) {
    QueryPerformanceFrequency(&m_frequency);
    m_start = Now();
}

double ProgressLine::Seconds() const { return double(Now().QuadPart - m_start.QuadPart) / double(m_frequency.QuadPart); }

void ProgressLine::Show(int64_t done, int64_t total) {
    if (!m_show)
        return;
    const double seconds = Seconds();
    std::fprintf(stderr, "\r  frame %lld of %lld  %.1f frames/s   ", static_cast<long long>(done),
                 static_cast<long long>(total), seconds > 0 ? double(done) / seconds : 0.0);
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::Clear() {
    if (m_shown) {
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
    }
}

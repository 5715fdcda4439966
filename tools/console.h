// The tool's console: interrupts and the progress line.
// Ctrl-C, Ctrl-Break, closing the console window, logoff and shutdown all count as an
// interrupt, and so does the file named by MORVATH_STOP_FILE once it exists (the Linux
// wrapper's way to pass a signal on); under Wine a SIGINT sent to a 32-bit program arrives as
// Ctrl-C.
#pragma once

#include <windows.h>

#include <cstdint>

// Standard output and error that are not a console (a file, a pipe) get bare LF line ends, as
// logs, pipes and scripts on either system expect; a console keeps its CR LF.
void UseLfLineEnds();

// Installs the console handler; from then on an interrupt sets InterruptEvent() instead of
// ending the process, so that the tool can finish its output first.
void InstallInterruptHandler();
bool Interrupted();
HANDLE InterruptEvent();
// The output is complete: a console close or shutdown that waits in the handler (the system
// ends the process when the handler returns) may now let the process go.
void InterruptHandled();

// "frame 120 of 300  95.2 frames/s" on standard error, redrawn in place; shown only when
// standard error is a terminal, so that logs and pipes never receive cursor moves.
class ProgressLine {
public:
    explicit ProgressLine(bool wanted);
    double Seconds() const;
    void Show(int64_t done, int64_t total);
    void Clear();

private:
    bool m_show;
    bool m_shown = false;
    LARGE_INTEGER m_frequency, m_start;
};

// The tool's main job: one AVI file through a real filter graph (a source, the filter from
// Morvath.ax, our AVI writer), and the filter's own answers for --cpu-level.
#pragma once

#include <cstdint>
#include <string>

#include "avi_writer.h"

struct Options {
    std::wstring Input, Output, SnapshotPath;
    int64_t SnapshotFrame = -1;
    bool Deinterlace = true;
    long Mode = 2;        // DEINTERLACE_MODE_MOTION (the tool's default), _BLEND or _ADAPTIVE
    long FieldOrder = 0;  // DEINTERLACE_FIELD_ORDER_AUTO, _TOP_FIRST or _BOTTOM_FIRST
    long Rate = 1;        // DEINTERLACE_OUTPUT_RATE_FRAME or DEINTERLACE_OUTPUT_RATE_FIELD
    bool SystemSplitter = false;
    bool Quiet = false;
    bool Overlap = true;  // reading ahead and writing behind on threads of their own
    bool Overwrite = false;
    AviWriterSettings Writer;
};

// Output frames for each input frame: 2 at the field rate in a mode that keeps a field (the
// blend stays at the frame rate), else 1.
int64_t OutputFramesPerInput(const Options& options);

// True for an output written as a YUV4MPEG2 stream: "-" (standard output) or a name ending
// ".y4m" in any case.
bool IsY4mOutput(const std::wstring& path);

// Runs the conversion and returns the tool's exit code, having printed what happened.
int Deinterlace(const Options& options);

// Prints the processor level that the filter reads (0 to 4); returns the exit code.
int PrintCpuLevel();

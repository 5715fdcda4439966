// The peer of the adaptive and motion-adaptive rows: ffmpeg's bwdif through libavfilter's public
// API (buffersrc, bwdif, buffersink) on planar 4:2:2 frames of the packed frames' byte count.
#pragma once

#include <benchmark/benchmark.h>

// One frame pushed and its output taken per iteration: one frame (mode=send_frame) or both
// fields' frames (mode=send_field, fieldRate true); bytes processed count the input frame.
void RunBwdif(benchmark::State& state, int width, int height, bool fieldRate);

// SPDX-License-Identifier: GPL-3.0-or-later
// Instruction counts for the figures that wall time on a busy machine blurs.
// Under callgrind (bench/instructions runs the benchmarks so), a benchmark
// first runs a number of frames of its loop between a zeroing and a dump of
// the counters, all threads together, named after the benchmark; the count
// comes from SKERVALIN_INSTRUCTION_FRAMES (30 unless set). Anywhere else this
// does nothing.
#pragma once

#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdlib>

inline bool CountingInstructions() { return RUNNING_ON_VALGRIND != 0; }

inline int InstructionFrames()
{
    const char* frames = std::getenv("SKERVALIN_INSTRUCTION_FRAMES");
    return frames != nullptr && std::atoi(frames) > 0 ? std::atoi(frames) : 30;
}

template <typename Frame>
void CountInstructions(const char* name, Frame frame)
{
    if (!CountingInstructions()) return;
    const int frames = InstructionFrames();
    // A dump zeroes every thread's counters; zeroing alone clears only this
    // thread's, and the encoder's other threads would carry theirs over.
    CALLGRIND_DUMP_STATS_AT("(before)");
    for (int i = 0; i < frames; ++i) frame(int64_t(i));
    CALLGRIND_DUMP_STATS_AT(name);
}

// A sampling profiler for benchmarks: where the processor time of this
// process goes, our own code or the GL driver.
#pragma once

#include <cstdint>

struct SampleShares {
    int64_t total = 0;  // samples taken (0 when sampling was not allowed)
    // Samples in the C library's leaf routines (copies, fills) count for their caller.
    int64_t own = 0;     // in this program (the show's code is linked into it) or the maths library
    int64_t driver = 0;  // in the GL libraries, Mesa's driver, LLVM, or code LLVM generated
    int64_t other = 0;   // SDL, the C library called from elsewhere, the vDSO and everything else
};

// Starts sampling the processor time of each thread the process has now, at about hz samples
// per second of that thread's time, in user space. Every sample costs an interrupt: at 10,000
// per second frames took 1.4 x as long, at 1,000 no measurable longer. Needs
// kernel.perf_event_paranoid at 2 or below (or root); otherwise says so once and takes none.
void sampler_start(int hz);
// Stops sampling and classifies what was taken since sampler_start.
SampleShares sampler_stop();

// SIGPROF-driven sampling: the handler only stores the interrupted
// instruction address; classification by shared object happens afterwards.
#include "bench/sampler.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/time.h>
#include <ucontext.h>

static const int MAX_SAMPLES = 1 << 20;
static uintptr_t sample_pcs[MAX_SAMPLES];      // written only by the signal handler
// The word on top of the stack at the sample: inside a leaf such as memcpy,
// which pushes nothing, it is the return address into the caller.
static uintptr_t sample_callers[MAX_SAMPLES];  // written only by the signal handler
static std::atomic<int> sample_count{0};

static void on_profile_signal(int, siginfo_t*, void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const int i = sample_count.fetch_add(1, std::memory_order_relaxed);
    if (i < MAX_SAMPLES) {
        sample_pcs[i] = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
        sample_callers[i] = *(const uintptr_t*)uc->uc_mcontext.gregs[REG_RSP];
    }
}

void sampler_start(int hz)
{
    sample_count.store(0);
    struct sigaction action {};
    action.sa_sigaction = on_profile_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPROF, &action, nullptr);
    itimerval timer {};
    timer.it_interval.tv_usec = 1000000 / (hz > 0 ? hz : 1000);
    timer.it_value = timer.it_interval;
    setitimer(ITIMER_PROF, &timer, nullptr);
}

static bool contains(const char* text, const char* part)
{
    return text && strstr(text, part) != nullptr;
}

enum Side { OWN, DRIVER, LIBC, OTHER };

static Side side_of(uintptr_t pc, const void* own_base)
{
    Dl_info info {};
    // Anonymous executable memory here is llvmpipe's generated shader code.
    if (dladdr((void*)pc, &info) == 0 || !info.dli_fname) return DRIVER;
    if (info.dli_fbase == own_base || contains(info.dli_fname, "libm.so")) return OWN;
    const char* const driver_parts[] = {"libGL", "libOpenGL", "libEGL", "dri.so", "gallium", "libLLVM", "glapi", "libGLU"};
    for (const char* part : driver_parts)
        if (contains(info.dli_fname, part)) return DRIVER;
    if (contains(info.dli_fname, "libc.so")) return LIBC;
    return OTHER;
}

SampleShares sampler_stop()
{
    itimerval off {};
    setitimer(ITIMER_PROF, &off, nullptr);
    signal(SIGPROF, SIG_IGN);
    SampleShares shares;
    Dl_info self {};
    dladdr((void*)&sampler_start, &self);
    const int n = sample_count.load() < MAX_SAMPLES ? sample_count.load() : MAX_SAMPLES;
    for (int i = 0; i < n; i++) {
        shares.total++;
        Side side = side_of(sample_pcs[i], self.dli_fbase);
        // The C library's copies and fills work for whoever called them.
        if (side == LIBC) side = side_of(sample_callers[i], self.dli_fbase);
        if (side == OWN) shares.own++;
        else if (side == DRIVER) shares.driver++;
        else shares.other++;
    }
    return shares;
}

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
static uintptr_t sample_pcs[MAX_SAMPLES];  // written only by the signal handler
static std::atomic<int> sample_count{0};

static void on_profile_signal(int, siginfo_t*, void* context)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const int i = sample_count.fetch_add(1, std::memory_order_relaxed);
    if (i < MAX_SAMPLES) sample_pcs[i] = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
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
        Dl_info info {};
        const bool known = dladdr((void*)sample_pcs[i], &info) != 0 && info.dli_fname;
        shares.total++;
        if (!known) {
            // Anonymous executable memory here is llvmpipe's generated shader code.
            shares.driver++;
        } else if (info.dli_fbase == self.dli_fbase || contains(info.dli_fname, "libm.so")) {
            shares.own++;
        } else if (contains(info.dli_fname, "libGL") || contains(info.dli_fname, "libEGL") ||
                   contains(info.dli_fname, "dri.so") || contains(info.dli_fname, "gallium") ||
                   contains(info.dli_fname, "libLLVM") || contains(info.dli_fname, "glapi") ||
                   contains(info.dli_fname, "libGLU")) {
            shares.driver++;
        } else {
            shares.other++;
        }
    }
    return shares;
}

// Real Fourier transforms on Linux: kissfft.
#include "platform/platform.h"

#include <kiss_fftr.h>

// Puts kissfft's forward real transform behind a handle and lets it write straight into the
// caller's bins, which relies on the equal sizes checked here.
static_assert(sizeof(FftBin) == sizeof(kiss_fft_cpx), "bins are kissfft's complex values");

struct RealFft {
    kiss_fftr_cfg config = nullptr;
};

RealFft* real_fft_new(int n)
{
    RealFft* fft = new RealFft();
    fft->config = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    return fft;
}

// The output needs room for n / 2 + 1 bins: 513 for n = 1024.
void real_fft_run(RealFft* fft, const float* input, FftBin* output)
{
    kiss_fftr(fft->config, input, reinterpret_cast<kiss_fft_cpx*>(output));
}

void real_fft_free(RealFft* fft)
{
    if (!fft) return;
    kiss_fftr_free(fft->config);
    delete fft;
}

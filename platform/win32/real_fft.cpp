// Real Fourier transforms on Windows, where kissfft is not at hand: an
// iterative radix-2 transform of the values as complex numbers, in double
// precision, rounded to float once at the end.
#include "platform/platform.h"

#include <cmath>
#include <complex>
#include <vector>

struct RealFft {
    int n = 0;
    int bits = 0;
    std::vector<std::complex<double>> twiddle;  // n/2 roots of unity
    std::vector<std::complex<double>> work;
};

RealFft* real_fft_new(int n)
{
    RealFft* fft = new RealFft();
    fft->n = n;
    while ((1 << fft->bits) < n) fft->bits++;
    fft->twiddle.resize((size_t)n / 2);
    for (int k = 0; k < n / 2; k++) fft->twiddle[(size_t)k] = std::polar(1.0, -2.0 * M_PI * k / n);
    fft->work.resize((size_t)n);
    return fft;
}

void real_fft_run(RealFft* fft, const float* input, FftBin* output)
{
    const int n = fft->n;
    std::vector<std::complex<double>>& w = fft->work;
    // Bit-reversed order, then butterflies of growing span.
    for (int i = 0; i < n; i++) {
        int reversed = 0;
        for (int b = 0; b < fft->bits; b++)
            if (i & (1 << b)) reversed |= 1 << (fft->bits - 1 - b);
        w[(size_t)reversed] = std::complex<double>(input[i], 0.0);
    }
    for (int span = 1; span < n; span *= 2) {
        const int step = n / (2 * span);
        for (int start = 0; start < n; start += 2 * span) {
            for (int j = 0; j < span; j++) {
                const std::complex<double> odd = fft->twiddle[(size_t)(j * step)] * w[(size_t)(start + j + span)];
                w[(size_t)(start + j + span)] = w[(size_t)(start + j)] - odd;
                w[(size_t)(start + j)] += odd;
            }
        }
    }
    for (int k = 0; k <= n / 2; k++) {
        output[k].r = (float)w[(size_t)k].real();
        output[k].i = (float)w[(size_t)k].imag();
    }
}

void real_fft_free(RealFft* fft)
{
    delete fft;
}

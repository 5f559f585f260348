// The spectrum's FFT on Windows, where kissfft is not at hand: an iterative
// radix-2 transform of the FFT_SIZE real window values as complex numbers,
// in double precision (the result is rounded to float once, at the end).
#include "platform/platform_local.h"

#include <cmath>
#include <complex>

static const double PI = 3.14159265358979323846;

static_assert((FFT_SIZE & (FFT_SIZE - 1)) == 0, "the transform needs a power of two");

// Written only by fft_magnitudes (main thread); the twiddles once, on first use.
static std::complex<double> twiddle[FFT_SIZE / 2];
static bool twiddle_made = false;
static std::complex<double> work[FFT_SIZE];

void fft_magnitudes(const float* input, float* magnitudes)
{
    if (!twiddle_made) {
        for (int k = 0; k < FFT_SIZE / 2; k++) twiddle[k] = std::polar(1.0, -2.0 * PI * k / FFT_SIZE);
        twiddle_made = true;
    }
    // Bit-reversed order, then butterflies of growing span.
    int bits = 0;
    while ((1 << bits) < FFT_SIZE) bits++;
    for (int i = 0; i < FFT_SIZE; i++) {
        int reversed = 0;
        for (int b = 0; b < bits; b++)
            if (i & (1 << b)) reversed |= 1 << (bits - 1 - b);
        work[reversed] = std::complex<double>(input[i], 0.0);
    }
    for (int span = 1; span < FFT_SIZE; span *= 2) {
        const int step = FFT_SIZE / (2 * span);
        for (int start = 0; start < FFT_SIZE; start += 2 * span) {
            for (int j = 0; j < span; j++) {
                const std::complex<double> odd = twiddle[j * step] * work[start + j + span];
                work[start + j + span] = work[start + j] - odd;
                work[start + j] += odd;
            }
        }
    }
    for (int k = 0; k < SPECTRUM_BINS; k++) magnitudes[k] = (float)std::abs(work[k]);
}

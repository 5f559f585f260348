// The spectrum of our sound library on PCM made here, held to a direct DFT of
// the same window: kissfft on Linux and our own FFT on Windows must give the
// same magnitudes, so the analysis counts the same beats on both. Runs on
// both systems (under Wine for Windows).
#include "platform/platform_local.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double PI = 3.14159265358979323846;

// A stream over interleaved stereo made from one function per channel.
template <typename Left, typename Right>
FSOUND_STREAM make_stream(int64_t frames, Left left, Right right, bool loop = false)
{
    FSOUND_STREAM s;
    s.samples.resize((size_t)frames * 2);
    for (int64_t i = 0; i < frames; i++) {
        s.samples[(size_t)(2 * i)] = (int16_t)std::lround(left(i) * 32767.0);
        s.samples[(size_t)(2 * i + 1)] = (int16_t)std::lround(right(i) * 32767.0);
    }
    s.frames = frames;
    s.loop = loop;
    return s;
}

// The magnitude the spectrum should give for bin k: a direct DFT in double
// precision of the same mono window, scaled by 2/1024 and the gain, clamped.
double expected_bin(const FSOUND_STREAM& s, int64_t end, int k)
{
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < FFT_SIZE; i++) {
        int64_t at = end - FFT_SIZE + i;
        if (s.loop && at < 0) at += s.frames;
        double v = 0.0;
        if (at >= 0 && at < s.frames)
            v = ((double)s.samples[(size_t)(2 * at)] + (double)s.samples[(size_t)(2 * at + 1)]) * (0.5 / 32768.0);
        re += v * std::cos(2.0 * PI * k * i / FFT_SIZE);
        im -= v * std::sin(2.0 * PI * k * i / FFT_SIZE);
    }
    const double m = std::sqrt(re * re + im * im) * 2.0 / FFT_SIZE * SPECTRUM_GAIN;
    return m > 1.0 ? 1.0 : m;
}

std::vector<float> spectrum_of(const FSOUND_STREAM& s, double position)
{
    std::vector<float> out(SPECTRUM_BINS);
    stream_spectrum(&s, position, out.data());
    return out;
}

int loudest_bin(const std::vector<float>& s)
{
    int loudest = 0;
    for (int k = 1; k < SPECTRUM_BINS; k++)
        if (s[(size_t)k] > s[(size_t)loudest]) loudest = k;
    return loudest;
}

// Quiet enough that no bin reaches the clamp.
const double TONE_PEAK = 0.004;

TEST(SpectrumWindow, ToneAtABinCentreReadsItsPeakTimesTheGainInThatBin)
{
    for (int bin : {3, 12, 40, 100, 300, 511}) {
        SCOPED_TRACE(testing::Message() << "bin " << bin);
        const double w = 2.0 * PI * bin / FFT_SIZE;
        const auto tone = [&](int64_t i) { return TONE_PEAK * std::sin(w * (double)i); };
        const FSOUND_STREAM s = make_stream(44100, tone, tone);
        const std::vector<float> m = spectrum_of(s, 22050.0);
        EXPECT_EQ(loudest_bin(m), bin);
        // 0.004 is 131 steps of 16 bits: the rounding moves the level by well under 1 %.
        EXPECT_NEAR(m[(size_t)bin], TONE_PEAK * SPECTRUM_GAIN, 0.01 * TONE_PEAK * SPECTRUM_GAIN);
        EXPECT_NEAR(m[(size_t)bin], expected_bin(s, 22050, bin), 1e-5);
        printf("[ figures  ] bin %3d reads %.6f (peak x gain %.6f)\n", bin, m[(size_t)bin], TONE_PEAK * SPECTRUM_GAIN);
    }
}

TEST(SpectrumWindow, EveryBinMatchesADirectTransform)
{
    // Two tones between bin centres, a left-only one and a little noise: every
    // bin carries something, and a wrong twiddle or ordering shows somewhere.
    unsigned int seed = 12345;
    const auto noise = [&]() {
        seed = seed * 1103515245u + 12345u;
        return ((double)((seed >> 16) & 0x7FFF) / 32767.0 - 0.5) * 0.002;
    };
    const auto left = [&](int64_t i) {
        return 0.01 * std::sin(2.0 * PI * 440.0 * (double)i / 44100.0) +
               0.003 * std::sin(2.0 * PI * 7777.7 * (double)i / 44100.0) + noise();
    };
    const auto right = [&](int64_t i) { return 0.006 * std::cos(2.0 * PI * 91.3 * (double)i / 44100.0) + noise(); };
    const FSOUND_STREAM s = make_stream(8192, left, right);
    for (double position : {1024.0, 5000.7, 8192.0}) {
        SCOPED_TRACE(testing::Message() << "position " << position);
        const std::vector<float> m = spectrum_of(s, position);
        double worst = 0.0;
        for (int k = 0; k < SPECTRUM_BINS; k++)
            worst = std::fmax(worst, std::fabs(m[(size_t)k] - expected_bin(s, (int64_t)position, k)));
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(SpectrumWindow, LoudBinsAreClampedToOne)
{
    const double w = 2.0 * PI * 40 / FFT_SIZE;
    const auto tone = [&](int64_t i) { return 0.5 * std::sin(w * (double)i); };
    const FSOUND_STREAM s = make_stream(4096, tone, tone);
    const std::vector<float> m = spectrum_of(s, 4096.0);
    EXPECT_EQ(m[40], 1.0f);
    EXPECT_LT(m[39], 1.0f);
}

TEST(SpectrumWindow, BeforeTheStartIsSilenceUnlessTheTrackLoops)
{
    // A tone only in the last 1024 frames of a 4096-frame track: at position
    // 512 half of the window lies before the start, which is silence for a
    // track played once and the tone's end for a looping one.
    const double w = 2.0 * PI * 40 / FFT_SIZE;
    const auto tail = [&](int64_t i) { return i >= 3072 ? TONE_PEAK * std::sin(w * (double)i) : 0.0; };
    const FSOUND_STREAM once = make_stream(4096, tail, tail, false);
    const FSOUND_STREAM looping = make_stream(4096, tail, tail, true);
    EXPECT_EQ(spectrum_of(once, 512.0)[40], 0.0f);
    const float wrapped = spectrum_of(looping, 512.0)[40];
    EXPECT_NEAR(wrapped, 0.5 * TONE_PEAK * SPECTRUM_GAIN, 0.05 * TONE_PEAK * SPECTRUM_GAIN);
    EXPECT_NEAR(wrapped, expected_bin(looping, 512, 40), 1e-5);
}

}  // namespace

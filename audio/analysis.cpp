// The per-frame analysis: band totals of the spectrum, their long-run levels,
// beat counting with hysteresis, and the spectral tilt.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

// Every analysis value is written only by analyse_spectrum, zero_band_values
// (from start_music) and reset_analysis (tests).
float band_total[4] = {0, 0, 0, 0};
float band_running_sum[4] = {0, 0, 0, 0};
float band_average[4] = {0, 0, 0, 0};
float band_level[4] = {0, 0, 0, 0};
int32_t beat_count[4] = {0, 0, 0, 0};
// A band must first fall below its low threshold before its first beat counts.
int32_t beat_latch[4] = {1, 1, 1, 1};
float beat_high_threshold[4] = {7, 8, 8, 9};
float beat_low_threshold[4] = {5, 6, 6, 7};
float spectral_tilt = 0.0f;
int32_t analysis_frames = 0;

// Where analyse_music takes its spectrum: the sound library's current one,
// unless a test points it at spectra of its own. Written only by tests.
float* (*analysis_spectrum_source)() = FSOUND_DSP_GetSpectrum;

// First bin of each band and one past the last, of the 512 spectrum bins.
static const int BAND_FIRST_BIN[4] = {0, 16, 64, 128};
static const int BAND_END_BIN[4] = {16, 64, 128, 512};

void zero_band_values()
{
    for (int b = 0; b < 4; b++) {
        band_total[b] = 0.0f;
        band_running_sum[b] = 0.0f;
        band_average[b] = 0.0f;
        band_level[b] = 0.0f;
        beat_count[b] = 0;
    }
}

void reset_analysis()
{
    zero_band_values();
    for (int b = 0; b < 4; b++) beat_latch[b] = 1;
    spectral_tilt = 0.0f;
    analysis_frames = 0;
}

void analyse_spectrum(const float* spectrum)
{
    for (int b = 0; b < 4; b++) {
        band_total[b] = 0.0f;
        for (int k = BAND_FIRST_BIN[b]; k < BAND_END_BIN[b]; k++) band_total[b] += spectrum[k];
    }
    // Counts the calls before this one while the running sum already holds
    // this one: the first call's average is its total times ten million.
    const float divisor = (float)((double)analysis_frames + 0.0000001);
    for (int b = 0; b < 4; b++) {
        band_running_sum[b] += band_total[b];
        band_average[b] = band_running_sum[b] / divisor;
        // Silence since the start leaves the average at 0; the level is then 0, not NaN.
        band_level[b] = band_average[b] != 0.0f ? band_total[b] * (1.0f / band_average[b]) : 0.0f;
        if (analysis_frames == 0) continue;
        if (band_total[b] > beat_high_threshold[b] && beat_latch[b] == 0) {
            beat_latch[b] = 1;
            beat_count[b] += 1;
        }
        if (band_total[b] < beat_low_threshold[b] && beat_latch[b] == 1) beat_latch[b] = 0;
    }
    spectral_tilt = band_level[3] - band_level[0] + 0.25f * (band_level[2] - band_level[1]);
    analysis_frames += 1;
}

void analyse_music()
{
    analyse_spectrum(analysis_spectrum_source());
}

// The analysis: band totals of the spectrum, their long-run levels, beat
// counting with hysteresis, and the spectral tilt, in steps of 1/60 s of the
// music whatever the frame rate.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <cmath>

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

// Where analyse_music takes its clock and spectra: the playing track's,
// unless the live input (start_live, stop_live) or a test points it elsewhere.
AnalysisSource analysis_source = {sound_channel_position_ms, sound_spectrum_at_ms};

// The last step analysed, counted in ANALYSIS_STEP_MS from the clock's 0.
// After a (re)start of the clock the first call is the start's own analysis,
// at the clock's time, and the next one takes up the steps: at 60 fps the
// calls are those of one analysis per frame. Written only by analyse_music
// and restart_analysis_clock.
static const int64_t CLOCK_RESTARTED = -2, NO_STEP_YET = -1;
static int64_t last_step = CLOCK_RESTARTED;
// A frame that finds more steps due than this (a seek, a stall of the whole
// program) analyses only the newest: half a second of steps at most per frame.
static const int64_t MOST_STEPS_PER_FRAME = 30;

// First bin of each band and one past the last, of the 512 spectrum bins.
static const int BAND_FIRST_BIN[4] = {0, 16, 64, 128};
static const int BAND_END_BIN[4] = {16, 64, 128, 512};

void restart_analysis_clock()
{
    last_step = CLOCK_RESTARTED;
}

void zero_band_values()
{
    restart_analysis_clock();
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
    restart_analysis_clock();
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
    // The steps due are those up to the nearest one to the clock: at 60 fps
    // one per frame, on the frame's own time; at 30 fps two, the first
    // between the frames; at 240 fps one every fourth frame, the values held
    // in between. So the beat latch sees the same spectra at every frame rate
    // and under uneven frame times, and counts the same beats.
    const double now = analysis_source.clock_ms();
    if (last_step == CLOCK_RESTARTED) {
        analyse_spectrum(analysis_source.spectrum_at(now));
        last_step = NO_STEP_YET;
        return;
    }
    const int64_t due = (int64_t)std::floor(now / ANALYSIS_STEP_MS + 0.5);
    int64_t from = last_step + 1;
    // A clock that went back (a loop, a seek) or far ahead starts over there,
    // the values going on from where they were.
    if (last_step == NO_STEP_YET || due < last_step || due - last_step > MOST_STEPS_PER_FRAME) from = due;
    for (int64_t step = from; step <= due; step++)
        analyse_spectrum(analysis_source.spectrum_at((double)step * ANALYSIS_STEP_MS));
    if (due >= from) last_step = due;
}

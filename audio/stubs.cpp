// Placeholder music module until the sound library lands: a silent clock.
#include "audio/audio.h"
#include <cstdio>

// Pattern time is worked out from a millisecond position that moves only when the caller sets it
// or seeks; no time passes by itself. Starting stores the tempo and leaves the position as it
// stands, so a tempo change alone shifts the pattern time.
float music_tempo = 150.0f;
float band_total[4] = {0, 0, 0, 0};
float band_running_sum[4] = {0, 0, 0, 0};
float band_average[4] = {0, 0, 0, 0};
float band_level[4] = {0, 0, 0, 0};
int32_t beat_count[4] = {0, 0, 0, 0};
int32_t beat_latch[4] = {1, 1, 1, 1};
float beat_high_threshold[4] = {7, 8, 8, 9};
float beat_low_threshold[4] = {5, 6, 6, 7};
float spectral_tilt = 0.0f;
int32_t analysis_frames = 0;
static double clock_ms = 0.0;

void start_music(const char*, float tempo, bool) { music_tempo = tempo; }
// A pattern is 16 beats of 60000 / tempo ms, hence 960000: at tempo 150, 6400 ms gives 1.0.
float music_time() { return (float)(clock_ms * music_tempo * (1.0 / 960000.0)); }
int music_time_ms() { return (int)clock_ms; }
// The inverse of music_time, cut to whole milliseconds, so the time read back can fall slightly
// short of p.
int seek_music(float p) { clock_ms = (int)(p * 16.0 / music_tempo * 60000.0); return 1; }
void stop_music() {}
signed char on_stream_event(FSOUND_STREAM*, void*, int, int) { return 1; }
const char* sound_error_text(int) { return "Unknown error"; }
void start_music_offline(const char*, float tempo) { music_tempo = tempo; }
void set_music_clock_ms(double ms) { clock_ms = ms; }
double music_length_ms() { return 0.0; }
// Counts calls only; band levels and beat counts stay untouched.
void analyse_music() { analysis_frames++; }
int run_analysis(const char*, int64_t, int64_t) { fprintf(stderr, "zirn: analysis not built yet\n"); return 1; }

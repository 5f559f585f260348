// The live input as the show's music: what arrived is fed to the beat
// tracker, the beats it finds drive the clock (one pattern per 16 beats), and
// the spectrum the analysis reads is that of the newest input, its gain
// following the level. The script runs on that clock: the opening, the
// middle for as long as the music lasts, and the closing on Escape or after
// a long silence.
#include "audio/audio.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

bool music_live = false;         // written only by start_live and stop_live
double live_end_seconds = 30.0;  // written only by the command line's reader

namespace {

const int FFT_SIZE = 1024;
// Our own track's band-0 peak per kick at the show's gain (the pre-pass fits
// other tracks to the same): the live gain puts the recent peak there.
const float REFERENCE_PEAK = 12.25f;
// The recent peak is the highest band-0 total (at gain 1) of the last 2 s:
// at least one beat of the slowest tempo, and a fader's move is followed
// within 2 s.
const double PEAK_SPAN_MS = 2000.0;
const float LOWEST_GAIN = 1.0f, HIGHEST_GAIN = 3000.0f;
// Input quieter than this (about -60 dBFS in band 0) is no music: the gain
// stays where it was rather than lifting the noise.
const float QUIETEST_PEAK = 12.25f / 3000.0f;
// Silence: a window whose loudest sample is below -60 dBFS.
const float SILENT_PEAK = 0.001f;
// The script's parts in its own pattern time: the opening (0 to 2), the
// middle's first pass (2 to 20), the part of the middle that then repeats
// (12 to 20: scene groups and grid planes), the closing (20 to 22).
const double MIDDLE_END = SCRIPT_PATTERNS - SCRIPT_CLOSING_PATTERNS;
const double REPEAT_FROM = 12.0;

// Written by start_live, update_live_music and the keys (main thread).
struct Live {
    BeatTracker tracker;
    int64_t frames_taken = 0;     // input frames fed to the tracker
    double now_ms = 0.0;          // input time of the newest frame taken
    double start_ms = -1.0;       // input time of the first frame taken
    std::vector<double> beats;    // the clock's beats, ms of the input
    double interval_ms = 60000.0 / SHOW_TEMPO;
    double offset_patterns = 0.0; // the paging keys' moves
    float last_time = 0.0f;       // the clock never goes back by itself
    double silent_since_ms = -1.0;
    double closing_from = -1.0;   // live pattern time the closing began at (-1: not yet)
    float gain = 30.0f;
    std::vector<std::pair<double, float>> peaks;  // (input ms, band-0 total at gain 1) of recent frames
    float spectrum[512] = {};
    float window[FFT_SIZE] = {};
    double bpm_found = 0.0;
};
Live live;

float* live_spectrum()
{
    return live.spectrum;
}

// The beat position (in beats, from the first beat) at input time ms.
double beat_position(double ms)
{
    if (live.beats.empty()) return 0.0;
    const double last = live.beats.back();
    const double into = std::min(0.999, std::max(0.0, (ms - last) / live.interval_ms));
    return (double)(live.beats.size() - 1) + into;
}

void add_beat(double ms)
{
    if (!live.beats.empty() && ms <= live.beats.back()) return;
    live.beats.push_back(ms);
}

// The tracker's beats join the clock; with none found, the clock runs on at
// the last tempo (the show's own before any music), so the show moves on
// before the music and through silence.
void move_clock()
{
    BeatTracker& t = live.tracker;
    if (live.beats.empty()) add_beat(live.start_ms);
    if (t.locked) live.interval_ms = 60000.0 / beat_tracker_bpm(t);
    for (double ms : t.found_ms) {
        // A beat found just after one the clock ran to on its own is that beat.
        if (ms > live.beats.back() + 0.5 * live.interval_ms) add_beat(ms);
    }
    t.found_ms.clear();
    if (!t.locked || !live_input_running())
        while (live.beats.back() + live.interval_ms <= live.now_ms) add_beat(live.beats.back() + live.interval_ms);
}

// The spectrum of the newest 1024 frames with the gain that puts the recent
// band-0 peak at our own track's.
void form_spectrum(int64_t newest)
{
    live_input_read(newest - FFT_SIZE, FFT_SIZE, live.window);
    float raw[512];
    raw_spectrum_of_samples(live.window, raw);
    float band0 = 0.0f;
    for (int k = 0; k < 16; k++) band0 += raw[k];
    live.peaks.emplace_back(live.now_ms, band0);
    while (!live.peaks.empty() && live.peaks.front().first < live.now_ms - PEAK_SPAN_MS) live.peaks.erase(live.peaks.begin());
    float peak = 0.0f;
    for (const auto& p : live.peaks) peak = std::max(peak, p.second);
    if (peak >= QUIETEST_PEAK) live.gain = std::max(LOWEST_GAIN, std::min(HIGHEST_GAIN, REFERENCE_PEAK / peak));
    for (int k = 0; k < 512; k++) live.spectrum[k] = std::min(1.0f, raw[k] * live.gain);
    float loudest = 0.0f;
    for (float v : live.window) loudest = std::max(loudest, std::fabs(v));
    // An input that ended is silence from then on.
    const bool silent = loudest < SILENT_PEAK || !live_input_running();
    if (!silent)
        live.silent_since_ms = -1.0;
    else if (live.silent_since_ms < 0.0)
        live.silent_since_ms = live.now_ms;
}

}  // namespace

void start_live(const char* source)
{
    std::string why;
    if (!open_live_input(source, why)) fatal_error(why.c_str());
    live = Live();
    reset_beat_tracker(live.tracker);
    live.gain = sound_spectrum_gain();
    music_live = true;
    music_tempo = SHOW_TEMPO;
    analysis_spectrum_source = live_spectrum;
    update_live_music();
    analyse_music();
}

void stop_live()
{
    close_live_input();
    music_live = false;
    analysis_spectrum_source = FSOUND_DSP_GetSpectrum;
}

void update_live_music()
{
    const int64_t frames = live_input_frames();
    // Only what the ring still holds; a stall longer than that loses the rest.
    int64_t from = std::max(live.frames_taken, frames - LIVE_INPUT_HELD_FRAMES + FFT_SIZE);
    float block[4096];
    while (from < frames) {
        const int n = (int)std::min<int64_t>(4096, frames - from);
        live_input_read(from, n, block);
        feed_beat_tracker(live.tracker, block, n);
        from += n;
    }
    live.frames_taken = frames;
    if (!live_input_running() && live.frames_taken == frames) {
        // The input ended: its time runs on as silence from the wall clock.
        const uint64_t last = live_input_frame_ticks(frames - 1);
        const double since = last ? (double)(performance_counter() - last) * 1000.0 / (double)performance_frequency() : 0.0;
        live.now_ms = std::max(live.now_ms, (double)frames * 1000.0 / SOUND_MIX_RATE + since);
    } else {
        live.now_ms = (double)frames * 1000.0 / SOUND_MIX_RATE;
    }
    if (live.start_ms < 0.0) live.start_ms = live.now_ms;
    move_clock();
    form_spectrum(frames);
    live.bpm_found = beat_tracker_bpm(live.tracker);
    if (live.closing_from < 0.0 && live_silence_seconds() >= live_end_seconds) begin_live_closing();
}

float live_time()
{
    const double patterns = beat_position(live.now_ms) / PATTERN_BEATS + live.offset_patterns;
    // A beat found a little earlier than the clock ran to moves it on at
    // once; one found later would move it back, which it does not show.
    float t = (float)patterns;
    if (t < live.last_time) t = live.last_time;
    live.last_time = t;
    return t;
}

double live_time_ms()
{
    return live.start_ms >= 0.0 ? live.now_ms - live.start_ms : 0.0;
}

int seek_live(float pattern_time)
{
    // The paging keys move the script by patterns of the live clock; the
    // beats go on being counted from there.
    const double now = beat_position(live.now_ms) / PATTERN_BEATS + live.offset_patterns;
    live.offset_patterns += (double)pattern_time - now;
    live.last_time = (float)((double)pattern_time);
    return 1;
}

double live_silence_seconds()
{
    return live.silent_since_ms < 0.0 ? 0.0 : (live.now_ms - live.silent_since_ms) / 1000.0;
}

double live_tempo_found()
{
    return live.bpm_found;
}

int64_t live_beats_found()
{
    return live.tracker.beats;
}

float live_gain()
{
    return live.gain;
}

bool live_closing()
{
    return live.closing_from >= 0.0;
}

void begin_live_closing()
{
    if (live.closing_from < 0.0) live.closing_from = live_time();
}

float live_script_time(float live_pattern)
{
    const double p = live_pattern;
    if (live.closing_from >= 0.0) {
        // The closing's 2 patterns from where it began; past them the show ends.
        const double s = MIDDLE_END + std::max(0.0, p - live.closing_from);
        if (s >= SCRIPT_PATTERNS) quit_requested.fetch_add(1);
        return (float)std::min(s, SCRIPT_PATTERNS);
    }
    if (p < MIDDLE_END) return (float)std::max(0.0, p);
    return (float)(REPEAT_FROM + std::fmod(p - MIDDLE_END, MIDDLE_END - REPEAT_FROM));
}

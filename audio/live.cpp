// The live input as the show's music: what arrived is fed to the beat
// tracker, the beats it finds drive the clock (one pattern per 16 beats), and
// the spectrum the analysis reads is that of the newest input, its gain
// following the level. The script runs on that clock: the opening, the
// middle for as long as the music lasts, and the closing on Escape or after
// a long silence.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

bool music_live = false;           // written only by start_live and stop_live
double live_end_seconds = 30.0;    // written only by the command line's reader
double live_break_seconds = 30.0;  // written only by tests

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
// No frame for this long (the server sends every 6 ms or so): a gap.
const double STALL_MS = 100.0;
// The script's parts in its own pattern time: the opening (0 to 2), the
// middle's first pass (2 to 20), the part of the middle that then repeats
// (12 to 20: scene groups and grid planes), the closing (20 to 22).
const double MIDDLE_END = SCRIPT_PATTERNS - SCRIPT_CLOSING_PATTERNS;
const double REPEAT_FROM = 12.0;

// The 16 bins of band 0 at gain 1 in one frame, and their sum.
struct Band0 {
    float bin[16] = {};
    float total = 0.0f;
};

// The gain at which band 0 of the frame sums to the reference peak as the
// spectrum forms it: each bin scaled, then clamped to 1 (a loud kick fills
// its few bins, so the plain ratio would come out too low).
float gain_for_peak(const Band0& peak)
{
    float low = LOWEST_GAIN, high = HIGHEST_GAIN;
    for (int i = 0; i < 30; i++) {
        const float middle = std::sqrt(low * high);
        float total = 0.0f;
        for (float v : peak.bin) total += std::min(1.0f, v * middle);
        if (total < REFERENCE_PEAK)
            low = middle;
        else
            high = middle;
    }
    return std::sqrt(low * high);
}

// Written by start_live, update_live_music and the keys (main thread).
struct Live {
    BeatTracker tracker;
    int64_t frames_taken = 0;  // input frames fed to the tracker
    double now_ms = 0.0;       // input time of the newest frame taken
    double start_ms = -1.0;    // input time of the first frame taken
    double interval_ms = 60000.0 / SHOW_TEMPO;
    double offset_patterns = 0.0;  // the paging keys' moves
    float last_time = 0.0f;        // the clock never goes back by itself
    double silent_since_ms = -1.0;
    double back_ms = 0.0;        // input time the input last came back after being lost
    bool was_running = true;     // the input ran at the last update
    bool long_silence = false;   // silent for live_break_seconds (with --live-end 0)
    double script_from = 0.0;    // live pattern time the script last started at
    double closing_from = -1.0;  // live pattern time the closing began at (-1: not yet)
    float gain = 30.0f;
    std::vector<std::pair<double, Band0>> peaks;  // (input ms, band 0 at gain 1) of recent frames
    float spectrum[512] = {};
    float window[FFT_SIZE] = {};
    double bpm_found = 0.0;
    // Gaps in the input: the time of the gaps before (ms), the current one.
    uint64_t last_arrival_ticks = 0;
    bool stalled = false;
    double stall_ms = 0.0;
    double gap_ms = 0.0;
};
Live live;

// The spectrum at a time of the live clock (ms since the input began): that
// of the newest input for now or later, else of the 1024 frames ending then,
// as far back as the input's ring still holds them, at the gain of now.
float* live_spectrum_at_ms(double ms)
{
    const double behind_ms = live_time_ms() - ms;
    const int64_t behind = (int64_t)std::llround(behind_ms * (SOUND_MIX_RATE / 1000.0));
    if (behind <= 0 || live.stalled || live.start_ms < 0.0) return live.spectrum;
    const int64_t oldest_end = live.frames_taken - LIVE_INPUT_HELD_FRAMES + FFT_SIZE;
    const int64_t end = std::max(live.frames_taken - behind, oldest_end);
    // Written only here (main thread); valid until the next call.
    static float past[512];
    float window[FFT_SIZE];
    live_input_read(end - FFT_SIZE, FFT_SIZE, window);
    raw_spectrum_of_samples(window, past);
    for (float& v : past) v = std::min(1.0f, v * live.gain);
    return past;
}

// The live clock's own pattern time at input time ms: from the beats in
// music_beats (the one map every clock of the show reads).
double clock_patterns(double ms)
{
    return beat_map_pattern(music_beats, ms);
}

double last_beat()
{
    return music_beats.beat_ms.back();
}

// The tracker's beats join the clock; with none found, the clock runs on at
// the last tempo (the show's own before any music), so the show moves on
// before the music and through silence.
void move_clock()
{
    BeatTracker& t = live.tracker;
    if (music_beats.beat_ms.empty()) append_beat(music_beats, live.start_ms);
    if (t.locked) live.interval_ms = 60000.0 / beat_tracker_bpm(t);
    for (double input_ms : t.found_ms) {
        const double ms = input_ms + live.gap_ms;
        // A beat found just after one the clock ran to on its own is that beat.
        if (ms > last_beat() + 0.5 * live.interval_ms) append_beat(music_beats, ms);
    }
    t.found_ms.clear();
    if (!t.locked || live.stalled)
        while (last_beat() + live.interval_ms <= live.now_ms) append_beat(music_beats, last_beat() + live.interval_ms);
}

// The spectrum of the newest 1024 frames with the gain that puts the recent
// band-0 peak at our own track's.
void form_spectrum(int64_t newest)
{
    live_input_read(newest - FFT_SIZE, FFT_SIZE, live.window);
    float raw[512];
    raw_spectrum_of_samples(live.window, raw);
    Band0 bins;
    for (int k = 0; k < 16; k++) {
        bins.bin[k] = raw[k];
        bins.total += raw[k];
    }
    live.peaks.emplace_back(live.now_ms, bins);
    while (!live.peaks.empty() && live.peaks.front().first < live.now_ms - PEAK_SPAN_MS)
        live.peaks.erase(live.peaks.begin());
    const Band0* peak = &live.peaks.front().second;
    for (const auto& p : live.peaks)
        if (p.second.total > peak->total) peak = &p.second;
    if (peak->total >= QUIETEST_PEAK) live.gain = gain_for_peak(*peak);
    for (int k = 0; k < 512; k++) live.spectrum[k] = std::min(1.0f, raw[k] * live.gain);
    float loudest = 0.0f;
    for (float v : live.window) loudest = std::max(loudest, std::fabs(v));
    // An input that ended is silence from then on.
    const bool silent = loudest < SILENT_PEAK || live.stalled || !live_input_running();
    if (live.stalled) std::fill(live.spectrum, live.spectrum + 512, 0.0f);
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
    // The beats found from now on are the show's beat map.
    music_beats = BeatMap();
    live.gain = sound_spectrum_gain();
    music_live = true;
    music_tempo = SHOW_TEMPO;
    analysis_source = {live_time_ms, live_spectrum_at_ms};
    restart_analysis_clock();
    update_live_music();
    analyse_music();
}

void stop_live()
{
    close_live_input();
    music_live = false;
    analysis_source = {sound_channel_position_ms, sound_spectrum_at_ms};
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
    // A server that stops sending (an idle output's monitor is suspended, a
    // source went away) leaves a gap: the input's time then runs on with the
    // wall clock as silence, and the frames that come later follow on.
    const uint64_t now_ticks = performance_counter();
    const double tick_ms = 1000.0 / (double)performance_frequency();
    if (frames > live.frames_taken || live.last_arrival_ticks == 0) {
        if (live.stalled) live.gap_ms += live.stall_ms;
        live.stalled = false;
        live.stall_ms = 0.0;
        live.last_arrival_ticks = now_ticks;
    } else {
        const double waited = (double)(now_ticks - live.last_arrival_ticks) * tick_ms;
        if (waited > STALL_MS) {
            live.stalled = true;
            live.stall_ms = waited;
        }
    }
    live.frames_taken = frames;
    live.now_ms = (double)frames * 1000.0 / SOUND_MIX_RATE + live.gap_ms + live.stall_ms;
    if (live.start_ms < 0.0) live.start_ms = live.now_ms;
    // A gap longer than the tracker holds a beat through: the next music is found afresh.
    if (live.stalled && live.stall_ms > 2.0 * PATTERN_BEATS * live.interval_ms && live.tracker.locked)
        reset_beat_tracker(live.tracker);
    move_clock();
    form_spectrum(frames);
    live.bpm_found = beat_tracker_bpm(live.tracker);
    // A lost input is waited for, not taken for the end of the music: the
    // silence that closes the show counts from when it came back.
    const bool running = live_input_running();
    if (running && !live.was_running) live.back_ms = live.now_ms;
    live.was_running = running;
    const double closing_silence_s =
        live.silent_since_ms < 0.0 ? 0.0 : (live.now_ms - std::max(live.silent_since_ms, live.back_ms)) / 1000.0;
    if (live_end_seconds > 0.0) {
        if (live.closing_from < 0.0 && running && closing_silence_s >= live_end_seconds) begin_live_closing();
    } else if (live_silence_seconds() >= live_break_seconds) {
        live.long_silence = true;
    } else if (live.long_silence && live.silent_since_ms < 0.0) {
        // Music again after a break between sets: the opening again.
        live.long_silence = false;
        live.script_from = clock_patterns(live.now_ms) + live.offset_patterns;
    }
}

float live_time()
{
    const double patterns = clock_patterns(live.now_ms) + live.offset_patterns;
    // Past the last beat the map runs on at the last interval: a beat found
    // a little earlier moves the clock on at once, one found later would
    // move it back, which it does not show.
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
    const double now = clock_patterns(live.now_ms) + live.offset_patterns;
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
    const double q = p - live.script_from;
    if (q < MIDDLE_END) return (float)std::max(0.0, q);
    return (float)(REPEAT_FROM + std::fmod(q - MIDDLE_END, MIDDLE_END - REPEAT_FROM));
}

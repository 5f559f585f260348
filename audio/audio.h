// Music and analysis: playback of the track, the music clock, seeking, and the
// per-frame spectrum analysis with beat counting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FSOUND_STREAM;

// The show's track: the file it plays and its tempo in beats per minute.
// Read by the music module and every layer above it; written only by
// prepare_track (the defaults are our own data/test1.mp3 at 150 bpm).
extern const char* track_file;
extern float track_tempo;
// One pattern, the unit of pattern time, is 16 beats: 6.4 s at 150 bpm.
enum : int { PATTERN_BEATS = 16 };
// Seconds in one pattern at track_tempo.
double pattern_seconds();

// ---- The beat map: pattern time from the track's beats ----

// Where the track's beats fall, so that pattern time follows a tempo that
// changes (a tracker module's speed and tempo effects, a live band) as well
// as a steady one. beat_ms holds the beat times in milliseconds of the track,
// ascending; beat 0 is the first downbeat (pattern time 0) and PATTERN_BEATS
// beats make a pattern. Between two beats pattern time runs evenly; before the
// first and after the last beat it runs on at the nearest beat interval (at
// 150 bpm while fewer than two beats are known).
// A steady tempo is the map of evenly spaced beats: steady_bpm > 0 says every
// beat, listed or not, lies 60000 / steady_bpm ms after the one before, and
// pattern time is then the exact product of the music clock (our own track at
// 150 bpm gives the same pattern times to the last bit).
struct BeatMap {
    std::vector<double> beat_ms;
    float steady_bpm = 0.0f;  // 0: the beats are spaced as listed
};
// Evenly spaced beats at bpm from the first downbeat, listed up to length_ms
// (at least the first two).
BeatMap steady_beat_map(float bpm, double downbeat_ms, double length_ms);
// Pattern time at a position of the track in milliseconds.
double beat_map_pattern(const BeatMap& map, double ms);
// The track position in milliseconds of a pattern time: the inverse, for
// seeks, --from/--to and the frame steps of a render.
double beat_map_ms(const BeatMap& map, double pattern_time);
// The tempo the map runs at, in beats per minute: steady_bpm, else the
// median of its beat intervals (0 with fewer than two beats).
float beat_map_tempo(const BeatMap& map);
// A beat found after those listed (a live clock adds them as it hears them):
// appended when later than the last, ignored otherwise. The map is no longer
// steady afterwards.
void append_beat(BeatMap& map, double ms);

// Music state, written only by the music module.
extern float music_tempo;  // beats per minute
// The beats the music clock runs on: written by start_music (the prepared
// track's map, or beats evenly spaced at its tempo argument from the track's
// start) and afterwards only by whoever adds beats as they are found (main thread).
extern BeatMap music_beats;

void start_music(const char* file, float tempo, bool loop);
float music_time();   // pattern time: 1.0 = 16 beats
int music_time_ms();  // stream position in milliseconds
// The audible position in milliseconds with its fraction (what music_time_ms truncates).
double music_position_ms();
int seek_music(float pattern_time);
// The milliseconds seek_music hands to the library for a pattern time (not yet clamped to the track).
int seek_position_ms(float pattern_time);
void stop_music();
signed char on_stream_event(FSOUND_STREAM* stream, void* data, int length, int user);
const char* sound_error_text(int code);

// Offline clock: the same stream and analysis with no output device, on a
// clock the caller sets. Ends through fatal_error like start_music on failure.
void start_music_offline(const char* file, float tempo);
void set_music_clock_ms(double ms);
// Length of the open track in milliseconds (0 when none is open).
double music_length_ms();
// The open track's decoded samples, interleaved stereo at SOUND_MIX_RATE,
// and their frame count in *frames: a video's audio is made from these, the
// samples the analysis heard, never from the file read again. Null and 0
// when none is open.
const int16_t* music_samples(int64_t* frames);
// The SHA-256 of the bytes the open track was read from ("" when none).
std::string music_digest();

// Analysis values, written only by analyse_music (and zeroed by start_music).
extern float band_total[4];
extern float band_running_sum[4];
extern float band_average[4];
extern float band_level[4];
extern int32_t beat_count[4];
extern int32_t beat_latch[4];
extern float beat_high_threshold[4];
extern float beat_low_threshold[4];
extern float spectral_tilt;
extern int32_t analysis_frames;

// The analysis runs in steps of 1/60 s of the music (735 samples at 44.1 kHz),
// the rate the beat thresholds were set at, not once per frame: each frame's
// analyse_music runs the steps due by the music's time (none, one or a few),
// each on the spectrum at its own time, so the beat counts, and the scene
// choices made from them, are the same at any frame rate.
const double ANALYSIS_STEP_MS = 1000.0 / 60.0;
void analyse_music();
// Where the analysis takes its time and spectra: clock_ms is the music's time
// in milliseconds now, spectrum_at the 512-bin spectrum of the music at a
// time of that clock (valid until the next call). The sound library's
// playing stream by default (sound_channel_position_ms, sound_spectrum_at_ms);
// the live input's while it runs (start_live); tests set their own.
struct AnalysisSource {
    double (*clock_ms)();
    float* (*spectrum_at)(double ms);
};
extern AnalysisSource analysis_source;
// One analysis step of a given 512-bin spectrum; analyse_music feeds it the
// spectrum at each step's time.
void analyse_spectrum(const float* spectrum);
// Every analysis value back to its initial value, latches and frame count
// included (tests; the show never calls it).
void reset_analysis();

// `zirn --analyse FILE [--bpm N] --fps N` over the track prepare_track
// prepared (read once: a pipe serves): the pre-pass's findings as one comment
// line, then CSV of the analysis per frame on standard output.
int run_analysis(int64_t fps_num, int64_t fps_den);

// ---- Beats found as the music comes ----

// Samples per step of the onset envelope: 10 ms at SOUND_MIX_RATE.
enum : int { BEAT_TRACKER_HOP = 441 };
// Steps of onset envelope kept: 8 s.
enum : int { BEAT_TRACKER_HISTORY = 800 };
// An online beat tracker over mono samples at SOUND_MIX_RATE, fed as they
// arrive. Tempo and phase come from the past input only: the beats it gives
// out lie where the input so far predicts them. It finds a steady beat within
// a few beats, follows a tempo change, holds the last tempo through a break
// of up to 2 patterns and forgets the beat after silence as long, so the next
// music is found afresh. Written only by the calls below.
struct BeatTracker {
    std::vector<float> samples;   // the last 1024 samples, a ring
    int64_t sample_count = 0;     // samples fed
    std::vector<float> previous;  // compressed magnitudes of the last step
    std::vector<float> onset;     // onset envelope, a ring of BEAT_TRACKER_HISTORY steps
    int64_t hops = 0;             // steps made
    int64_t first_hop = 0;        // the first step's end, in steps of the input
    int64_t music_hops = 0;       // steps with sound since the beat was last lost
    int64_t silent_hops = 0;      // steps of silence in a row
    bool locked = false;          // a beat is found: beats are given out
    bool holding = false;         // in a break: beats go on at the last tempo
    double period_hops = 0.0;     // the beat period in steps
    double next_beat_hop = 0.0;   // the next beat predicted, in steps
    int candidate_updates = 0;    // updates in a row that heard another beat
    int quiet_beats = 0;          // beats in a row with no onset
    double typical_onset = 0.0;   // onset strength on a beat, followed
    // Where a kick's onset shows in the envelope after the kick: the Hann
    // window sees it most when it is halfway in. Measured on kick tracks.
    double onset_delay_ms = 12.0;
    int64_t beats = 0;             // beats given out
    std::vector<double> found_ms;  // beats given out and not yet taken, in ms of the input
};
void reset_beat_tracker(BeatTracker& tracker);
void feed_beat_tracker(BeatTracker& tracker, const float* mono, int count);
// The tempo in use, beats per minute; 0 while no beat is found.
double beat_tracker_bpm(const BeatTracker& tracker);

// ---- The live input as the show's music ----

// Written only by start_live and stop_live: the show runs on the live input.
extern bool music_live;
// Seconds of silence after which the closing starts; written only by the
// command line's reader (--live-end, default 30). 0: never; the show runs
// on through every silence, and music after live_break_seconds of silence (a
// break between sets) starts the script again with its opening.
extern double live_end_seconds;
extern double live_break_seconds;  // 30; written only by tests
// While the live input is lost (the server or source gone, waited for) the
// show goes on as in silence, but the closing is not started: the silence
// that starts it counts from when the input came back.
// Starts capturing source (empty: the monitor of the default output, what
// the desktop plays) as the show's music; nothing is played back. Ends
// through fatal_error with the reason (no audio server, no such source).
// The analysis reads the live spectrum from then on.
void start_live(const char* source);
void stop_live();
// Once per frame, before the clock is read: takes the input that arrived,
// finds beats in it, moves the clock and forms the spectrum of the newest
// input with the gain that follows its level. Starts the closing after
// live_end_seconds of silence (or the opening again, see live_end_seconds).
void update_live_music();
// The live clock in pattern time: one pattern per 16 beats found (at the
// show's tempo before a beat is found and while none is heard); never goes
// back by itself.
float live_time();
// Milliseconds of input since the live input started.
double live_time_ms();
// Moves the live clock to a pattern time (the paging keys).
int seek_live(float pattern_time);
double live_silence_seconds();
double live_tempo_found();  // beats per minute; 0 while no beat is found
int64_t live_beats_found();
float live_gain();  // the spectrum gain in use
// The closing: started by Escape or silence; the show ends 2 patterns later.
bool live_closing();
void begin_live_closing();
// The script's time at a live pattern time: the opening first, then the
// middle (2 to 20) once, then its part with the scene groups and the grid
// planes (12 to 20) over and over; once the closing began, its 2 patterns
// (20 to 22), after which it raises quit_requested.
float live_script_time(float live_pattern);
// `zirn --analyse --live [SOURCE]`: the analysis CSV of the live input, a
// comment line each time the tempo found changes, until interrupted or
// frame_limit frames (0: no limit). Returns the exit status.
int run_live_analysis(const char* source, int64_t fps_num, int64_t fps_den, int64_t frame_limit);

// ---- The pre-pass over a decoded track (before the show starts) ----

// The tempo the show is scripted for, used when none is given or found.
const float SHOW_TEMPO = 150.0f;
// The tempos the show takes, given (--bpm) or stated by a track, in beats per
// minute; a module whose rows give none in it has no tempo.
const float SLOWEST_TEMPO = 20.0f;
const float FASTEST_TEMPO = 400.0f;

struct TempoFindings {
    bool found = false;        // false: no steady beat between 60 and 200 bpm
    float tempo = SHOW_TEMPO;  // beats per minute
    double downbeat_ms = 0.0;  // the first downbeat: where pattern 0 starts
    float periodicity = 0.0f;  // 0..1: how clearly the onsets repeat at the beat
    float runner_up = 0.0f;    // the next likeliest related tempo (1/2, 2/3, 3/2 or 2 times); 0: none
    // Every beat through the track in milliseconds, beat 0 the first downbeat
    // (downbeat_ms); the beats follow the music where its tempo drifts,
    // changes or pauses. Empty when no steady beat was found.
    std::vector<double> beats_ms;
    // Nearly every beat lies on the grid of tempo from downbeat_ms: the
    // track keeps a steady tempo, and the grid is its beat map.
    bool steady = false;
};
// Tempo and first downbeat of interleaved stereo PCM at SOUND_MIX_RATE.
TempoFindings find_tempo(const int16_t* stereo, int64_t frames);
// The first downbeat of the PCM at a tempo given in beats per minute, for a
// steady grid at that tempo (found tells whether a steady beat was heard at
// all; beats_ms stays empty).
TempoFindings place_beats(const int16_t* stereo, int64_t frames, float bpm);

struct GainFindings {
    float gain = 30.0f;           // spectrum gain for the sound library
    float typical_peak = 0.0f;    // median band-0 peak of a strong beat at that gain
    float typical_trough = 0.0f;  // median band-0 low point of those beats
    int strong_beats = 0;         // beats of the grid with a clear band-0 peak
    int beats_60 = 0;             // band-0 beats the analysis counts at 60 fps with the gain
    int beats_30 = 0;             // and at 30 fps
};
// The spectrum gain that puts the typical band-0 beat peak of the PCM, on the
// beat grid of tempo and downbeat, where our own track's lies at gain 30;
// moved by up to half or double where the analysis then counts closer to one
// band-0 beat per strong beat.
GainFindings fit_spectrum_gain(const int16_t* stereo, int64_t frames, float tempo, double downbeat_ms);

// ---- The show's track ----

// The script: 22 patterns, the first 2 the opening (the first logo), the last
// 2 the closing (the second logo and the fade).
const double SCRIPT_PATTERNS = 22.0;
const double SCRIPT_OPENING_PATTERNS = 2.0;
const double SCRIPT_CLOSING_PATTERNS = 2.0;

struct ShowTrack {
    std::string file;           // empty: our own track
    bool own = false;           // a track of the person's own (--track); false: ours at 150 bpm
    bool analysed = false;      // the pre-pass ran over it
    bool tempo_given = false;   // --bpm
    bool tempo_found = false;   // the pre-pass heard a steady beat
    float tempo = SHOW_TEMPO;   // beats per minute
    double downbeat_ms = 0.0;   // the first downbeat: pattern time 0
    float gain = 30.0f;         // spectrum gain
    double length_ms = 0.0;     // the decoded track's length
    float runner_up = 0.0f;     // the next likeliest related tempo found (0: none)
    BeatMap beats;              // pattern time: evenly spaced at tempo from downbeat_ms unless the track says otherwise
    bool beats_stated = false;  // the beats are the track's own (a tracker module's rows), not the pre-pass's
    bool module = false;        // a tracker module: its rows state its tempo, which no --bpm replaces
};
extern ShowTrack show_track;  // written only by prepare_track

// Reads and decodes a person's own track once and runs the pre-pass over it
// before its music starts: the tempo (unless bpm > 0 gives it), the first
// downbeat and the spectrum gain, which it hands to the sound library and the
// music clock. A tracker module's beats come from its rows instead, with no
// pre-pass (bpm is not used: show_track.module tells the caller, which
// refuses the two together). Says on standard error when no tempo was found.
// A file that cannot be decoded is left for start_music to refuse.
void prepare_track(const char* file, float bpm);
// "tempo 128.000 bpm (found), first downbeat 0.310 s, spectrum gain 24.50,
// runner-up 64.000 bpm" (the runner-up only for a tempo found)
std::string track_findings_text();
// The track's length from its first downbeat, in patterns of its beat map.
double track_patterns();
// The script's time at a pattern time of the track: for our own track the
// same; for another, the opening stays at the start and the closing at the
// end of the track while the middle stretches or shrinks to fill the rest.
float script_time(float pattern_time);
// The same for a track of the given length in patterns.
float fit_script_time(float pattern_time, double track_length);

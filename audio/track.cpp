// The show's track: our own at its known tempo, or a person's own track with
// the tempo, first downbeat and spectrum gain the pre-pass finds (or the
// tempo they give), and the script's timeline fitted to the track's length.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <vector>

ShowTrack show_track;                       // written only by prepare_track
const char* track_file = "data/test1.mp3";  // written only by prepare_track
float track_tempo = SHOW_TEMPO;             // written only by prepare_track

double pattern_seconds()
{
    return PATTERN_BEATS * 60.0 / (double)track_tempo;
}

PreparedTrack prepared_track;  // written by prepare_track, taken by start_music

// The pre-pass over a decoded audio track: tempo (unless given), first
// downbeat, spectrum gain, and the beats through the track.
static void analyse_audio(ShowTrack& t, FSOUND_STREAM* stream, float bpm)
{
    const int16_t* samples = sound_stream_samples(stream);
    const int64_t frames = sound_stream_length_frames(stream);
    const TempoFindings tempo = t.tempo_given ? place_beats(samples, frames, bpm) : find_tempo(samples, frames);
    t.tempo_found = tempo.found;
    if (!t.tempo_given) t.tempo = tempo.tempo;
    t.downbeat_ms = tempo.downbeat_ms;
    t.gain = fit_spectrum_gain(samples, frames, t.tempo, t.downbeat_ms).gain;
    t.runner_up = tempo.runner_up;
    // Pattern time follows the tracked beats; a steady track, or a tempo
    // given, keeps an exact grid from the first downbeat.
    if (!t.tempo_given && !tempo.steady && tempo.beats_ms.size() >= 2)
        t.beats.beat_ms = tempo.beats_ms;
    else
        t.beats = steady_beat_map(t.tempo, t.downbeat_ms, t.length_ms);
}

// A tracker module: the beats a listener taps, from its rows (which rows is
// chosen on the onsets of its audio), are the map, and its tempo is the one the map runs at (the median beat
// interval). Rows that give no tempo the show takes (orders that are all
// skips, a row held for seconds) leave the show's own tempo.
static void take_module_beats(ShowTrack& t, FSOUND_STREAM* stream, const ModuleRows& rows)
{
    t.tempo_given = false;
    BeatMap map;
    const std::vector<float> onsets = tapping_onsets(sound_stream_samples(stream), sound_stream_length_frames(stream));
    map.beat_ms = beats_from_rows(rows, t.length_ms, onsets);
    const float tempo = beat_map_tempo(map);
    t.tempo_found = tempo >= SLOWEST_TEMPO && tempo <= FASTEST_TEMPO;
    t.beats_stated = t.tempo_found;
    if (!t.tempo_found) return;
    t.beats = map;
    t.tempo = tempo;
    t.downbeat_ms = map.beat_ms[0];
}

void prepare_track(const char* file, float bpm)
{
    ShowTrack t;
    t.file = file;
    const bool bpm_given = bpm > 0.0f;
    t.own = true;
    t.tempo_given = bpm > 0.0f;
    if (t.tempo_given) t.tempo = bpm;
    // The track is read and decoded once, here: start_music takes the stream
    // (or the reason there is none) from prepared_track, so a pipe is read
    // only once and a refusal is said once, by start_music.
    PreparedTrack p;
    p.file = file;
    char message[1024];
    FILE* in = open_data_file(file, message, sizeof message);
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    if (in && FSOUND_Init(SOUND_MIX_RATE, 32, 0)) {
        p.stream = sound_stream_open_file(in, FSOUND_NORMAL);
        if (!p.stream) {
            p.error = FSOUND_GetError();
            p.read_errno = errno;
        }
        p.taken = true;
        FSOUND_Close();
    }
    if (in) fclose(in);
    if (p.stream) {
        t.length_ms = sound_stream_length_ms(p.stream);
        const ModuleRows* rows = sound_stream_rows(p.stream);
        t.module = rows != nullptr;
        if (rows)
            take_module_beats(t, p.stream, *rows);
        else
            analyse_audio(t, p.stream, bpm);
        t.analysed = true;
    }
    if (t.beats.beat_ms.empty()) t.beats = steady_beat_map(t.tempo, t.downbeat_ms, 0.0);
    if (prepared_track.stream) FSOUND_Stream_Close(prepared_track.stream);
    prepared_track = p;
    show_track = t;
    track_file = show_track.file.c_str();
    track_tempo = show_track.tempo;
    sound_set_spectrum_gain(t.gain);
    // A module given a tempo is refused by the caller: no line of findings.
    if (t.analysed && !t.tempo_found && !t.tempo_given && !(t.module && bpm_given))
        fprintf(stderr, "zirn: no tempo found in %s (%g bpm used)\n", printable_text(file).c_str(), (double)SHOW_TEMPO);
}

std::string track_findings_text()
{
    const ShowTrack& t = show_track;
    char text[256];
    const char* how = t.beats_stated  ? "the module's, from its rows"
                      : t.tempo_given ? "given"
                      : t.tempo_found ? "found"
                                      : "none found, the show's own";
    snprintf(text, sizeof text, "tempo %.3f bpm (%s), first downbeat %.3f s, spectrum gain %.2f", (double)t.tempo, how,
             t.downbeat_ms / 1000.0, (double)t.gain);
    std::string line = text;
    if (t.tempo_found && !t.tempo_given && t.runner_up > 0.0f) {
        snprintf(text, sizeof text, ", runner-up %.3f bpm", (double)t.runner_up);
        line += text;
    }
    return line;
}

double track_patterns()
{
    return beat_map_pattern(show_track.beats, show_track.length_ms);
}

float script_time(float pattern_time)
{
    if (music_live) return live_script_time(pattern_time);
    // Our own track is the script's own length and tempo: its pattern time is
    // the script's time, untouched.
    if (!show_track.own || !show_track.analysed) return pattern_time;
    return fit_script_time(pattern_time, track_patterns());
}

float fit_script_time(float pattern_time, double length)
{
    const double p = pattern_time;
    const double script = SCRIPT_PATTERNS;
    const double opening = SCRIPT_OPENING_PATTERNS;
    const double closing = SCRIPT_CLOSING_PATTERNS;
    // Before the first downbeat the show waits at its start.
    if (p <= 0.0) return 0.0f;
    // Past the end (a looping track plays on) the script runs on from its end.
    if (p >= length) return (float)(script + (p - length));
    // Too short for the opening and the closing whole: everything in proportion.
    if (length <= opening + closing) return (float)(p * script / length);
    if (p <= opening) return (float)p;
    if (p >= length - closing) return (float)(script - (length - p));
    const double middle = script - opening - closing;
    return (float)(opening + (p - opening) * middle / (length - opening - closing));
}

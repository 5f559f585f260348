// The show's track: our own at its known tempo, or a person's own track with
// the tempo, first downbeat and spectrum gain the pre-pass finds (or the
// tempo they give), and the script's timeline fitted to the track's length.
#include "audio/audio.h"
#include "platform/platform.h"

#include <cstdio>
#include <vector>

ShowTrack show_track;  // written only by prepare_track
const char* track_file = "data/test1.mp3";  // written only by prepare_track
float track_tempo = SHOW_TEMPO;             // written only by prepare_track

double pattern_seconds()
{
    return PATTERN_BEATS * 60.0 / (double)track_tempo;
}

void prepare_track(const char* file, float bpm)
{
    ShowTrack t;
    t.file = file;
    t.own = true;
    t.tempo_given = bpm > 0.0f;
    if (t.tempo_given) t.tempo = bpm;
    // Decoded once here for the pre-pass and again when the music starts: a
    // file that cannot be read or decoded is left to start_music, which ends
    // the program with the sound library's message.
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    if (FSOUND_Init(SOUND_MIX_RATE, 32, 0)) {
        FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(data_file_path(file).c_str(), FSOUND_NORMAL, 0);
        if (stream) {
            const int16_t* samples = sound_stream_samples(stream);
            const int64_t frames = sound_stream_length_frames(stream);
            const TempoFindings tempo = t.tempo_given ? place_beats(samples, frames, bpm) : find_tempo(samples, frames);
            t.tempo_found = tempo.found;
            if (!t.tempo_given) t.tempo = tempo.tempo;
            t.downbeat_ms = tempo.downbeat_ms;
            t.gain = fit_spectrum_gain(samples, frames, t.tempo, t.downbeat_ms).gain;
            t.length_ms = sound_stream_length_ms(stream);
            t.beats = steady_beat_map(t.tempo, t.downbeat_ms, t.length_ms);
            t.analysed = true;
            FSOUND_Stream_Close(stream);
        }
        FSOUND_Close();
    }
    show_track = t;
    track_file = show_track.file.c_str();
    track_tempo = show_track.tempo;
    if (t.beats.beat_ms.empty()) t.beats = steady_beat_map(t.tempo, t.downbeat_ms, 0.0);
    sound_set_spectrum_gain(t.gain);
    if (t.analysed && !t.tempo_found && !t.tempo_given)
        fprintf(stderr, "zirn: no tempo found in %s (%g bpm used)\n", file, (double)SHOW_TEMPO);
}

std::string track_findings_text()
{
    const ShowTrack& t = show_track;
    char text[256];
    const char* how = t.tempo_given ? "given" : t.tempo_found ? "found" : "none found, the show's own";
    snprintf(text, sizeof text, "tempo %.3f bpm (%s), first downbeat %.3f s, spectrum gain %.2f", (double)t.tempo, how,
             t.downbeat_ms / 1000.0, (double)t.gain);
    return text;
}

double track_patterns()
{
    return beat_map_pattern(show_track.beats, show_track.length_ms);
}

float script_time(float pattern_time)
{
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

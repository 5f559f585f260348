// The music: the track read once, in pieces, and played through our sound
// library, the pattern-time clock, seeking, the stream notifications and the
// library's error texts. Also the same stream on a clock the caller sets.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

float music_tempo = 150.0f;  // written only by start_music
// Written by start_music and by whoever adds beats found live (main thread).
BeatMap music_beats = steady_beat_map(SHOW_TEMPO, 0.0, 0.0);

// Written only by start_music and stop_music.
static FSOUND_STREAM* music_stream = nullptr;
static int32_t music_channel = -1;
static FSOUND_DSPUNIT* fft_unit = nullptr;

static const float LOWEST_LIBRARY_VERSION = 3.62f;
static const int MIX_RATE = 44100;
static const int SOFTWARE_CHANNELS = 32;
static const unsigned int MODE_LOOPING = FSOUND_LOOP_NORMAL | FSOUND_MPEGACCURATE;
static const unsigned int MODE_ONCE = FSOUND_NORMAL | FSOUND_MPEGACCURATE;
static const size_t NOT_FOUND_MESSAGE_SIZE = 1024;

// Why the library refused a track: its own error text, or ours for the
// refusals that are not among the library's codes.
static const char* track_refusal_text(int code, int read_errno)
{
    switch (code) {
    case SOUND_ERR_TOO_LONG: return "longer than one hour, the longest track this program plays";
    case SOUND_ERR_NO_AUDIO: return "holds no audio";
    case SOUND_ERR_CODEC: return "holds audio in a form this program cannot decode";
    case SOUND_ERR_NEEDS_SEEK: return "its format cannot be read from a pipe or device; give the file itself";
    case SOUND_ERR_TOO_BIG: return "a tracker module larger than 256 MB";
    case SOUND_ERR_READ: return strerror(read_errno ? read_errno : EIO);
    default: return sound_error_text(code);
    }
}

static void open_music(const char* file, float tempo, bool loop, int output)
{
    zero_band_values();
    music_tempo = tempo;
    // The prepared track keeps its own beats; any other plays evenly at the
    // tempo given, from its start.
    if (show_track.own && show_track.file == file && !show_track.beats.beat_ms.empty())
        music_beats = show_track.beats;
    else
        music_beats = steady_beat_map(tempo, 0.0, 0.0);
    if (FSOUND_GetVersion() < LOWEST_LIBRARY_VERSION) fatal_error("FMOD: Wrong DLL version!");
    FSOUND_SetOutput(output);
    FSOUND_SetDriver(0);
    if (!FSOUND_Init(MIX_RATE, SOFTWARE_CHANNELS, FSOUND_INIT_ACCURATEVULEVELS)) {
        FSOUND_Close();
        fatal_error(sound_error_text(FSOUND_GetError()));
    }
    char* message = static_cast<char*>(malloc(NOT_FOUND_MESSAGE_SIZE));
    int code = FSOUND_ERR_NONE;
    int read_errno = 0;
    if (prepared_track.taken && prepared_track.file == file) {
        // Read and decoded once already, by prepare_track.
        music_stream = prepared_track.stream;
        code = prepared_track.error;
        read_errno = prepared_track.read_errno;
        prepared_track = PreparedTrack();
        if (music_stream) sound_stream_set_loop(music_stream, loop);
    } else {
        // Opened once and read from its start in pieces: a pipe or a device
        // works or is refused, and anything that is not a track is refused
        // from its first piece.
        FILE* track = open_data_file(file, message, NOT_FOUND_MESSAGE_SIZE);
        if (!track) {
            FSOUND_Close();
            fatal_error(message);
        }
        music_stream = sound_stream_open_file(track, loop ? MODE_LOOPING : MODE_ONCE);
        code = FSOUND_GetError();
        read_errno = errno;
        fclose(track);
    }
    // An empty track or one that is not audio would otherwise give a silent
    // show that never ends.
    if (!music_stream) {
        FSOUND_Close();
        snprintf(message, NOT_FOUND_MESSAGE_SIZE, "%s: %s", file, track_refusal_text(code, read_errno));
        fatal_error(message);
    }
    free(message);
    FSOUND_Stream_SetEndCallback(music_stream, on_stream_event, 0);
    FSOUND_Stream_SetSynchCallback(music_stream, on_stream_event, 0);
    fft_unit = FSOUND_DSP_GetFFTUnit();
    FSOUND_DSP_SetActive(fft_unit, 1);
    if (music_channel < 0) {
        music_channel = FSOUND_Stream_PlayEx(FSOUND_FREE, music_stream, nullptr, 1);
        FSOUND_SetPaused(music_channel, 0);
    }
    analyse_music();
}

void start_music(const char* file, float tempo, bool loop)
{
    open_music(file, tempo, loop, FSOUND_OUTPUT_DSOUND);
}

void start_music_offline(const char* file, float tempo)
{
    open_music(file, tempo, false, SOUND_OUTPUT_MANUAL);
}

void set_music_clock_ms(double ms)
{
    sound_set_position_ms(music_stream, ms);
}

double music_length_ms()
{
    return sound_stream_length_ms(music_stream);
}

const int16_t* music_samples(int64_t* frames)
{
    *frames = music_stream ? sound_stream_length_frames(music_stream) : 0;
    return music_stream ? sound_stream_samples(music_stream) : nullptr;
}

std::string music_digest()
{
    return sound_stream_digest(music_stream);
}

float music_time()
{
    if (music_live) return live_time();
    // Counted in the track's beats from its first downbeat; at a steady tempo
    // from 0 (our own track) milliseconds x tempo / 960000 exactly as ever.
    const int ms = FSOUND_Stream_GetTime(music_stream);
    return (float)beat_map_pattern(music_beats, (double)ms);
}

int music_time_ms()
{
    if (music_live) return (int)live_time_ms();
    return FSOUND_Stream_GetTime(music_stream);
}

int seek_position_ms(float pattern_time)
{
    double ms = beat_map_ms(music_beats, (double)pattern_time);
    // Out of int's range the conversion would be undefined; the library
    // clamps to the track anyway.
    if (!(ms > (double)INT_MIN)) ms = (double)INT_MIN;
    if (ms > (double)INT_MAX) ms = (double)INT_MAX;
    return (int)ms;
}

int seek_music(float pattern_time)
{
    if (music_live) return seek_live(pattern_time);
    return FSOUND_Stream_SetTime(music_stream, seek_position_ms(pattern_time));
}

void stop_music()
{
    FSOUND_Stream_Close(music_stream);
    FSOUND_Close();
    // The channel went with the library: a later start plays again.
    music_stream = nullptr;
    music_channel = -1;
}

signed char on_stream_event(FSOUND_STREAM*, void* data, int, int)
{
    // Null data is the end of the stream; anything else is a sync point.
    if (!data) quit_requested.fetch_add(1);
    return 1;
}

const char* sound_error_text(int code)
{
    static const char* const texts[] = {
        "No errors",
        "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
        "This command failed because FSOUND_Init was not called",
        "Error initializing output device.",
        "The output device is already in use and cannot be reused.",
        "Playing the sound failed.",
        "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
        "Error setting cooperative level for hardware.",
        "Error creating hardware sound buffer.",
        "File not found",
        "Unknown file format",
        "Error loading file",
        "Not enough memory ",
        "The version number of this file format is not supported",
        "An invalid parameter was passed to this function",
        "Tried to use an EAX command on a non EAX enabled channel or output.",
        "Failed to allocate a new channel",
        "Recording not supported on this device",
        "Required Mediaplayer codec is not installed",
    };
    const unsigned int index = (unsigned int)code;
    if (index >= sizeof texts / sizeof texts[0]) return "Unknown error";
    return texts[index];
}

double music_position_ms()
{
    if (!music_stream) return 0.0;
    return sound_stream_position_frames(music_stream) * 1000.0 / SOUND_MIX_RATE;
}

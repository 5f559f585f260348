// Our small sound library: the FSOUND calls the music module makes, on top of
// libmpg123 (decoding), SDL2 audio (output) and kissfft (the spectrum).
// One stream plays at a time on one channel; the whole track is decoded to
// 16-bit stereo at 44100 Hz when the stream opens, so the audio thread never
// waits on the decoder.
#pragma once

#include <cstdint>

struct FSOUND_STREAM;   // an open stream over a decoded track
struct FSOUND_DSPUNIT;  // a DSP unit; only the FFT unit exists

// Stream notification: data is null for the end of the stream, non-null for a
// sync point. Runs on the audio thread. The result is ignored.
typedef signed char (*FSOUND_STREAMCALLBACK)(FSOUND_STREAM* stream, void* data, int length, int user);

// Output types. Only the default output exists; every type opens it.
enum : int {
    FSOUND_OUTPUT_DSOUND = 2,
};

// Initialisation flags (accepted; VU levels are always accurate here).
enum : unsigned int {
    FSOUND_INIT_ACCURATEVULEVELS = 0x8,
};

// Stream modes. The sample-format bits describe raw PCM data and do not change
// how an MP3 plays: it plays in its own channels, 16-bit, at the mixing rate.
enum : unsigned int {
    FSOUND_LOOP_NORMAL = 0x2,
    FSOUND_16BITS = 0x10,
    FSOUND_MONO = 0x20,
    FSOUND_SIGNED = 0x100,
    FSOUND_NORMAL = FSOUND_16BITS | FSOUND_MONO | FSOUND_SIGNED,
    FSOUND_LOADMEMORY = 0x8000,
    FSOUND_MPEGACCURATE = 0x20000,
};

// Channel argument of the play call: let the library pick the channel.
enum : int {
    FSOUND_FREE = -1,
};

// Error codes, as FSOUND_GetError reports them.
enum : int {
    FSOUND_ERR_NONE = 0,
    FSOUND_ERR_BUSY = 1,               // call not allowed after FSOUND_Init
    FSOUND_ERR_UNINITIALIZED = 2,      // FSOUND_Init was not called
    FSOUND_ERR_INIT = 3,               // the output device could not be opened
    FSOUND_ERR_ALLOCATED = 4,
    FSOUND_ERR_PLAY = 5,
    FSOUND_ERR_OUTPUT_FORMAT = 6,
    FSOUND_ERR_COOPERATIVE_LEVEL = 7,
    FSOUND_ERR_CREATE_BUFFER = 8,
    FSOUND_ERR_FILE_NOT_FOUND = 9,
    FSOUND_ERR_FILE_FORMAT = 10,       // empty, or not MPEG audio
    FSOUND_ERR_FILE_BAD = 11,
    FSOUND_ERR_MEMORY = 12,
    FSOUND_ERR_VERSION = 13,
    FSOUND_ERR_INVALID_PARAM = 14,
    FSOUND_ERR_NO_EAX = 15,
    FSOUND_ERR_CHANNEL_ALLOC = 16,     // no free channel
    FSOUND_ERR_RECORD = 17,
    FSOUND_ERR_MEDIAPLAYER = 18,
};

float FSOUND_GetVersion();
signed char FSOUND_SetOutput(int output_type);
signed char FSOUND_SetDriver(int driver);
signed char FSOUND_Init(int mix_rate, int max_software_channels, unsigned int flags);
int FSOUND_GetError();
void FSOUND_Close();

// With FSOUND_LOADMEMORY, name_or_data is the file's image in memory and length
// its size in bytes (the image must outlive the stream); otherwise it is a file
// name. Returns null with FSOUND_ERR_FILE_FORMAT for data that is not MP3.
FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name_or_data, unsigned int mode, int length);
signed char FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user);
signed char FSOUND_Stream_SetSynchCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user);
// Returns the channel, or -1 on failure.
int FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp, signed char start_paused);
signed char FSOUND_SetPaused(int channel, signed char paused);
// The audible position in milliseconds.
int FSOUND_Stream_GetTime(FSOUND_STREAM* stream);
// Moves the play position; positions before 0 or past the end are clamped.
signed char FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int milliseconds);
signed char FSOUND_Stream_Close(FSOUND_STREAM* stream);

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit();
signed char FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, signed char active);
// 512 magnitudes of the 1024 mixed samples that end at the audible position,
// bin k at k x 44100 / 1024 Hz, each scaled by SPECTRUM_GAIN and clamped to
// 0..1. All zero while the FFT unit is inactive. Valid until the next call.
float* FSOUND_DSP_GetSpectrum();

// Scale of the spectrum magnitudes (after the 2/1024 normalisation). The show's
// beat thresholds (band 0 is 16 bins and must sum above 7) are tuned against it.
extern const float SPECTRUM_GAIN;

// ---- Our additions, not among the FSOUND calls ----

// Output with no device: after FSOUND_Init the positions of streams move only
// through sound_set_position_ms, exactly and repeatably (offline rendering,
// the analysis tool, tests).
enum : int {
    SOUND_OUTPUT_MANUAL = 0x100,
};
// Sets the audible position of a stream on the manual output; the same
// clamping as FSOUND_Stream_SetTime. Milliseconds may have a fraction.
void sound_set_position_ms(FSOUND_STREAM* stream, double milliseconds);
// Length of the decoded track in milliseconds and in sample frames.
double sound_stream_length_ms(const FSOUND_STREAM* stream);
int64_t sound_stream_length_frames(const FSOUND_STREAM* stream);
// The audible position in sample frames (fractional while playing).
double sound_stream_position_frames(FSOUND_STREAM* stream);
// The interleaved stereo samples of the decoded track (length frames x 2).
const int16_t* sound_stream_samples(const FSOUND_STREAM* stream);
// Replaces what FSOUND_GetVersion reports (tests of the version check); 0 restores it.
void sound_set_reported_version(float version);
// The mixing rate every stream is decoded to, in Hz.
enum : int {
    SOUND_MIX_RATE = 44100,
};

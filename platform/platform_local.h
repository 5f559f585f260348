// Internals shared by the files of our sound library: the stream record, the
// one playback channel and its clock, the buffers handed to the device, and
// the few things each backend supplies (the output device, its lock and
// clock, MP3 decoding and the FFT). The backend-independent parts are
// sound_core.cpp (calls, clock, mixer) and sound_data.cpp (streams,
// spectrum); SDL2 + libmpg123 + kissfft back them on Linux (sound.cpp,
// sound_stream.cpp), waveOut + the Audio Compression Manager + our own FFT
// on Windows (win32/).
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FSOUND_STREAM {
    std::vector<int16_t> samples;  // interleaved stereo at SOUND_MIX_RATE
    int64_t frames = 0;            // samples.size() / 2
    bool loop = false;
    bool is_module = false;  // a tracker module: rows holds its rows as played
    ModuleRows rows;
    // The spectrum takes the difference of the channels, not their sum (see
    // channels_in_opposite_phase); set once when the stream opens.
    bool opposite_phase = false;
    std::string digest;  // SHA-256 of the bytes read (sound_stream_digest)
    FSOUND_STREAMCALLBACK end_callback = nullptr;
    int end_user = 0;
    // MP3 carries no sync points, so this is kept but never called.
    FSOUND_STREAMCALLBACK sync_callback = nullptr;
    int sync_user = 0;
};

// The one channel. Positions are "unwrapped" frames: they keep growing across
// loop wraps (the track position is the remainder) and only seeks move them
// back. With a device open, every field is guarded by the sound lock, which
// the device's feeding thread holds while it mixes.
struct Channel {
    FSOUND_STREAM* stream = nullptr;  // null: the channel is free
    bool paused = true;
    int64_t next_frame = 0;  // the next frame the mixer takes
    uint32_t epoch = 0;      // advanced by each seek; older buffers do not steer the clock
    bool end_sent = false;
    // The clock: base_frames at base_ticks, advancing at rate frames per tick
    // while running, never past cap_frames (the end of what was handed over).
    bool clock_running = false;
    double base_frames = 0.0;
    uint64_t base_ticks = 0;
    double rate = 0.0;
    double cap_frames = 0.0;
    // Highest reading given out in the current epoch: readings never go back.
    double last_reading = 0.0;
    uint32_t last_reading_epoch = 0;
    // Manual output: the position the caller set.
    double manual_ms = 0.0;
};

// One buffer handed to the device and not yet heard.
struct MixedBuffer {
    bool music = false;    // mixed from the channel's stream (false: no stream, silence)
    bool playing = false;  // the channel was playing, not paused, when it was mixed
    uint32_t epoch = 0;
    int64_t start = 0;  // the unwrapped frame it begins with
};

// The buffers the device holds, oldest first. SDL2 keeps one; waveOut a few.
// Outlives the channel (a new play call does not empty the device).
struct MixQueue {
    static const int CAPACITY = 8;
    MixedBuffer items[CAPACITY];
    int head = 0;
    int count = 0;
};

// Library state, written only by the FSOUND calls (and the mixer under the
// sound lock).
extern Channel sound_channel;
extern MixQueue sound_queue;
extern bool sound_initialised;
extern int sound_output;
extern int sound_last_error;
// The longest track a stream takes, in frames (SOUND_MAX_TRACK_FRAMES unless a test set less).
extern int64_t sound_max_track_frames;
extern bool sound_fft_active;

// Samples per spectrum window and magnitudes given out.
enum : int {
    FFT_SIZE = 1024,
    SPECTRUM_BINS = 512,
};

// ---- Backend-independent, for the backends ----

// The oldest buffer the device holds starts being heard at tick now: steers
// the clock to it and sends the end notification once the whole track was
// heard. Sound lock held; nothing happens with no buffer held.
void sound_buffer_heard(uint64_t now);
// Mixes the next device buffer of frames stereo frames and records it as
// held by the device. Sound lock held.
void sound_mix_buffer(int16_t* out, int frames);
// Forgets every buffer held (the device was opened or closed).
void sound_clear_queue();

// The audible position of the channel's stream in frames within the track
// (wrapped when looping, at most the track's length otherwise). Lock held.
double channel_track_position(Channel& channel);
// The spectrum of the 1024 frames of a stream that end at position (in
// frames): mono mix (the difference of the channels for a stream in opposite
// phase), FFT, 2/1024 scale times the spectrum gain, clamped to 1.
void stream_spectrum(const FSOUND_STREAM* stream, double position, float* spectrum);

// ---- Supplied by each backend ----

// Opens the default output at SOUND_MIX_RATE, stereo, 16-bit and starts it:
// from then on it mixes (silence while no channel plays) through
// sound_buffer_heard and sound_mix_buffer. False when there is no usable device.
bool open_sound_device();
void close_sound_device();
// The sound lock: taken around every change of the channel or the queue.
// Nothing happens on the manual output. Every lock is released in the same
// call that took it.
void lock_sound();
void unlock_sound();
// A steady high-resolution clock for the play position.
uint64_t sound_ticks();
uint64_t sound_ticks_per_second();
// Where a track's bytes come from: an open file, read once from its start in
// pieces (a pipe or a device too), or a memory image.
struct TrackSource {
    FILE* file = nullptr;                 // read from here when set
    const unsigned char* data = nullptr;  // else this image
    size_t size = 0;
    bool seekable = false;   // a regular file or an image: the decoder may move back and forth
    int64_t file_size = -1;  // bytes, when known
    int64_t at = 0;          // the next byte read
    int error = 0;           // errno of a failed read
    // The digest of the bytes read so far in order from where the source
    // began (hash_start); bytes read again after a seek back are not added twice.
    Sha256State* hash = nullptr;
    int64_t hash_start = 0;
    int64_t hashed_to = 0;
};
// Up to size bytes from the source's current place; 0 at its end or on a
// read error (error says which).
size_t read_track(TrackSource& source, unsigned char* out, size_t size);
// Moves the source to a byte offset (seekable sources only).
bool seek_track(TrackSource& source, int64_t offset);
// Room for `more` samples after those held: doubling, so that decoding in
// pieces stays linear; false past sound_max_track_frames.
bool make_sample_room(std::vector<int16_t>& samples, size_t more);

// Decodes a whole track from its source to interleaved stereo 16-bit at
// SOUND_MIX_RATE in stream->samples (and the beats a tracker module states in
// stream->rows). Gapless: an encoder's delay and padding are cut, so frame
// 0 is the first real sample. Reads the source in pieces and refuses data
// that is not audio from its first piece. On failure sets sound_last_error
// (FSOUND_ERR_FILE_FORMAT and our SOUND_ERR_ codes) and returns false.
bool decode_track(TrackSource& source, FSOUND_STREAM* stream);
// Linux: MPEG audio through libmpg123, fed the head already read (the
// format's probe) and then the rest of the source in pieces.
bool decode_mpeg_track(TrackSource& source, const unsigned char* head, size_t head_size, std::vector<int16_t>& samples);
// Magnitudes |X[k]| for k = 0 .. SPECTRUM_BINS - 1 of the real FFT of
// FFT_SIZE values (no window, no scaling).
void fft_magnitudes(const float* input, float* magnitudes);

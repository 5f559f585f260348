// Our sound library's streams, whatever decodes them: opening a track from a
// file or a memory image, the stream notifications, and the spectrum of what
// is audible.
#include "platform/platform_local.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Chosen so that kick drums mastered anywhere from -2 to -10 dBFS sum above
// band 0's beat threshold (7) at their peak and fall below its re-arm
// threshold (5) between kicks, at 30 and at 60 frames per second alike, while
// a mix's bass and pads between kicks stay under 5 (at 40 the rectangular
// window's leakage saturated band 0 with them). Calibrated on data/test1.mp3
// with `zirn_data --calibrate`; snare and hats there still count beats in
// bands 1 to 3.
const float SPECTRUM_GAIN = 30.0f;
// Written only by sound_set_spectrum_gain: another track's fitted gain.
static float spectrum_gain = SPECTRUM_GAIN;

void sound_set_spectrum_gain(float gain)
{
    spectrum_gain = gain > 0.0f ? gain : SPECTRUM_GAIN;
}

float sound_spectrum_gain()
{
    return spectrum_gain;
}

// Written only by FSOUND_DSP_GetSpectrum.
static float spectrum[SPECTRUM_BINS] = {};

// The one dummy FFT unit handed out.
struct FSOUND_DSPUNIT {
    int id = 0;
};
static FSOUND_DSPUNIT fft_unit;  // never written after start

int64_t sound_max_track_frames = SOUND_MAX_TRACK_FRAMES;  // written only by sound_set_max_track_frames

void sound_set_max_track_frames(int64_t frames)
{
    sound_max_track_frames = frames > 0 ? frames : SOUND_MAX_TRACK_FRAMES;
}

size_t read_track(TrackSource& source, unsigned char* out, size_t size)
{
    size_t got = 0;
    if (source.file) {
        errno = 0;
        got = fread(out, 1, size, source.file);
        if (got < size && ferror(source.file)) source.error = errno ? errno : EIO;
    } else if (source.at >= 0 && (size_t)source.at < source.size) {
        got = std::min(size, source.size - (size_t)source.at);
        memcpy(out, source.data + source.at, got);
    }
    if (source.hash && got > 0 && source.at == source.hashed_to) {
        sha256_add(source.hash, out, got);
        source.hashed_to += (int64_t)got;
    }
    source.at += (int64_t)got;
    return got;
}

// The digest of the whole source: what the decoder did not read in order is
// read now, from the same open file (a regular one: a pipe is read in order).
static std::string finish_digest(TrackSource& source)
{
    if (source.seekable && source.hashed_to < source.file_size) {
        unsigned char piece[1 << 16];
        if (seek_track(source, source.hashed_to))
            while (read_track(source, piece, sizeof piece) > 0) {
            }
    }
    std::string digest = sha256_end(source.hash);
    source.hash = nullptr;
    return source.error ? std::string() : digest;
}

bool seek_track(TrackSource& source, int64_t offset)
{
    if (!source.seekable || offset < 0) return false;
    if (source.file) {
        clearerr(source.file);
        if (fseeko(source.file, (off_t)offset, SEEK_SET) != 0) return false;
    } else if ((size_t)offset > source.size) {
        return false;
    }
    source.at = offset;
    return true;
}

bool make_sample_room(std::vector<int16_t>& samples, size_t more)
{
    const size_t limit = (size_t)sound_max_track_frames * 2;
    const size_t need = samples.size() + more;
    if (need > limit) return false;
    if (need <= samples.capacity()) return true;
    // Doubling: every sample is copied a bounded number of times however the
    // track arrives (a claimed length that grows with each read once made
    // this quadratic).
    samples.reserve(std::min(std::max(need, samples.capacity() * 2), limit));
    return true;
}

bool channels_in_opposite_phase(const int16_t* stereo, int64_t frames)
{
    double sum = 0.0, difference = 0.0;
    for (int64_t i = 0; i < frames; i++) {
        const double l = stereo[2 * i], r = stereo[2 * i + 1];
        sum += (l + r) * (l + r);
        difference += (l - r) * (l - r);
    }
    return difference > 100.0 * sum;
}

static FSOUND_STREAM* open_stream(TrackSource& source, unsigned int mode)
{
    FSOUND_STREAM* stream = new FSOUND_STREAM;
    source.hash = sha256_begin();
    source.hash_start = source.at;
    source.hashed_to = source.at;
    sound_last_error = FSOUND_ERR_NONE;  // the decoder names reasons other than the format
    bool ok = false;
    try {
        ok = decode_track(source, stream);
    } catch (const std::bad_alloc&) {
        sound_last_error = FSOUND_ERR_MEMORY;
        ok = false;
    }
    // A stray odd value cannot be a stereo frame.
    stream->samples.resize(stream->samples.size() & ~(size_t)1);
    // A file that decodes whole into no sound at all holds no audio.
    if (ok && stream->samples.empty() && sound_last_error == FSOUND_ERR_NONE) sound_last_error = SOUND_ERR_NO_AUDIO;
    if (ok && !stream->samples.empty()) stream->digest = finish_digest(source);
    if (source.hash) sha256_end(source.hash);
    source.hash = nullptr;
    if (!ok || stream->samples.empty()) {
        delete stream;
        if (sound_last_error == FSOUND_ERR_NONE) sound_last_error = FSOUND_ERR_FILE_FORMAT;
        return nullptr;
    }
    // Spare room left by the doubling goes back.
    if (stream->samples.capacity() - stream->samples.size() > stream->samples.size() / 8)
        stream->samples.shrink_to_fit();
    stream->frames = (int64_t)(stream->samples.size() / 2);
    stream->opposite_phase = channels_in_opposite_phase(stream->samples.data(), stream->frames);
    stream->loop = (mode & FSOUND_LOOP_NORMAL) != 0;
    return stream;
}

FSOUND_STREAM* sound_stream_open_file(FILE* file, unsigned int mode)
{
    if (!file) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return nullptr;
    }
    TrackSource source;
    source.file = file;
    struct stat info = {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        source.seekable = true;
        source.file_size = (int64_t)info.st_size;
    }
    const off_t at = ftello(file);
    source.at = at > 0 ? (int64_t)at : 0;
    return open_stream(source, mode);
}

FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name_or_data, unsigned int mode, int length)
{
    if (!name_or_data) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return nullptr;
    }
    if (mode & FSOUND_LOADMEMORY) {
        TrackSource source;
        source.data = reinterpret_cast<const unsigned char*>(name_or_data);
        source.size = length > 0 ? (size_t)length : 0;
        source.seekable = true;
        source.file_size = (int64_t)source.size;
        return open_stream(source, mode);
    }
    FILE* file = fopen(name_or_data, "rb");
    if (!file) {
        sound_last_error = FSOUND_ERR_FILE_NOT_FOUND;
        return nullptr;
    }
    FSOUND_STREAM* stream = sound_stream_open_file(file, mode);
    fclose(file);
    return stream;
}

const ModuleRows* sound_stream_rows(const FSOUND_STREAM* stream)
{
    return stream && stream->is_module ? &stream->rows : nullptr;
}

void sound_stream_set_loop(FSOUND_STREAM* stream, bool loop)
{
    if (!stream) return;
    lock_sound();
    stream->loop = loop;
    unlock_sound();
}

signed char FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user)
{
    if (!stream) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return 0;
    }
    lock_sound();
    stream->end_callback = callback;
    stream->end_user = user;
    unlock_sound();
    return 1;
}

signed char FSOUND_Stream_SetSynchCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user)
{
    if (!stream) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return 0;
    }
    lock_sound();
    stream->sync_callback = callback;
    stream->sync_user = user;
    unlock_sound();
    return 1;
}

signed char FSOUND_Stream_Close(FSOUND_STREAM* stream)
{
    if (!stream) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return 0;
    }
    lock_sound();
    if (sound_channel.stream == stream) {
        sound_channel.stream = nullptr;
        sound_channel.epoch++;
    }
    unlock_sound();
    delete stream;
    return 1;
}

double sound_stream_length_ms(const FSOUND_STREAM* stream)
{
    return stream ? (double)stream->frames * 1000.0 / SOUND_MIX_RATE : 0.0;
}

int64_t sound_stream_length_frames(const FSOUND_STREAM* stream)
{
    return stream ? stream->frames : 0;
}

const int16_t* sound_stream_samples(const FSOUND_STREAM* stream)
{
    return stream ? stream->samples.data() : nullptr;
}

std::string sound_stream_digest(const FSOUND_STREAM* stream)
{
    return stream ? stream->digest : std::string();
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit()
{
    return &fft_unit;
}

signed char FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, signed char active)
{
    if (unit != &fft_unit) {
        sound_last_error = FSOUND_ERR_INVALID_PARAM;
        return 0;
    }
    sound_fft_active = active != 0;
    return 1;
}

void stream_spectrum(const FSOUND_STREAM* s, double position, float* out)
{
    // The window ends at the audible frame; before the start it is silence, or
    // the end of the track when it loops.
    static float input[FFT_SIZE];  // written only here (main thread)
    const int64_t end = (int64_t)position;
    for (int i = 0; i < FFT_SIZE; i++) {
        int64_t at = end - FFT_SIZE + i;
        if (s->loop && at < 0) at += s->frames;
        float value = 0.0f;
        if (at >= 0 && at < s->frames) {
            const float l = (float)s->samples[2 * at], r = (float)s->samples[2 * at + 1];
            value = (s->opposite_phase ? l - r : l + r) * (0.5f / 32768.0f);
        }
        input[i] = value;
    }
    fft_magnitudes(input, out);
    const float scale = 2.0f / FFT_SIZE * spectrum_gain;
    for (int k = 0; k < SPECTRUM_BINS; k++) {
        float magnitude = out[k] * scale;
        if (magnitude > 1.0f) magnitude = 1.0f;
        out[k] = magnitude;
    }
}

float* FSOUND_DSP_GetSpectrum()
{
    lock_sound();
    FSOUND_STREAM* s = sound_channel.stream;
    const bool audible = sound_fft_active && s && s->frames > 0 && !sound_channel.paused;
    const double position = audible ? channel_track_position(sound_channel) : 0.0;
    unlock_sound();
    if (!audible) {
        for (float& v : spectrum) v = 0.0f;
        return spectrum;
    }
    // The samples are not modified while a stream is open, so they are read
    // without the lock.
    stream_spectrum(s, position, spectrum);
    return spectrum;
}

float* sound_spectrum_at_ms(double ms)
{
    lock_sound();
    FSOUND_STREAM* stream = sound_channel.stream;
    const bool playing = sound_fft_active && stream && stream->frames > 0;
    unlock_sound();
    if (!playing) {
        for (float& v : spectrum) v = 0.0f;
        return spectrum;
    }
    // The nearest whole frame: a step of 1/60 s is 735 frames exactly.
    double position = (double)std::llround(ms * (SOUND_MIX_RATE / 1000.0));
    const double length = (double)stream->frames;
    if (stream->loop)
        position = std::fmod(std::fmod(position, length) + length, length);
    else
        position = position < 0.0 ? 0.0 : position < length ? position : length;
    // The samples are not modified while a stream is open, so they are read
    // without the lock.
    stream_spectrum(stream, position, spectrum);
    return spectrum;
}

void raw_spectrum_of_samples(const float* window, float* out)
{
    fft_magnitudes(window, out);
    const float scale = 2.0f / FFT_SIZE;
    for (int k = 0; k < SPECTRUM_BINS; k++) out[k] *= scale;
}

void spectrum_of_samples(const float* window, float gain, float* out)
{
    raw_spectrum_of_samples(window, out);
    for (int k = 0; k < SPECTRUM_BINS; k++) out[k] = out[k] * gain > 1.0f ? 1.0f : out[k] * gain;
}

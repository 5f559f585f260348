// Our sound library's decoding and FFT on Linux: libmpg123 decodes a whole
// MP3 image when a stream opens, kissfft transforms the spectrum window.
#include "platform/platform_local.h"

#include <kiss_fftr.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Written only by fft_magnitudes (main thread).
static kiss_fftr_cfg fft_config = nullptr;  // made on the first spectrum, kept for the process
static kiss_fft_cpx fft_output[FFT_SIZE / 2 + 1] = {};

// Room for `more` samples after those decoded. The header's claimed length is
// only a hint: the buffer doubles as audio arrives and stops at the claim
// while that is still ahead, so an honest header ends in one exact buffer and
// a lying one costs at most twice what was really decoded. Returns false past
// the longest track.
static bool make_room(std::vector<int16_t>& samples, size_t more, size_t claimed)
{
    const size_t limit = (size_t)sound_max_track_frames * 2;
    const size_t need = samples.size() + more;
    if (need > limit) return false;
    if (need <= samples.capacity()) return true;
    size_t room = std::max(need, samples.capacity() * 2);
    if (claimed >= need && claimed < room) room = claimed;
    samples.reserve(std::min(room, limit));
    return true;
}

// On failure sets sound_last_error when the reason is not the format:
// SOUND_ERR_TOO_LONG past the longest track, FSOUND_ERR_MEMORY.
bool decode_mpeg(const unsigned char* data, size_t size, std::vector<int16_t>& samples)
{
    samples.clear();
    if (size == 0) return false;
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder) return false;
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    // One output format only: mpg123 resamples other rates and spreads mono to both channels.
    mpg123_format_none(decoder);
    mpg123_format(decoder, SOUND_MIX_RATE, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    bool ok = mpg123_open_feed(decoder) == MPG123_OK && mpg123_feed(decoder, data, size) == MPG123_OK;
    static unsigned char block[65536];
    try {
        while (ok) {
            size_t got = 0;
            const int result = mpg123_read(decoder, block, sizeof block, &got);
            // Known from the header once decoding began, if the header says.
            const off_t claimed_frames = mpg123_length(decoder);
            const size_t claimed = claimed_frames > 0 ? (size_t)claimed_frames * 2u : 0;
            const size_t values = got / sizeof(int16_t);
            if (!make_room(samples, values, claimed)) {
                sound_last_error = SOUND_ERR_TOO_LONG;
                ok = false;
                break;
            }
            const size_t at = samples.size();
            samples.resize(at + values);
            if (values) memcpy(samples.data() + at, block, values * sizeof(int16_t));
            if (result == MPG123_OK || result == MPG123_NEW_FORMAT) continue;
            // The whole image was fed: asking for more data means it is used up.
            if (result != MPG123_NEED_MORE && result != MPG123_DONE) ok = false;
            break;
        }
    } catch (const std::bad_alloc&) {
        sound_last_error = FSOUND_ERR_MEMORY;
        ok = false;
    }
    mpg123_delete(decoder);
    if (!ok) std::vector<int16_t>().swap(samples);
    // A header that claimed more than there was leaves spare room behind.
    else if (samples.capacity() - samples.size() > samples.size() / 8) samples.shrink_to_fit();
    return ok;
}

void fft_magnitudes(const float* input, float* magnitudes)
{
    if (!fft_config) fft_config = kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    kiss_fftr(fft_config, input, fft_output);
    for (int k = 0; k < SPECTRUM_BINS; k++)
        magnitudes[k] = std::sqrt(fft_output[k].r * fft_output[k].r + fft_output[k].i * fft_output[k].i);
}

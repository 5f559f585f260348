// Our sound library's MPEG decoding and FFT on Linux: libmpg123 decodes an
// MP3 track as its pieces are read, kissfft transforms the spectrum window.
#include "platform/platform_local.h"

#include <kiss_fftr.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>

// Written only by fft_magnitudes (main thread).
static kiss_fftr_cfg fft_config = nullptr;  // made on the first spectrum, kept for the process
static kiss_fft_cpx fft_output[FFT_SIZE / 2 + 1] = {};

// The MPEG path: mpg123 fed the source piece by piece (the first piece,
// already read for the format's probe, before the rest). On failure sets
// sound_last_error when the reason is not the format: SOUND_ERR_TOO_LONG past
// the longest track, SOUND_ERR_READ.
bool decode_mpeg_track(TrackSource& source, const unsigned char* head, size_t head_size, std::vector<int16_t>& samples)
{
    samples.clear();
    int error = MPG123_OK;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    if (!decoder) return false;
    mpg123_param(decoder, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    // One output format only: mpg123 resamples other rates and spreads mono to both channels.
    mpg123_format_none(decoder);
    mpg123_format(decoder, SOUND_MIX_RATE, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    bool ok = mpg123_open_feed(decoder) == MPG123_OK && mpg123_feed(decoder, head, head_size) == MPG123_OK;
    static unsigned char block[65536];  // main thread only
    static unsigned char piece[1 << 16];
    bool fed_all = false;
    while (ok) {
        size_t got = 0;
        const int result = mpg123_read(decoder, block, sizeof block, &got);
        const size_t values = got / sizeof(int16_t);
        if (!make_sample_room(samples, values)) {
            sound_last_error = SOUND_ERR_TOO_LONG;
            ok = false;
            break;
        }
        const size_t at = samples.size();
        samples.resize(at + values);
        if (values) memcpy(samples.data() + at, block, values * sizeof(int16_t));
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) continue;
        if (result == MPG123_NEED_MORE && !fed_all) {
            const size_t n = read_track(source, piece, sizeof piece);
            if (n == 0) {
                if (source.error) {
                    sound_last_error = SOUND_ERR_READ;
                    errno = source.error;
                    ok = false;
                    break;
                }
                // The end of the data: what mpg123 still holds comes out
                // with the reads that follow.
                fed_all = true;
                continue;
            }
            ok = mpg123_feed(decoder, piece, n) == MPG123_OK;
            continue;
        }
        // Everything was fed: asking for more data means it is used up.
        if (result != MPG123_NEED_MORE && result != MPG123_DONE) ok = false;
        break;
    }
    mpg123_delete(decoder);
    if (!ok) std::vector<int16_t>().swap(samples);
    return ok;
}

void fft_magnitudes(const float* input, float* magnitudes)
{
    if (!fft_config) fft_config = kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    kiss_fftr(fft_config, input, fft_output);
    for (int k = 0; k < SPECTRUM_BINS; k++)
        magnitudes[k] = std::sqrt(fft_output[k].r * fft_output[k].r + fft_output[k].i * fft_output[k].i);
}

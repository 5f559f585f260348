// Our sound library's decoding and FFT on Linux: libmpg123 decodes a whole
// MP3 image when a stream opens, kissfft transforms the spectrum window.
#include "platform/platform_local.h"

#include <kiss_fftr.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Written only by fft_magnitudes (main thread).
static kiss_fftr_cfg fft_config = nullptr;  // made on the first spectrum, kept for the process
static kiss_fft_cpx fft_output[FFT_SIZE / 2 + 1] = {};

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
    bool reserved = false;
    while (ok) {
        size_t got = 0;
        const int result = mpg123_read(decoder, block, sizeof block, &got);
        if (!reserved) {
            // Known from the stream's header once decoding began: one allocation
            // for the whole track instead of a growing copy of tens of megabytes.
            reserved = true;
            const off_t frames = mpg123_length(decoder);
            if (frames > 0) samples.reserve((size_t)frames * 2u);
        }
        const size_t values = got / sizeof(int16_t);
        const size_t at = samples.size();
        samples.resize(at + values);
        if (values) memcpy(samples.data() + at, block, values * sizeof(int16_t));
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) continue;
        // The whole image was fed: asking for more data means it is used up.
        if (result != MPG123_NEED_MORE && result != MPG123_DONE) ok = false;
        break;
    }
    mpg123_delete(decoder);
    return ok;
}

void fft_magnitudes(const float* input, float* magnitudes)
{
    if (!fft_config) fft_config = kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr);
    kiss_fftr(fft_config, input, fft_output);
    for (int k = 0; k < SPECTRUM_BINS; k++)
        magnitudes[k] = std::sqrt(fft_output[k].r * fft_output[k].r + fft_output[k].i * fft_output[k].i);
}

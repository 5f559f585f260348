// MP3 encoding of the finished track (libmp3lame, constant bit rate) and a
// decode check of the written file (libmpg123): length, format and peak.
#include "tools/data_tool.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Decodes the file and reports its frame count and absolute peak.
bool measure_mp3(const std::string& path, int64_t* frames_out, float* peak_out)
{
    mpg123_init();
    int error = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &error);
    if (mh == nullptr) return false;
    mpg123_format_none(mh);
    mpg123_format(mh, SAMPLE_RATE, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(mh, path.c_str()) != MPG123_OK) {
        mpg123_delete(mh);
        return false;
    }
    // Floats handed to the decoder as bytes (reading a byte buffer as floats
    // would not be allowed the other way round).
    std::vector<float> samples(1 << 14);
    int64_t bytes_total = 0;
    float peak = 0.0f;
    for (;;) {
        size_t done = 0;
        int result =
            mpg123_read(mh, reinterpret_cast<unsigned char*>(samples.data()), samples.size() * sizeof(float), &done);
        for (size_t i = 0; i < done / sizeof(float); ++i) peak = std::max(peak, std::fabs(samples[i]));
        bytes_total += int64_t(done);
        if (result == MPG123_DONE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) {
            mpg123_close(mh);
            mpg123_delete(mh);
            return false;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    *frames_out = bytes_total / int64_t(2 * sizeof(float));
    *peak_out = peak;
    return true;
}

bool encode(const std::string& path, const Stereo& track, float gain, int kbps)
{
    lame_global_flags* gf = lame_init();
    lame_set_in_samplerate(gf, SAMPLE_RATE);
    lame_set_out_samplerate(gf, SAMPLE_RATE);
    lame_set_num_channels(gf, 2);
    lame_set_mode(gf, JOINT_STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, kbps);
    lame_set_quality(gf, 2);
    // The leading Info frame carries the encoder delay and padding, so decoders
    // give back exactly the samples we put in. No ID3 tag: nothing varies.
    lame_set_bWriteVbrTag(gf, 1);
    lame_set_write_id3tag_automatic(gf, 0);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        std::fprintf(stderr, "zirn_data: libmp3lame refused the encoder settings\n");
        return false;
    }
    constexpr int CHUNK = 8192;
    std::vector<float> left(CHUNK), right(CHUNK);
    std::vector<unsigned char> chunk_out(size_t(CHUNK) * 5 / 4 + 7200);
    std::vector<unsigned char> mp3;
    size_t frames = track.left.size();
    for (size_t at = 0; at < frames; at += CHUNK) {
        int n = int(std::min<size_t>(CHUNK, frames - at));
        for (int i = 0; i < n; ++i) {
            left[size_t(i)] = track.left[at + size_t(i)] * gain;
            right[size_t(i)] = track.right[at + size_t(i)] * gain;
        }
        int bytes =
            lame_encode_buffer_ieee_float(gf, left.data(), right.data(), n, chunk_out.data(), int(chunk_out.size()));
        if (bytes < 0) {
            lame_close(gf);
            std::fprintf(stderr, "zirn_data: libmp3lame failed (%d)\n", bytes);
            return false;
        }
        mp3.insert(mp3.end(), chunk_out.begin(), chunk_out.begin() + bytes);
    }
    int bytes = lame_encode_flush(gf, chunk_out.data(), int(chunk_out.size()));
    if (bytes > 0) mp3.insert(mp3.end(), chunk_out.begin(), chunk_out.begin() + bytes);
    // The stream starts with a placeholder of the Info frame; fill it in.
    std::vector<unsigned char> tag(4096);
    size_t tag_size = lame_get_lametag_frame(gf, tag.data(), tag.size());
    if (tag_size > 0 && tag_size <= mp3.size()) std::copy(tag.begin(), tag.begin() + long(tag_size), mp3.begin());
    lame_close(gf);

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "zirn_data: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(mp3.data(), 1, mp3.size(), file) == mp3.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "zirn_data: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

// Encodes, then decodes the file again: if the decoded peak rises above
// -1 dBFS (the encoder's ripple adds a little), the level is lowered by the
// excess and the track encoded again.
bool write_mp3(const std::string& path, const Stereo& track, int kbps)
{
    const float PEAK_LIMIT = 0.8913f;  // -1 dBFS
    float gain = 1.0f;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!encode(path, track, gain, kbps)) return false;
        int64_t frames = 0;
        float peak = 0.0f;
        if (!measure_mp3(path, &frames, &peak)) {
            std::fprintf(stderr, "zirn_data: cannot decode %s again\n", path.c_str());
            return false;
        }
        std::printf("%s: %.3f s, decoded peak %.2f dBFS\n", path.c_str(), double(frames) / SAMPLE_RATE,
                    20.0 * std::log10(std::max(peak, 1e-9f)));
        if (peak <= PEAK_LIMIT) return true;
        gain *= PEAK_LIMIT / peak * 0.99f;
    }
    std::fprintf(stderr, "zirn_data: decoded peak of %s stays above -1 dBFS\n", path.c_str());
    return false;
}

// Internals of our sound library's Windows backend: what the MP3 reader finds
// in a track before the Audio Compression Manager decodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One MPEG audio layer III frame header.
struct Mp3Frame {
    bool mpeg1 = true;  // MPEG-1 (1152 samples a frame); else MPEG-2 or 2.5 (576)
    int rate = 0;       // Hz
    int channels = 0;   // 1 or 2
    int bitrate_kbps = 0;
    int samples = 0;  // per channel in the frame
    int length = 0;   // bytes, header included
};

// Where a track's audio starts and the gapless figures of its LAME tag.
struct Mp3Audio {
    Mp3Frame first;     // the format of the first frame
    size_t offset = 0;  // the first audio frame (past ID3v2 and a Xing/Info frame)
    bool had_info_frame = false;
    int encoder_delay = 0;  // samples, from the LAME tag (0 without one)
    int encoder_padding = 0;
};

// Parses a layer III frame header; false for anything else (free format too).
bool parse_mp3_frame(const unsigned char* p, size_t available, Mp3Frame& frame);
// False when no run of layer III frames is found.
bool find_mp3_audio(const unsigned char* data, size_t size, Mp3Audio& audio);

// Decodes a whole MPEG audio image to interleaved stereo 16-bit at
// SOUND_MIX_RATE. Gapless: the encoder's delay and padding are cut, so frame
// 0 is the first real sample. False for data that holds no MPEG audio.
bool decode_mpeg(const unsigned char* data, size_t size, std::vector<int16_t>& samples);

// Writes what our sound library decodes from an MP3 file as raw 16-bit
// little-endian stereo PCM at 44100 Hz, and how long decoding took: the
// reference the Windows build's decoder is compared with under Wine.
//   zirn_sound_reference IN.mp3 OUT.raw
#include "platform/platform.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.mp3 OUT.raw\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(argv[1], FSOUND_NORMAL, 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!stream) {
        fprintf(stderr, "%s: cannot decode (error %d)\n", argv[1], FSOUND_GetError());
        return 1;
    }
    const int64_t frames = sound_stream_length_frames(stream);
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(sound_stream_samples(stream), 4, (size_t)frames, out) != (size_t)frames) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    fclose(out);
    printf("decoded %.3f s of audio in %.3f s (%.0f x real time)\n", frames / 44100.0, took, frames / 44100.0 / took);
    FSOUND_Stream_Close(stream);
    return 0;
}

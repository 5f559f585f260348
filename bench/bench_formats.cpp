// Figures of the track formats: how fast a 5-minute FLAC decodes on one core
// (the goal: 200 x real time or faster), and how long `zirn --analyse` takes
// over 10 minutes of MP3 without a Xing/Info header against the same music
// with one (the goal: within 2 x). Both compared in one run on this machine.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/process.h"
#include "tests/test_sound_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this thread: the decode's cost on one core, whatever
// else the machine is running.
static double thread_seconds()
{
    timespec t = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Encodes PCM with the given ffmpeg codec arguments (a long track may take minutes).
static std::string encode(const std::vector<int16_t>& pcm, const std::string& name, std::vector<std::string> codec)
{
    return encode_pcm(pcm, name, codec, 600.0);
}

static std::vector<int16_t> music(double seconds)
{
    return beat_track_pcm({128.0, seconds, -6.0, 0.5});
}

static void bench_flac()
{
    const std::string flac = encode(music(300.0), "five_minutes.flac", {"-c:a", "flac"});
    if (flac.empty()) {
        printf("flac: could not encode\n");
        return;
    }
    double best = 1e9, best_wall = 1e9, length_s = 0.0;
    for (int i = 0; i < 3; i++) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = thread_seconds();
        FSOUND_STREAM* s = FSOUND_Stream_OpenFile(flac.c_str(), FSOUND_NORMAL, 0);
        const double took = thread_seconds() - cpu;
        best_wall = std::min(best_wall, seconds_since(start));
        if (!s) {
            printf("flac: refused: %s\n", sound_error_text(FSOUND_GetError()));
            return;
        }
        length_s = sound_stream_length_ms(s) / 1000.0;
        FSOUND_Stream_Close(s);
        best = std::min(best, took);
    }
    printf("decode FLAC: %.1f s of audio in %.3f s of one core's time: %.0f x real time (goal: 200 x); "
           "%.3f s on the wall clock\n",
           length_s, best, length_s / best, best_wall);
}

static double analyse_seconds(const std::string& track)
{
    double best = 1e9;
    for (int i = 0; i < 2; i++) {
        ProcessOptions o;
        o.timeout_s = 900.0;
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", track, "--fps", "30"}, o);
        const double took = seconds_since(start);
        if (r.exit_code != 0) {
            printf("analyse %s: exit %d: %s\n", track.c_str(), r.exit_code, r.err.c_str());
            return -1.0;
        }
        best = std::min(best, took);
    }
    return best;
}

static void bench_headerless_mp3()
{
    const std::vector<int16_t> pcm = music(600.0);
    const std::string with = encode(pcm, "ten_minutes.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"});
    const std::string without =
        encode(pcm, "ten_minutes_bare.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"});
    if (with.empty() || without.empty()) {
        printf("mp3: could not encode\n");
        return;
    }
    const double a = analyse_seconds(with);
    const double b = analyse_seconds(without);
    if (a > 0.0 && b > 0.0)
        printf("analyse 10 min MP3: %.2f s with a Xing header, %.2f s without: %.2f x (goal: 2 x or less)\n", a, b,
               b / a);
}

int main()
{
    bench_flac();
    bench_headerless_mp3();
    return 0;
}

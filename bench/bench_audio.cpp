// Figures of the music module: how fast a track decodes, what the spectrum and
// the analysis cost per frame, and how smoothly the play clock moves on SDL's
// dummy audio driver compared with the wall clock.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/sound.h"
#include "tests/test_sound_fixtures.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The show's track when it is there, otherwise 20 s of kicks over a tone.
static std::string bench_track()
{
    const std::string data = std::string(ZIRN_SOURCE_DIR) + "/data/test1.mp3";
    if (FILE* f = fopen(data.c_str(), "rb")) {
        fclose(f);
        return data;
    }
    std::vector<double> starts;
    for (double t = 0.0; t < 20.0; t += 0.4) starts.push_back(t);
    std::vector<int16_t> pcm = kicks_pcm(starts, 20.0, -6.0);
    const std::vector<int16_t> tone = sine_pcm(3000.0, 20.0, 0.1);
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)std::max(-32767, std::min(32767, pcm[i] + tone[i]));
    return encode_mp3(pcm, "bench.mp3");
}

static void bench_decode(const std::string& track)
{
    const std::vector<char> image = read_file_bytes(track);
    const int rounds = 3;
    double best = 1e9;
    double length_s = 0.0;
    for (int i = 0; i < rounds; i++) {
        const auto start = std::chrono::steady_clock::now();
        FSOUND_STREAM* s = FSOUND_Stream_OpenFile(image.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY, (int)image.size());
        const double took = seconds_since(start);
        if (!s) {
            printf("decode: failed\n");
            return;
        }
        length_s = sound_stream_length_ms(s) / 1000.0;
        FSOUND_Stream_Close(s);
        best = std::min(best, took);
    }
    printf("decode: %.1f s of audio in %.3f s: %.0f x real time\n", length_s, best, length_s / best);
}

static void bench_analysis(const std::string& track)
{
    start_music_offline(track.c_str(), 150.0f);
    const double length = music_length_ms();
    const int frames = 3000;
    double total_s = 0.0;
    std::vector<double> times;
    times.reserve(frames);
    for (int i = 0; i < frames; i++) {
        set_music_clock_ms(std::fmod(i * 1000.0 / 60.0, length));
        const auto start = std::chrono::steady_clock::now();
        analyse_music();
        const double took = seconds_since(start);
        total_s += took;
        times.push_back(took);
    }
    std::sort(times.begin(), times.end());
    const double median_s = times[times.size() / 2];
    const double p99_s = times[times.size() * 99 / 100];
    stop_music();
    printf("spectrum + analyse_music per frame: mean %.1f us, median %.1f us, 99th percentile %.1f us (goal < 100)\n",
           total_s / frames * 1e6, median_s * 1e6, p99_s * 1e6);
}

static void bench_clock(const std::string& track)
{
    start_music(track.c_str(), 150.0f, true);
    const double frequency = (double)SDL_GetPerformanceFrequency();
    const uint64_t started = SDL_GetPerformanceCounter();
    // The clock holds at 0 until the first mixed buffer is heard; the wall
    // clock comparison starts there.
    double start_delay_ms = -1.0;
    double wall0 = 0.0;
    double clock0 = 0.0;
    double previous = 0.0;
    double previous_wall = 0.0;
    int previous_ms = 0;
    double largest_step = 0.0;
    double largest_jump = 0.0;
    double largest_deviation = 0.0;
    double drift = 0.0;
    int largest_ms_step = 0;
    int64_t readings = 0;
    int backwards = 0;
    while (true) {
        // A reading whose wall-clock bracket is wide was interrupted (the
        // machine is shared) and says nothing about the clock: read again.
        const uint64_t before = SDL_GetPerformanceCounter();
        const double clock = music_position_ms();
        const uint64_t after = SDL_GetPerformanceCounter();
        const int ms = music_time_ms();
        if ((double)(after - before) * 1000.0 / frequency > 0.2) continue;
        const double wall = (double)(before + (after - before) / 2 - started) * 1000.0 / frequency;
        if (start_delay_ms < 0.0) {
            if (clock > 0.0) {
                start_delay_ms = wall;
                wall0 = wall;
                clock0 = clock;
            }
        } else {
            const double step = clock - previous;
            if (step < 0.0) backwards++;
            largest_step = std::max(largest_step, step);
            largest_jump = std::max(largest_jump, std::fabs(step - (wall - previous_wall)));
            largest_ms_step = std::max(largest_ms_step, ms - previous_ms);
            drift = (clock - clock0) - (wall - wall0);
            largest_deviation = std::max(largest_deviation, std::fabs(drift));
            readings++;
            if (wall - wall0 >= 10000.0) break;
        }
        if (wall > 15000.0) break;
        previous = clock;
        previous_wall = wall;
        previous_ms = ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_music();
    printf("clock over 10 s on the %s audio driver, %lld readings about 1 ms apart:\n",
           getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "default", (long long)readings);
    printf("  started moving %.1f ms after start_music\n", start_delay_ms);
    printf("  largest step %.3f ms (goal <= 2), largest step beyond the wall time between readings %.3f ms\n",
           largest_step, largest_jump);
    printf("  largest step of music_time_ms %d ms, steps backwards %d\n", largest_ms_step, backwards);
    printf("  largest deviation from the wall clock %.1f ms (goal < 30), at the end %.1f ms\n", largest_deviation,
           drift);
    // The clock follows what the device consumed; the dummy driver paces
    // itself with sleeps, so its rate drifts with the machine's load.
    printf("  the device played at %.0f Hz by this clock\n", 44100.0 * (1.0 + drift / 10000.0));
}

int main()
{
    const std::string track = bench_track();
    if (track.empty()) {
        printf("no track: ffmpeg could not make one\n");
        return 1;
    }
    printf("track: %s\n", track.c_str());
    bench_decode(track);
    bench_analysis(track);
    bench_clock(track);
    return 0;
}

// Figures of the music module: how fast a track decodes, what the spectrum and
// the analysis cost per frame, and how smoothly the play clock moves on SDL's
// dummy audio driver compared with the wall clock.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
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

// The track named on the command line, otherwise 20 s of kicks over a tone
// made here (the show's own track may be missing or being remade).
static std::string bench_track(int argc, char** argv)
{
    if (argc > 1) return argv[1];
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

// One reading of the clock and the wall time it was taken at.
struct ClockReading {
    double wall_ms = 0.0;
    double clock_ms = 0.0;
    int ms = 0;  // music_time_ms at the same moment
};

static void bench_clock(const std::string& track)
{
    start_music(track.c_str(), 150.0f, true);
    const double frequency = (double)SDL_GetPerformanceFrequency();
    const uint64_t started = SDL_GetPerformanceCounter();
    // The clock holds at 0 until the first mixed buffer is heard; the
    // readings start there.
    double start_delay_ms = -1.0;
    int discarded = 0;
    std::vector<ClockReading> readings;
    readings.reserve(20000);
    while (true) {
        // A reading whose wall-clock bracket is wide was interrupted (the
        // machine is shared) and says nothing about the clock: read again.
        const uint64_t before = SDL_GetPerformanceCounter();
        const double clock = music_position_ms();
        const uint64_t after = SDL_GetPerformanceCounter();
        const int ms = music_time_ms();
        if ((double)(after - before) * 1000.0 / frequency > 0.2) {
            discarded++;
            continue;
        }
        const double wall = (double)(before + (after - before) / 2 - started) * 1000.0 / frequency;
        if (start_delay_ms < 0.0 && clock > 0.0) start_delay_ms = wall;
        if (start_delay_ms >= 0.0) {
            readings.push_back(ClockReading{wall - start_delay_ms, clock, ms});
            if (wall - start_delay_ms >= 10000.0) break;
        }
        if (wall > 15000.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_music();
    if (readings.size() < 2) {
        printf("clock: it never moved\n");
        return;
    }

    // Steps between readings; the reader itself is sometimes held up for
    // several milliseconds, so steps are also given net of the wall time
    // between the readings, and for readings at most 1.5 ms apart.
    double largest_step = 0.0, largest_gap = 0.0, largest_close_step = 0.0, largest_jump = 0.0;
    int largest_ms_step = 0, backwards = 0;
    double largest_deviation = 0.0;
    const ClockReading& first = readings.front();
    for (size_t i = 1; i < readings.size(); i++) {
        const ClockReading& a = readings[i - 1];
        const ClockReading& b = readings[i];
        const double step = b.clock_ms - a.clock_ms;
        const double gap = b.wall_ms - a.wall_ms;
        if (step < 0.0) backwards++;
        largest_step = std::max(largest_step, step);
        largest_gap = std::max(largest_gap, gap);
        if (gap <= 1.5) largest_close_step = std::max(largest_close_step, step);
        largest_jump = std::max(largest_jump, std::fabs(step - gap));
        largest_ms_step = std::max(largest_ms_step, b.ms - a.ms);
        largest_deviation =
            std::max(largest_deviation, std::fabs((b.clock_ms - first.clock_ms) - (b.wall_ms - first.wall_ms)));
    }
    // The straight line through the readings: its slope is the rate the
    // device consumed samples at, its distance from them the clock's wobble.
    double sw = 0.0, sc = 0.0, sww = 0.0, swc = 0.0;
    const double n = (double)readings.size();
    for (const ClockReading& r : readings) {
        sw += r.wall_ms;
        sc += r.clock_ms;
        sww += r.wall_ms * r.wall_ms;
        swc += r.wall_ms * r.clock_ms;
    }
    const double slope = (n * swc - sw * sc) / (n * sww - sw * sw);
    const double offset = (sc - slope * sw) / n;
    double largest_wobble = 0.0;
    for (const ClockReading& r : readings)
        largest_wobble = std::max(largest_wobble, std::fabs(r.clock_ms - (offset + slope * r.wall_ms)));
    const ClockReading& last = readings.back();

    printf(
        "clock over %.1f s on the %s audio driver, %zu readings about 1 ms apart (%d interrupted ones read again):\n",
        last.wall_ms / 1000.0, getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "default", readings.size(),
        discarded);
    printf("  started moving %.1f ms after start_music\n", start_delay_ms);
    printf("  largest step %.3f ms, with readings up to %.1f ms apart; largest step between readings at most 1.5 ms "
           "apart %.3f ms (goal <= 2)\n",
           largest_step, largest_gap, largest_close_step);
    printf("  largest step beyond the wall time between readings %.3f ms; largest step of music_time_ms %d ms; "
           "steps backwards %d\n",
           largest_jump, largest_ms_step, backwards);
    printf("  largest deviation from the wall clock %.1f ms (goal < 30), at the end %.1f ms\n", largest_deviation,
           (last.clock_ms - first.clock_ms) - (last.wall_ms - first.wall_ms));
    // The dummy driver paces itself by sleeping a whole number of
    // milliseconds per buffer, so its rate is not exactly 44100 Hz and moves
    // with the machine's load; the clock follows what the device consumed.
    printf("  the device consumed %.0f samples per second of wall time; largest distance of the clock from that "
           "straight line %.2f ms\n",
           44100.0 * slope, largest_wobble);
}

// Usage: bench_audio [TRACK.mp3]
int main(int argc, char** argv)
{
    const std::string track = bench_track(argc, argv);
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

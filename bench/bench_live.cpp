// Figures of the live input: how well the beat tracker finds beats (F-measure
// after lock-in, beats to lock in, beats to follow a tempo change) on kick
// tracks and on our own track, fed as a capture stream brings them; and, on
// a real PulseAudio server started here with a null sink, the latency from a
// kick reaching the sink's monitor to the 60 fps frame whose analysis counts
// it, beside the latency the server reports and the arrival of the same kick
// through SDL's capture device.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/audio_server.h"
#include "tests/test_live_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

void print_score(const char* name, const std::vector<double>& found, const std::vector<double>& truth, double end_ms,
                 int first_beat = 0)
{
    const int lock = lock_in_beat(found, truth, 4);
    if (lock < 0) {
        printf("%-28s never locked\n", name);
        return;
    }
    const BeatScore s = score_beats(found, truth, truth[lock], end_ms);
    printf("%-28s lock-in at beat %2d, F after %.3f (P %.3f R %.3f), mean error %+.1f ms\n", name, lock - first_beat,
           s.f_measure, s.precision, s.recall, s.mean_error_ms);
}

void bench_tracker()
{
    printf(
        "beat tracker (beats within %.0f ms; lock-in = first of 4 found beats in a row, counted from the first kick)\n",
        BEAT_TOLERANCE_MS);
    const double bpms[] = {90, 120, 128, 150, 174};
    for (double bpm : bpms) {
        std::vector<double> kicks;
        const std::vector<int16_t> pcm = beat_track_pcm({bpm, 30.0, -6, 0.5}, &kicks);
        char name[64];
        snprintf(name, sizeof name, "kicks %.0f bpm", bpm);
        print_score(name, track_beats_of(pcm), kicks, 30000.0);
    }
    // A quarter of the level (-12 dB) and far quieter.
    for (double db : {-18.0, -30.0}) {
        std::vector<double> kicks;
        const std::vector<int16_t> pcm = beat_track_pcm({128, 30.0, db, 0.5}, &kicks);
        char name[64];
        snprintf(name, sizeof name, "kicks 128 bpm at %.0f dBFS", db);
        print_score(name, track_beats_of(pcm), kicks, 30000.0);
    }
    // Our own track: 150 bpm from 0 ms; its kicks start with the third pattern.
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    if (FSOUND_Init(SOUND_MIX_RATE, 32, 0)) {
        FSOUND_STREAM* s = FSOUND_Stream_OpenFile(data_file_path("data/test1.mp3").c_str(), FSOUND_NORMAL, 0);
        if (s) {
            const int64_t frames = std::min<int64_t>(sound_stream_length_frames(s), (int64_t)SOUND_MIX_RATE * 90);
            const std::vector<int16_t> pcm(sound_stream_samples(s), sound_stream_samples(s) + 2 * frames);
            std::vector<double> beats;
            for (double ms = 0.0; ms < frames * 1000.0 / SOUND_MIX_RATE; ms += 400.0) beats.push_back(ms);
            const std::vector<double> found = track_beats_of(pcm);
            // The first found beat's beat: where music with a beat began for the tracker.
            int first = 0;
            while (first < (int)beats.size() && !found.empty() && beats[first] < found.front() - 4000.0) first++;
            print_score("data/test1.mp3 (90 s)", found, beats, frames * 1000.0 / SOUND_MIX_RATE, first);
            FSOUND_Stream_Close(s);
        }
        FSOUND_Close();
    }
    // A tempo change: 120 then 140 bpm.
    for (double to : {140.0, 100.0}) {
        std::vector<double> first, second;
        const std::vector<int16_t> a = beat_track_pcm({120, 15.0, -6, 0.5}, &first);
        const std::vector<int16_t> b = beat_track_pcm({to, 15.0, -6, 0.0}, &second);
        const double change_ms = first.back() + 500.0;
        std::vector<int16_t> pcm((size_t)(change_ms * 44.1) * 2, 0);
        std::copy(a.begin(), a.begin() + std::min(a.size(), pcm.size()), pcm.begin());
        pcm.insert(pcm.end(), b.begin(), b.end());
        std::vector<double> after;
        for (double k : second) after.push_back(k + change_ms);
        char name[64];
        snprintf(name, sizeof name, "change 120 -> %.0f bpm", to);
        print_score(name, track_beats_of(pcm), after, change_ms + 15000.0);
    }
}

// A kick's first sample above this (after quiet) marks its arrival.
const float ONSET_LEVEL = 0.05f;

std::atomic<uint64_t> sdl_arrival{0};
std::atomic<int> sdl_quiet{0};

void on_sdl_capture(void*, Uint8* bytes, int length)
{
    const int16_t* pcm = reinterpret_cast<const int16_t*>(bytes);
    const int n = length / 2;
    for (int i = 0; i < n; i++) {
        const float v = std::fabs((float)pcm[i] / 32768.0f);
        if (v > ONSET_LEVEL && sdl_quiet.load() > 44100) {
            if (sdl_arrival.load() == 0) sdl_arrival = performance_counter();
            sdl_quiet = 0;
        } else if (v < 0.001f) {
            sdl_quiet++;
        }
    }
}

void bench_latency()
{
    AudioServer server;
    if (!server.start()) {
        printf("latency: no server (%s)\n", server.why.c_str());
        return;
    }
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    // Kicks a second apart, each after a second of silence.
    std::vector<double> kicks;
    const std::string wav = server.folder + "/kicks.wav";
    write_wav(wav, beat_track_pcm({30, 10.5, -6, 1.0}, &kicks));
    std::string why;
    if (!open_live_input("", why)) {
        printf("latency: %s\n", why.c_str());
        return;
    }
    // SDL's capture of the same monitor beside it, 512-frame buffers.
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    SDL_AudioDeviceID sdl = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want, have;
        SDL_zero(want);
        want.freq = SOUND_MIX_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = on_sdl_capture;
        sdl = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (sdl) SDL_PauseAudioDevice(sdl, 0);
    }
    const pid_t player = start_player(server, wav);
    const double frequency = (double)performance_frequency();
    const double frame_ticks = frequency / 60.0;
    const uint64_t start = performance_counter();
    std::vector<double> beyond, reported, sdl_later;
    int64_t scanned = 0;
    int64_t kick_frame = -1;
    uint64_t kick_arrival = 0;
    float window[64];
    int64_t quiet = 0;
    float spectrum[512], samples[1024];
    for (int64_t frame = 0; frame < 60 * 11; frame++) {
        // Between frames the arrivals are watched every millisecond.
        const uint64_t due = start + (uint64_t)((double)frame * frame_ticks);
        while (performance_counter() < due) {
            const int64_t frames = live_input_frames();
            for (; scanned + 64 <= frames; scanned += 64) {
                live_input_read(scanned, 64, window);
                for (int i = 0; i < 64; i++) {
                    if (std::fabs(window[i]) > ONSET_LEVEL && quiet > SOUND_MIX_RATE / 2 && kick_frame < 0) {
                        kick_frame = scanned + i;
                        kick_arrival = performance_counter();
                    }
                    quiet = std::fabs(window[i]) < 0.001f ? quiet + 1 : 0;
                }
            }
            sleep_ms(1);
        }
        // The frame: the analysis of the newest 1024 frames at the show's gain;
        // the kick shows when band 0 sums above 4 (silence sums to 0).
        const int64_t newest = live_input_frames();
        live_input_read(newest - 1024, 1024, samples);
        spectrum_of_samples(samples, 30.0f, spectrum);
        float band0 = 0.0f;
        for (int k = 0; k < 16; k++) band0 += spectrum[k];
        if (kick_frame >= 0 && band0 > 4.0f) {
            const double heard = (double)live_input_frame_ticks(kick_frame);
            const double latency = ((double)performance_counter() - heard) * 1000.0 / frequency;
            const double server = live_input_latency_ms();
            reported.push_back(server);
            beyond.push_back(latency - server);
            if (sdl_arrival.load())
                sdl_later.push_back(((double)sdl_arrival.load() - (double)kick_arrival) * 1000.0 / frequency);
            kick_frame = -1;
            sdl_arrival = 0;
        }
    }
    stop_player(player);
    if (sdl) SDL_CloseAudioDevice(sdl);
    close_live_input();
    auto mean = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / v.size();
    };
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    printf("live input on a PulseAudio null sink's monitor, %zu kicks, %lld frames captured, frames at 60 fps:\n",
           beyond.size(), (long long)scanned);
    if (beyond.empty()) {
        printf("  no kick was timed (the arrival watch saw no kick after quiet): no latency figure\n");
        return;
    }
    printf("  capture latency the server reports: mean %.1f ms\n", mean(reported));
    printf("  kick at the monitor to the frame counting it, beyond that: mean %.1f ms, worst %.1f ms (goal <= 33.3 ms, "
           "2 frames)\n",
           mean(beyond), worst(beyond));
    if (!sdl_later.empty())
        printf("  SDL capture (512-frame buffers) receives the same kick %.1f ms later on average (worst %.1f ms)\n",
               mean(sdl_later), worst(sdl_later));
    else
        printf("  SDL capture: no kick arrived (%s)\n", sdl ? "opened" : SDL_GetError());
}

}  // namespace

int main()
{
    bench_tracker();
    bench_latency();
    return 0;
}

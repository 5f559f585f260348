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
#include <cstdlib>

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
        const TempoChange change = tempo_change_pcm(120, 15.0, to, 15.0);
        char name[64];
        snprintf(name, sizeof name, "change 120 -> %.0f bpm", to);
        print_score(name, track_beats_of(change.pcm), change.after_ms, change.change_ms + 15000.0);
    }
}

// SDL's capture callback: the tick each kick's buffer was handed over.
ArrivalWatch sdl_watch;
std::vector<uint64_t> sdl_arrivals;  // written by the callback, read after the device is closed

void on_sdl_capture(void*, Uint8* bytes, int length)
{
    const uint64_t now = performance_counter();
    const int16_t* pcm = reinterpret_cast<const int16_t*>(bytes);
    for (int i = 0; i + 1 < length / 2; i += 2)
        if (sdl_watch.arrived(((float)pcm[i] + (float)pcm[i + 1]) * (0.5f / 32768.0f))) sdl_arrivals.push_back(now);
}

double mean_of(const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v) s += x;
    return v.empty() ? 0.0 : s / v.size();
}

double worst_of(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// The show's own path at 60 fps on the live input (update_live_music and
// analyse_music each frame, as the show's step runs them); a frame reacts to a
// kick when band 0 counts a beat. Beside it SDL's capture of the same monitor
// with buffers of the fragment libpulse is asked for.
void bench_latency()
{
    AudioServer server;
    if (!server.start()) {
        printf("latency: no server (%s)\n", server.why.c_str());
        return;
    }
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    std::vector<double> kicks;
    const std::string wav = server.folder + "/kicks.wav";
    const double seconds = 12.5;
    write_wav(wav, beat_track_pcm({60, seconds, -6, 1.0}, &kicks));
    std::string why;
    if (!open_live_input("", why)) {
        printf("latency: %s\n", why.c_str());
        return;
    }
    close_live_input();
    start_live("");
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    SDL_AudioDeviceID sdl = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want, have;
        SDL_zero(want);
        want.freq = SOUND_MIX_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 256;
        want.callback = on_sdl_capture;
        sdl = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
        if (sdl) SDL_PauseAudioDevice(sdl, 0);
    }
    const pid_t player = start_player(server, wav);
    const double frequency = (double)performance_frequency();
    const double frame_ticks = frequency / 60.0;
    const uint64_t start = performance_counter();
    // Arrivals through libpulse: the input frame of each kick and the tick it
    // was in the ring (watched every millisecond between frames).
    LiveInputWatch watch;
    std::vector<int64_t> kick_frames;
    std::vector<uint64_t> pulse_arrivals;
    std::vector<double> beyond, reported, whole, in_ring;
    size_t reacted = 0;  // kicks whose reacting frame was found
    int32_t counted = beat_count[0];
    int extra_beats = 0, missed = 0;
    auto scan = [&] {
        watch_live_input(watch, kick_frames);
        const uint64_t now = performance_counter();
        while (pulse_arrivals.size() < kick_frames.size()) pulse_arrivals.push_back(now);
    };
    for (int64_t frame = 0; frame < (int64_t)(60 * (seconds + 2.0)); frame++) {
        const uint64_t due = start + (uint64_t)((double)frame * frame_ticks);
        do {
            scan();
            if (performance_counter() < due) sleep_ms(1);
        } while (performance_counter() < due);
        update_live_music();
        analyse_music();
        const uint64_t now = performance_counter();
        if (beat_count[0] == counted) continue;
        counted = beat_count[0];
        // The input the analysis read may have come after the last watch.
        scan();
        // A beat counts the newest kick that arrived and is not yet counted;
        // older ones not counted by then were missed.
        if (reacted >= kick_frames.size()) {
            extra_beats++;
            if (getenv("ZIRN_BENCH_VERBOSE"))
                printf("  beat with no kick %.1f ms after the last kick arrived\n",
                       pulse_arrivals.empty() ? -1.0
                                              : ((double)now - (double)pulse_arrivals.back()) * 1000.0 / frequency);
            continue;
        }
        missed += (int)(kick_frames.size() - 1 - reacted);
        reacted = kick_frames.size();
        // The kick reached the monitor at the time the server's latency gives its frame.
        const double at = (double)live_input_frame_ticks(kick_frames.back());
        const double total = ((double)now - at) * 1000.0 / frequency;
        whole.push_back(total);
        reported.push_back(live_input_latency_ms());
        beyond.push_back(total - live_input_latency_ms());
        in_ring.push_back(((double)now - (double)pulse_arrivals.back()) * 1000.0 / frequency);
        if (getenv("ZIRN_BENCH_VERBOSE"))
            printf("  kick %zu: %.1f ms, server %.1f ms, from the ring %.1f ms\n", reacted, total,
                   live_input_latency_ms(), in_ring.back());
    }
    stop_player(player);
    if (sdl) SDL_CloseAudioDevice(sdl);
    stop_live();
    printf("live input on a PulseAudio null sink's monitor at 60 fps, %zu kicks played, %zu arrived, %zu counted, "
           "%d missed, %d beats counted with no kick:\n",
           kicks.size(), kick_frames.size(), beyond.size(), missed, extra_beats);
    if (beyond.empty()) {
        printf("  no kick was counted: no latency figure\n");
    } else {
        printf("  capture latency the server reports: mean %.1f ms\n", mean_of(reported));
        printf("  kick at the monitor to the frame whose analysis counts it: mean %.1f ms, worst %.1f ms\n",
               mean_of(whole), worst_of(whole));
        printf("  kick in the ring to the frame counting it: mean %.1f ms, worst %.1f ms\n", mean_of(in_ring),
               worst_of(in_ring));
        printf("  beyond the server's latency: mean %.1f ms, worst %.1f ms (goal <= 33.3 ms, 2 frames)\n",
               mean_of(beyond), worst_of(beyond));
    }
    // The same kicks' arrival through SDL, matched in order to libpulse's.
    std::vector<double> later;
    for (size_t i = 0; i < std::min(sdl_arrivals.size(), pulse_arrivals.size()); i++)
        later.push_back(((double)sdl_arrivals[i] - (double)pulse_arrivals[i]) * 1000.0 / frequency);
    if (!later.empty())
        printf("  SDL capture (256-frame buffers), %zu kicks: arrives %+.1f ms after libpulse on average (worst "
               "%+.1f ms; libpulse's arrivals watched every 1 ms)\n",
               later.size(), mean_of(later), worst_of(later));
    else
        printf("  SDL capture: no kick arrived (%s)\n", sdl ? "opened" : SDL_GetError());
}

// The ordinary show on the server's own stream: a kick track played by the
// show's music (start_music) into the null sink, analyse_music at 60 fps;
// each kick's flash (the frame counting a band-0 beat) against the kick as
// heard on the sink's monitor (the live input's time of its first frame).
void bench_show_flash()
{
    AudioServer server;
    if (!server.start()) {
        printf("show flash: no server (%s)\n", server.why.c_str());
        return;
    }
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    std::vector<double> kicks;
    const std::string wav = server.folder + "/kicks.wav";
    const double seconds = 12.5;
    write_wav(wav, beat_track_pcm({60, seconds, -6, 1.0}, &kicks));
    std::string why;
    if (!open_live_input("", why)) {
        printf("show flash: %s\n", why.c_str());
        return;
    }
    start_music(wav.c_str(), 60.0f, false);
    const double frequency = (double)performance_frequency();
    const double frame_ticks = frequency / 60.0;
    const uint64_t start = performance_counter();
    LiveInputWatch watch;
    std::vector<int64_t> kick_frames;
    std::vector<double> heard, flashes;
    // Clock readings of the frames (ms): the spacing band 0's total is sampled at.
    std::vector<double> clock_ms;
    int32_t counted = beat_count[0];
    for (int64_t frame = 0; frame < (int64_t)(60 * (seconds + 1.0)); frame++) {
        const uint64_t due = start + (uint64_t)((double)frame * frame_ticks);
        do {
            watch_live_input(watch, kick_frames);
            while (heard.size() < kick_frames.size())
                heard.push_back((double)live_input_frame_ticks(kick_frames[heard.size()]));
            if (performance_counter() < due) sleep_ms(1);
        } while (performance_counter() < due);
        clock_ms.push_back(music_position_ms());
        analyse_music();
        if (beat_count[0] != counted) flashes.push_back((double)performance_counter());
        counted = beat_count[0];
    }
    stop_music();
    close_live_input();
    // Each kick heard against the flash nearest it.
    std::vector<double> offsets;
    for (double h : heard) {
        double nearest = 1e300;
        for (double f : flashes)
            if (std::fabs(f - h) < std::fabs(nearest - h)) nearest = f;
        if (nearest < 1e299) offsets.push_back((nearest - h) * 1000.0 / frequency);
    }
    printf("ordinary show on the server's stream, %zu kicks played, %zu heard on the monitor, %zu flashes:\n",
           kicks.size(), heard.size(), flashes.size());
    if (offsets.empty()) return;
    double lo = offsets[0], hi = offsets[0];
    for (double v : offsets) lo = std::min(lo, v), hi = std::max(hi, v);
    printf("  flash minus kick heard: mean %+.1f ms, from %+.1f to %+.1f ms (goal within one frame, 16.7 ms)\n",
           mean_of(offsets), lo, hi);
    // A kick flashing twice: band 0's total swings across the re-arm
    // threshold within one kick (the 1024-sample window's phase on the
    // kick's low sweep), and frames closer than about 15 ms can sample the
    // dip between two peaks. The flashes within 200 ms after each kick heard
    // and the frames' clock steps show which happened.
    int twice = 0;
    for (double h : heard) {
        int n = 0;
        for (double f : flashes) n += f >= h && f < h + 0.2 * frequency;
        twice += n > 1;
    }
    double shortest = 1e300, longest = 0.0;
    for (size_t i = 1; i < clock_ms.size(); i++) {
        const double step = clock_ms[i] - clock_ms[i - 1];
        if (step <= 0.0) continue;  // before the first buffer is heard, after the end
        shortest = std::min(shortest, step), longest = std::max(longest, step);
    }
    printf("  kicks flashed twice: %d; clock steps between frames %.1f to %.1f ms\n", twice, shortest, longest);
}

}  // namespace

int main()
{
    if (!getenv("ZIRN_BENCH_LATENCY_ONLY")) bench_tracker();
    bench_latency();
    bench_show_flash();
    return 0;
}

// The live tests' set-up on a real PulseAudio server (tests/audio_server.h):
// skipping where none can start, the program's environment on it, the sound
// library's output on it, the kicks as its monitor hears them, and pactl.
#pragma once

#include "platform/platform.h"
#include "tests/audio_server.h"
#include "tests/process.h"
#include "tests/test_live_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#ifdef ZIRN_SKIP_SERVER_TESTS
#define SKIP_SERVER_TEST() GTEST_SKIP() << "server tests run in the Release pass"
#else
#define SKIP_SERVER_TEST() (void)0
#endif

// Where no pulseaudio can start here the server tests are skipped, not failed.
#define START_SERVER_OR_SKIP(server)                                                                                   \
    if (!(server).start()) GTEST_SKIP() << "no audio server could start here: " << (server).why

inline ProcessOptions on_server(const AudioServer& server)
{
    ProcessOptions o;
    o.set_env = {"PULSE_SERVER=" + server.address()};
    o.timeout_s = 60.0;
    return o;
}

// The sound library's output on the test's own server: PULSE_SERVER names
// it and SDL_AUDIODRIVER is cleared (it would send the sound elsewhere); as
// they were again when the test ends, whichever way it ends.
struct SoundOnServer {
    std::string driver;
    explicit SoundOnServer(const AudioServer& server)
    {
        setenv("PULSE_SERVER", server.address().c_str(), 1);
        driver = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
        unsetenv("SDL_AUDIODRIVER");
    }
    ~SoundOnServer()
    {
        unsetenv("PULSE_SERVER");
        if (!driver.empty()) setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
    }
};

// The sound library started and wav opened as a stream, not yet playing;
// null when either fails.
inline FSOUND_STREAM* open_stream_on_server(const std::string& wav)
{
    if (!FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND) || !FSOUND_Init(SOUND_MIX_RATE, 32, 0)) return nullptr;
    return FSOUND_Stream_OpenFile(wav.c_str(), FSOUND_NORMAL, 0);
}

// Kicks a second apart as heard on the null sink's monitor: the time the
// input's clock gives the first sound after 0.3 s of silence (the hats follow
// 250 ms of it). Watches until `until` (performance_counter ticks), calling
// between(now) every millisecond.
template <typename Between> std::vector<double> kicks_heard(uint64_t until, Between between)
{
    std::vector<double> heard;
    LiveInputWatch watch;
    std::vector<int64_t> kicks;
    while (performance_counter() < until) {
        const size_t seen = kicks.size();
        watch_live_input(watch, kicks);
        for (size_t k = seen; k < kicks.size(); k++) heard.push_back((double)live_input_frame_ticks(kicks[k]));
        between(performance_counter());
        sleep_ms(1);
    }
    return heard;
}

// pactl on the server with args; its standard output ("" when it failed or
// is not installed).
inline std::string pactl(const AudioServer& server, const std::vector<std::string>& args, bool* ok = nullptr)
{
    const std::string program = find_program("pactl");
    if (ok) *ok = false;
    if (program.empty()) return "";
    ProcessOptions options = on_server(server);
    options.timeout_s = 10.0;
    const ProcessResult r = run_process(program, args, options);
    if (ok) *ok = r.exit_code == 0;
    return r.exit_code == 0 ? r.out : "";
}

// Seconds until a program records from the server (a source output shows on
// it), polled every 10 ms; limit_s or a little more when none does by then.
inline double seconds_until_recording(const AudioServer& server, double limit_s)
{
    const uint64_t start = performance_counter();
    auto since = [&] { return (double)(performance_counter() - start) / (double)performance_frequency(); };
    while (pactl(server, {"list", "short", "source-outputs"}).empty() && since() < limit_s) sleep_ms(10);
    return since();
}

// What `zirn --analyse --live` printed, read for the kicks of a kick track.
struct LiveAnalysis {
    double tempo = 0.0;   // the last "# tempo" comment's bpm (0: none)
    int rows = 0;         // CSV rows (frames)
    int beats = 0;        // band 0's beat count at the last row
    int kicks = 0;        // beats more than 10 frames after the last kick counted
    std::string counted;  // the frames at which band 0 counted, and its total there
    std::string bad_row;  // the first row without the 14 fields, if any
};

// A kick's bass sine rings on for a few of its periods, and where a
// 1024-sample window catches it at an unlucky phase band 0's total dips
// under the re-arm threshold and rises over the high one again: a second
// beat within 10 frames (167 ms at 60 fps) of the kick's own. The kick
// tracks here have kicks 30 frames or more apart.
inline LiveAnalysis read_live_analysis(const std::string& out)
{
    LiveAnalysis a;
    std::istringstream lines(out);
    std::string line;
    int last_kick_row = -100;
    while (std::getline(lines, line)) {
        double bpm = 0.0, at = 0.0;
        if (sscanf(line.c_str(), "# tempo %lf bpm at %lf s", &bpm, &at) == 2) a.tempo = bpm;
        if (line.empty() || line[0] == '#' || line[0] == 'p') continue;
        a.rows++;
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        if (fields.size() != 14) {
            if (a.bad_row.empty()) a.bad_row = line;
            continue;
        }
        const int beats = std::atoi(fields[9].c_str());
        if (beats > a.beats) {
            a.counted += " " + std::to_string(a.rows) + ":" + fields[1];
            if (a.rows - last_kick_row > 10) {
                a.kicks++;
                last_kick_row = a.rows;
            }
        }
        a.beats = beats;
    }
    return a;
}

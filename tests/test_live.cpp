// The live input: the beat tracker on tracks fed as a capture stream brings
// them, the script on the live clock, the command line, and the show and the
// analysis tool on a real PulseAudio server started here with a null sink,
// a track played into it with paplay.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/audio_server.h"
#include "tests/process.h"
#include "tests/test_live_fixtures.h"
#include "tests/test_live_server.h"
#include "tests/test_track_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- the beat tracker, fed the samples directly ----

struct TrackerCase {
    double bpm;
    double peak_db;
};

TEST(LiveBeats, KickTracksLockWithinEightBeatsAndScoreAfterwards)
{
    const TrackerCase cases[] = {{90, -6}, {120, -6}, {128, -18}, {150, -3}, {174, -6}};
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.bpm);
        std::vector<double> kicks;
        const std::vector<int16_t> pcm = beat_track_pcm({c.bpm, 12.0, c.peak_db, 0.5}, &kicks);
        const std::vector<double> found = track_beats_of(pcm);
        const int lock = lock_in_beat(found, kicks, 4);
        ASSERT_GE(lock, 0);
        EXPECT_LE(lock, 8);
        const BeatScore s = score_beats(found, kicks, kicks[lock], 12000.0);
        EXPECT_GE(s.f_measure, 0.9);
    }
}

TEST(LiveBeats, FollowsATempoChangeWithinEightBeats)
{
    // The faster part starts one beat of the slower after its last kick.
    const TempoChange change = tempo_change_pcm(120, 8.0, 140, 6.0);
    const int relock = lock_in_beat(track_beats_of(change.pcm), change.after_ms, 4);
    ASSERT_GE(relock, 0);
    EXPECT_LE(relock, 8);
}

TEST(LiveBeats, HoldsThroughABreakAndForgetsAfterSilence)
{
    // 120 bpm: kicks, then 8 s (one pattern) of the pad alone, then kicks on
    // the same grid; then 20 s of silence.
    std::vector<double> kicks;
    const std::vector<int16_t> beat = beat_track_pcm({120, 24.0, -6, 0.5}, &kicks);
    const std::vector<int16_t> pad = pad_pcm(24.0, -12);
    std::vector<int16_t> pcm(beat.size());
    for (size_t i = 0; i < beat.size(); i++) {
        const double s = (double)(i / 2) / 44100.0;
        const bool in_break = s >= 8.5 && s < 16.5;
        pcm[i] = (int16_t)std::max(-32767, std::min(32767, (in_break ? 0 : beat[i]) + pad[i] / 2));
    }
    pcm.resize(pcm.size() + 2 * 44100 * 20, 0);
    const std::vector<double> found = track_beats_of(pcm);
    // Through the break the beats go on where the kicks were.
    EXPECT_GE(score_beats(found, kicks, 8500.0, 16500.0).f_measure, 0.9);
    EXPECT_GE(score_beats(found, kicks, 16500.0, 24000.0).f_measure, 0.9);
    // Into the silence the last tempo is held for 2 patterns (16 s), no longer.
    int late = 0;
    for (double f : found) late += f > 24000.0 + 17000.0;
    EXPECT_EQ(late, 0);
}

// ---- the script on the live clock ----

TEST(LiveScript, OpeningMiddleRepeatingAndClosing)
{
    struct Case {
        float live;
        float script;
    };
    // Before any closing: the opening and the first pass as they are, then
    // the scene groups with the grid planes (12 to 20) over and over.
    const Case cases[] = {{0.0f, 0.0f},   {1.5f, 1.5f},   {2.0f, 2.0f},   {19.5f, 19.5f},
                          {20.0f, 12.0f}, {27.5f, 19.5f}, {28.0f, 12.0f}, {-1.0f, 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(live_script_time(c.live), c.script) << c.live;
}

// ---- the command line ----

int parse(std::vector<const char*> args, Options& o)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("zirn"));
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    return parse_command_line((int)argv.size(), argv.data(), o);
}

TEST(LiveCommandLine, SourcesAndRefusals)
{
    struct Case {
        std::vector<const char*> args;
        int status;
        const char* source;
    };
    const Case cases[] = {
        {{"--live"}, 0, ""},
        {{"--live", "--windowed"}, 0, ""},
        {{"--live", "alsa_input.pci.analog-stereo", "--no-dialog"}, 0, "alsa_input.pci.analog-stereo"},
        {{"--live", "list"}, 0, "list"},
        {{"--live", "--live-end", "5"}, 0, ""},
        {{"--analyse", "--live"}, 0, ""},
        {{"--analyse", "--live", "zirn_test_sink.monitor", "--frames", "10"}, 0, "zirn_test_sink.monitor"},
        {{"--live", "--render", "out"}, 2, ""},
        {{"--render", "out.mp4", "--live"}, 2, ""},
        {{"--live", "--track", "a.mp3"}, 2, ""},
        {{"--live-end", "5"}, 2, ""},
        {{"--live", "--live-end", "0.5"}, 2, ""},
        {{"--live", "--live-end", "-1"}, 2, ""},
        {{"--live", "--live-end"}, 2, ""},
        {{"--analyse", "--live", "list"}, 2, ""},
    };
    for (const Case& c : cases) {
        Options o;
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(parse(c.args, o), c.status) << joined;
        if (c.status == 0) {
            EXPECT_EQ(o.live_source, c.source) << joined;
        }
    }
    Options o;
    ASSERT_EQ(parse({"--live", "--live-end", "12.5"}, o), 0);
    EXPECT_DOUBLE_EQ(o.live_end, 12.5);
    // 0: never closes on silence (a screen that runs all night).
    ASSERT_EQ(parse({"--live", "--live-end", "0"}, o), 0);
    EXPECT_DOUBLE_EQ(o.live_end, 0.0);
    o = Options();
    ASSERT_EQ(parse({"--live"}, o), 0);
    EXPECT_DOUBLE_EQ(o.live_end, 30.0);
}

TEST(LiveCommandLine, RenderIsRefusedWithAMessage)
{
    const ProcessResult r = run_process(ZIRN_BINARY, {"--live", "--render", "frames"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("a live input cannot be rendered"), std::string::npos) << r.err;
}

// ---- on a real server ----

TEST(LiveServer, NoServerOrNoSourceEndsTheShowWithAMessage)
{
    SKIP_SERVER_TEST();
    // No server: a socket nobody listens on.
    ProcessOptions none;
    none.set_env = {"PULSE_SERVER=unix:/nonexistent/zirn-no-server"};
    const ProcessResult no_server = run_process(ZIRN_BINARY, {"--live", "--no-dialog", "--windowed"}, none);
    EXPECT_EQ(no_server.exit_code, 0);
    EXPECT_NE(no_server.err.find("no audio server"), std::string::npos) << no_server.err;
    const ProcessResult list = run_process(ZIRN_BINARY, {"--live", "list"}, none);
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_NE(list.err.find("no audio server"), std::string::npos) << list.err;

    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const ProcessResult missing =
        run_process(ZIRN_BINARY, {"--live", "no_such_source", "--no-dialog", "--windowed"}, on_server(server));
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_NE(missing.err.find("no capture source named \"no_such_source\""), std::string::npos) << missing.err;
}

TEST(LiveServer, ListsTheSinksMonitorAsTheDefault)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const ProcessResult r = run_process(ZIRN_BINARY, {"--live", "list"}, on_server(server));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("@DEFAULT_MONITOR@"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zirn_test_sink.monitor"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(the default output's monitor)"), std::string::npos) << r.out;
}

// A 120 bpm kick track played into the null sink while the analysis tool
// listens to its monitor: the tempo comment and one band-0 beat per kick
// (read_live_analysis). The track starts once the analysis records, so every
// kick is heard.
TEST(LiveServer, AnalysisOfTheMonitorFindsTheTempoAndCountsTheKicks)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    if (find_program("pactl").empty()) GTEST_SKIP() << "no pactl here to see the analysis's stream";
    std::vector<double> kicks;
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({120, 7.0, -6, 0.3}, &kicks)));
    ProcessResult r;
    // 12 s at 60 frames per second, paced by the wall clock: the 7 s track
    // and time to spare for a slow start on a busy machine.
    std::thread analysis([&] {
        r = run_process(ZIRN_BINARY, {"--analyse", "--live", "--frames", "720"}, on_server(server));
    });
    const bool recording = seconds_until_recording(server, 5.0) < 5.0;
    const pid_t player = recording ? start_player(server, wav) : -1;
    wait_player(player);
    analysis.join();
    ASSERT_TRUE(recording) << "the analysis never recorded: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const LiveAnalysis a = read_live_analysis(r.out);
    EXPECT_EQ(a.bad_row, "");
    EXPECT_EQ(a.rows, 720);
    EXPECT_NEAR(a.tempo, 120.0, 2.0) << r.out.substr(0, 400);
    EXPECT_GE(a.kicks, (int)kicks.size() - 2) << "beats at frames" << a.counted;
    EXPECT_LE(a.kicks, (int)kicks.size()) << "beats at frames" << a.counted;
    EXPECT_LE(a.beats, (int)kicks.size() * 3 / 2) << "beats at frames" << a.counted;
}

// The show itself on the monitor: it starts, draws and ends at --frames.
TEST(LiveServer, TheShowRunsOnTheMonitor)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({128, 4.0, -6, 0.2})));
    const pid_t player = start_player(server, wav);
    const ProcessResult r = run_process(
        ZIRN_BINARY, {"--live", "--no-dialog", "--windowed", "--frames", "30", "--seed", "1"}, on_server(server));
    stop_player(player);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("ZIRN:"), std::string::npos) << r.err;
}

// The input's own timestamps: a null sink's monitor is suspended while
// nothing plays, and the server's timing from before it woke is hundreds of
// milliseconds off. A kick's frame must be timed within 50 ms of when it came
// in (the server's own latency here is a few milliseconds either way).
TEST(LiveServer, AKickIsTimedWhenItArrivesAfterTheMonitorWakes)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    sleep_ms(300);
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({60, 2.5, -6, 0.5})));
    const pid_t player = start_player(server, wav);
    const double ms_per_tick = 1000.0 / (double)performance_frequency();
    std::vector<double> errors_ms;
    LiveInputWatch watch;
    std::vector<int64_t> kicks;
    const uint64_t until = performance_counter() + 4 * performance_frequency();
    while (errors_ms.size() < 2 && performance_counter() < until) {
        const size_t seen = kicks.size();
        watch_live_input(watch, kicks);
        for (size_t k = seen; k < kicks.size(); k++)
            errors_ms.push_back(((double)live_input_frame_ticks(kicks[k]) - (double)performance_counter()) *
                                ms_per_tick);
        sleep_ms(1);
    }
    stop_player(player);
    close_live_input();
    unsetenv("PULSE_SERVER");
    ASSERT_EQ(errors_ms.size(), 2u) << "the kicks did not arrive";
    for (double e : errors_ms) EXPECT_LT(std::fabs(e), 50.0) << "a kick timed " << e << " ms from its arrival";
}

// The ordinary show's play clock on the server's own stream: a kick track
// played through our sound library into the null sink. When each kick is
// heard on the monitor, the clock reads the kick's place in the track,
// within 10 ms (the clock assuming one 23 ms device buffer was 20 to 40 ms
// late on this server).
TEST(SoundServer, ThePlayClockReadsWhatIsHeard)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const SoundOnServer sound_on_server(server);
    std::vector<double> kicks;
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({60, 4.5, -6, 0.5}, &kicks)));
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    FSOUND_STREAM* stream = open_stream_on_server(wav);
    ASSERT_NE(stream, nullptr);
    ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 0), 0);
    // The clock's readings, (tick, ms), every millisecond.
    std::vector<std::pair<double, double>> readings;
    const std::vector<double> heard =
        kicks_heard(performance_counter() + 5 * performance_frequency(),
                    [&](uint64_t now) { readings.emplace_back((double)now, (double)FSOUND_Stream_GetTime(stream)); });
    FSOUND_Stream_Close(stream);
    FSOUND_Close();
    close_live_input();
    // The monitor wakes with the first sound: the first kick may come before its first data.
    ASSERT_GE(heard.size(), kicks.size() - 1);
    const double ms_per_tick = 1000.0 / (double)performance_frequency();
    for (size_t k = 0; k < heard.size(); k++) {
        // The reading nearest the moment the kick was heard, moved on to it.
        size_t i = 0;
        while (i + 1 < readings.size() && readings[i + 1].first <= heard[k]) i++;
        const double clock_ms = readings[i].second + (heard[k] - readings[i].first) * ms_per_tick;
        double nearest = kicks[0];
        for (double kick : kicks)
            if (std::fabs(kick - clock_ms) < std::fabs(nearest - clock_ms)) nearest = kick;
        EXPECT_NEAR(clock_ms, nearest, 10.0) << "kick " << k;
    }
}

// The server killed mid-track: the play clock goes on from where the sound
// was at the pace of the wall clock, in silence, one line says the sound was
// lost and why, and the track still ends (its end callback, which ends the
// show) when the rest of it would have played. Before, the clock stopped
// with the sound and the show froze.
int ends_seen = 0;
uint64_t ended_at = 0;
signed char note_end(FSOUND_STREAM*, void* data, int, int)
{
    if (!data) {
        ends_seen++;
        ended_at = performance_counter();
    }
    return 1;
}

TEST(SoundServer, ThePlayClockGoesOnWhenTheServerDies)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const SoundOnServer sound_on_server(server);
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({120, 2.5, -6, 0.5})));
    FSOUND_STREAM* stream = open_stream_on_server(wav);
    ASSERT_NE(stream, nullptr);
    ends_seen = 0;
    FSOUND_Stream_SetEndCallback(stream, note_end, 0);
    ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 0), 0);
    const uint64_t second = performance_frequency();
    uint64_t until = performance_counter() + 3 * second;
    while (FSOUND_Stream_GetTime(stream) < 800 && performance_counter() < until) sleep_ms(1);
    ASSERT_GE(FSOUND_Stream_GetTime(stream), 800) << "the track did not play";

    testing::internal::CaptureStderr();
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
    const uint64_t killed = performance_counter();
    const int at_kill = FSOUND_Stream_GetTime(stream);
    std::vector<std::pair<uint64_t, int>> readings;  // (tick, ms)
    until = killed + 4 * second;
    while (ends_seen == 0 && performance_counter() < until) {
        readings.emplace_back(performance_counter(), FSOUND_Stream_GetTime(stream));
        sleep_ms(2);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    FSOUND_Stream_Close(stream);
    FSOUND_Close();

    ASSERT_EQ(ends_seen, 1) << "the track never ended; the clock stood at " << readings.back().second << " ms";
    const double ms_per_tick = 1000.0 / (double)second;
    // The rest of the track, 2500 ms - at_kill, in about as long (the
    // server's 46 ms of buffer at most lost, the readings 2 ms apart).
    EXPECT_NEAR((double)(ended_at - killed) * ms_per_tick, 2500.0 - at_kill, 100.0);
    for (size_t i = 1; i < readings.size(); i++) {
        ASSERT_GE(readings[i].second, readings[i - 1].second) << "the clock went back";
        const double wall_ms = (double)(readings[i].first - killed) * ms_per_tick;
        if (wall_ms > 200.0 && readings[i].second < 2500) {
            EXPECT_NEAR(readings[i].second - at_kill, wall_ms, 100.0) << "at " << wall_ms << " ms after the kill";
        }
    }
    const std::string line = "ZIRN: the sound was lost (the audio server: ";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "said more than once: " << err;
}

// The program itself: the server killed while the show plays a track of
// 4 s; the show goes on and ends when the track would have, status 0.
TEST(SoundServer, TheShowEndsWithTheTrackWhenTheServerDies)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    const std::string wav = server.folder + "/kicks.wav";
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({120, 4.0, -6, 0.5})));
    ProcessOptions options = on_server(server);
    options.set_env.push_back("SDL_VIDEODRIVER=offscreen");
    options.unset_env = {"SDL_AUDIODRIVER"};
    // Killed half a second after the show's stream appears on the server.
    const std::string pactl = find_program("pactl");
    if (pactl.empty()) GTEST_SKIP() << "no pactl here to see the show's stream";
    double killed_after_s = -1.0;
    std::thread killer([&] {
        const uint64_t start = performance_counter();
        ProcessOptions ask = on_server(server);
        ask.timeout_s = 5.0;
        for (int i = 0; i < 300; i++) {
            if (!run_process(pactl, {"list", "short", "sink-inputs"}, ask).out.empty()) {
                sleep_ms(500);
                kill(server.pid, SIGKILL);
                killed_after_s = (double)(performance_counter() - start) / (double)performance_frequency();
                return;
            }
            sleep_ms(100);
        }
    });
    const uint64_t started = performance_counter();
    const ProcessResult r =
        run_process(ZIRN_BINARY, {"--track", wav, "--bpm", "120", "--no-dialog", "--windowed", "--seed", "1"}, options);
    const double ran_s = (double)(performance_counter() - started) / (double)performance_frequency();
    killer.join();
    ASSERT_GT(killed_after_s, 0.0) << "the show's stream never appeared on the server: " << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("ZIRN: the sound was lost (the audio server: "), std::string::npos) << r.err;
    // At most the rest of the 4 s track after the kill, and the closing.
    EXPECT_LT(ran_s - killed_after_s, 4.0 + 4.0) << r.err;
}

// In this process: the first Escape starts the closing, a second ends the
// show; silence as long as --live-end starts the closing too; the paging
// keys move the live clock by whole patterns.
TEST(LiveServer, EscapeSilenceAndPagingOnTheLiveClock)
{
    SKIP_SERVER_TEST();
    AudioServer server;
    START_SERVER_OR_SKIP(server);
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    live_end_seconds = 0.5;
    start_live("");
    EXPECT_TRUE(music_live);
    // Nothing plays: after half a second of silence the closing has begun.
    const uint64_t until = performance_counter() + performance_frequency();
    while (!live_closing() && performance_counter() < until) {
        update_live_music();
        sleep_ms(15);
    }
    EXPECT_TRUE(live_closing());
    stop_live();

    live_end_seconds = 30.0;
    start_live("");
    const int32_t quits = quit_requested.load();
    window_proc(nullptr, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_FLOAT_EQ(music_time(), 1.0f);
    window_proc(nullptr, WM_KEYDOWN, VK_NEXT, 0);
    EXPECT_FLOAT_EQ(music_time(), 2.0f);
    window_proc(nullptr, WM_KEYDOWN, VK_PRIOR, 0);
    EXPECT_FLOAT_EQ(music_time(), 1.0f);
    window_proc(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(live_closing());
    EXPECT_EQ(quit_requested.load(), quits);
    // The closing's 2 patterns from where it began.
    EXPECT_FLOAT_EQ(live_script_time(1.5f), 20.5f);
    window_proc(nullptr, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(quit_requested.load(), quits + 1);
    stop_live();
    unsetenv("PULSE_SERVER");
}

}  // namespace

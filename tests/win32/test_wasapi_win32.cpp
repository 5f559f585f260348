// Our sound library's WASAPI backends under Wine on a real PulseAudio server
// (Wine's PulseAudio driver) that scripts/test-windows.sh starts with one
// null sink, the default output: the live input on what that sink plays
// (its loopback where the system can loop back, else the capture device
// that is its monitor), and the sound output's play clock against the same
// monitor. Kicks a second apart (60 bpm, each after 400 ms of silence) are
// the marks both are timed by.
#include "platform/platform_local.h"
#include "platform/win32/wasapi.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>
// windows.h's old pointer qualifiers, words the fixtures use as names.
#undef near
#undef far

#include "tests/test_live_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double ms_per_tick()
{
    return 1000.0 / (double)performance_frequency();
}

std::string temporary_wav(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + name;
}

// Plays a WAV file into the default output through the system's own player
// (winmm), not through the code under test.
struct SystemPlayer {
    explicit SystemPlayer(const std::string& wav)
    {
        playing = PlaySoundA(wav.c_str(), nullptr, SND_FILENAME | SND_ASYNC);
    }
    ~SystemPlayer() { PlaySoundA(nullptr, nullptr, 0); }
    bool playing = false;
};

// Watches the live input for kicks until `until` (performance counter
// ticks): each kick's frame, and when it was seen in the ring.
struct KickWatch {
    std::vector<int64_t> kicks;
    std::vector<double> seen_ticks;
};

template <typename Between> KickWatch watch_kicks(uint64_t until, size_t wanted, Between between)
{
    KickWatch w;
    LiveInputWatch watch;
    while (performance_counter() < until && w.kicks.size() < wanted) {
        const size_t seen = w.kicks.size();
        watch_live_input(watch, w.kicks);
        for (size_t k = seen; k < w.kicks.size(); k++) w.seen_ticks.push_back((double)performance_counter());
        between(performance_counter());
        sleep_ms(1);
    }
    return w;
}

// ---- The live input ----

TEST(WasapiLive, ListsWhatTheDefaultOutputPlays)
{
    std::vector<LiveSource> sources;
    std::string why;
    ASSERT_TRUE(list_live_sources(sources, why)) << why;
    int defaults = 0;
    for (const LiveSource& s : sources) {
        printf("[ sources  ] %s: %s%s\n", s.name.c_str(), s.description.c_str(), s.is_default ? " (default)" : "");
        if (s.is_default) {
            defaults++;
            EXPECT_TRUE(s.monitor) << s.name;
        }
    }
    EXPECT_EQ(defaults, 1);
}

TEST(WasapiLive, UnknownNamesAreRefusedWithTheirName)
{
    std::string why;
    EXPECT_FALSE(open_live_input("no such source", why));
    EXPECT_NE(why.find("no capture source named \"no such source\""), std::string::npos) << why;
    EXPECT_FALSE(live_input_running());
}

// The default source (nothing named) hears the kicks the system plays: every
// kick counted once, and its frame timed within 50 ms of when it came (the
// same limit as on Linux; the frame clock is the packets' own timestamps).
// The kicks' spacing on that clock is the track's: 1000 ms within 10 ms.
TEST(WasapiLive, TheDefaultSourceCountsAndTimesTheKicksPlayed)
{
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    printf("[ figures  ] live input: %s\n", live_input_source().c_str());
    sleep_ms(300);
    std::vector<double> kicks_ms;
    const std::string wav = temporary_wav("zirn_live_kicks.wav");
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({60, 5.5, -6, 0.5}, &kicks_ms)));
    KickWatch w;
    std::vector<double> arrivals;  // each kick's time on the input's clock, less when it was seen
    {
        const SystemPlayer player(wav);
        ASSERT_TRUE(player.playing);
        w = watch_kicks(performance_counter() + 8 * performance_frequency(), kicks_ms.size(), [](uint64_t) {});
        for (size_t k = 0; k < w.kicks.size(); k++)
            arrivals.push_back(((double)live_input_frame_ticks(w.kicks[k]) - w.seen_ticks[k]) * ms_per_tick());
    }
    const double latency = live_input_latency_ms();
    close_live_input();
    remove(wav.c_str());
    printf("[ figures  ] %zu of %zu kicks; capture latency %.1f ms\n", w.kicks.size(), kicks_ms.size(), latency);
    ASSERT_EQ(w.kicks.size(), kicks_ms.size());
    for (size_t k = 0; k < arrivals.size(); k++) {
        printf("[ figures  ] kick %zu: timed %+.1f ms from when it was seen\n", k, arrivals[k]);
        EXPECT_LT(std::fabs(arrivals[k]), 50.0) << "kick " << k;
    }
}

TEST(WasapiLive, KickSpacingOnTheFrameClock)
{
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    sleep_ms(300);
    std::vector<double> kicks_ms;
    const std::string wav = temporary_wav("zirn_live_spacing.wav");
    ASSERT_TRUE(write_wav(wav, beat_track_pcm({60, 6.5, -6, 0.5}, &kicks_ms)));
    std::vector<double> ticks;
    {
        const SystemPlayer player(wav);
        ASSERT_TRUE(player.playing);
        const KickWatch w =
            watch_kicks(performance_counter() + 8 * performance_frequency(), kicks_ms.size(), [](uint64_t) {});
        for (int64_t k : w.kicks) ticks.push_back((double)live_input_frame_ticks(k));
    }
    close_live_input();
    remove(wav.c_str());
    ASSERT_EQ(ticks.size(), kicks_ms.size());
    // From the third kick on: the null sink takes the first 1.5 s of a new
    // stream at once, and its monitor hands that block over at once too; the
    // second kick, at 1.5 s, sits on that block's edge (30 ms off once).
    for (size_t k = 3; k < ticks.size(); k++) {
        const double spacing = (ticks[k] - ticks[k - 1]) * ms_per_tick();
        printf("[ figures  ] kick %zu - kick %zu: %.1f ms\n", k, k - 1, spacing);
        EXPECT_NEAR(spacing, kicks_ms[k] - kicks_ms[k - 1], 10.0);
    }
}

// Nothing playing: a loopback sends no packets, a suspended monitor none
// either. The input's time runs on with the clock all the same, as silence,
// and its newest frame is timed near now.
TEST(WasapiLive, SilenceRunsOnWithTheClock)
{
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    sleep_ms(500);
    const int64_t from = live_input_frames();
    const uint64_t start = performance_counter();
    sleep_ms(1500);
    const int64_t to = live_input_frames();
    const double wall_ms = (double)(performance_counter() - start) * ms_per_tick();
    const double newest_ms = ((double)live_input_frame_ticks(to - 1) - (double)performance_counter()) * ms_per_tick();
    std::vector<float> samples((size_t)(to - from));
    live_input_read(from, (int)samples.size(), samples.data());
    const bool running = live_input_running();
    close_live_input();
    const double input_ms = (double)(to - from) * 1000.0 / SOUND_MIX_RATE;
    printf("[ figures  ] %.0f ms of input in %.0f ms; the newest frame %+.0f ms from now\n", input_ms, wall_ms,
           newest_ms);
    EXPECT_TRUE(running);
    EXPECT_NEAR(input_ms, wall_ms, 150.0);
    EXPECT_GT(newest_ms, -200.0);
    EXPECT_LE(newest_ms, 10.0);
    float loudest = 0.0f;
    for (float v : samples) loudest = std::max(loudest, std::fabs(v));
    EXPECT_LT(loudest, 0.001f);
}

// A capture device by its name (the sink's monitor as Wine's PulseAudio
// driver names it) opens as itself.
TEST(WasapiLive, ACaptureDeviceOpensByName)
{
    std::vector<LiveSource> sources;
    std::string why;
    ASSERT_TRUE(list_live_sources(sources, why)) << why;
    std::string name;
    for (const LiveSource& s : sources)
        if (s.name.compare(0, 11, "Loopback of") != 0 && s.monitor) name = s.name;
    if (name.empty()) GTEST_SKIP() << "no monitor among the capture devices here";
    ASSERT_TRUE(open_live_input(name.c_str(), why)) << why;
    EXPECT_EQ(live_input_source(), name);
    sleep_ms(300);
    EXPECT_GT(live_input_frames(), 0);
    close_live_input();
}

// ---- The sound output ----

// A stream over PCM made here (the decoders are tested elsewhere), not yet playing.
FSOUND_STREAM* pcm_stream(const std::vector<int16_t>& stereo)
{
    FSOUND_STREAM* s = new FSOUND_STREAM;
    s->samples = stereo;
    s->frames = (int64_t)stereo.size() / 2;
    return s;
}

class WasapiOutput : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND));
        ASSERT_TRUE(FSOUND_Init(SOUND_MIX_RATE, 32, 0)) << "error " << FSOUND_GetError();
        // A fresh null sink takes its first block of about 1.5 s at once and
        // plays it before it asks for more: the output's first second and a
        // half runs behind, as the sound does. Silence plays through it here.
        sleep_ms(2000);
    }
    void TearDown() override
    {
        if (stream) FSOUND_Stream_Close(stream);
        FSOUND_Close();
    }
    FSOUND_STREAM* stream = nullptr;
};

TEST_F(WasapiOutput, OpensOnWasapi)
{
    EXPECT_TRUE(wasapi_output_open());
}

// The ordinary show's play clock against the sound as heard, as on Linux: a
// kick track played through our sound library into the sink; when each kick
// is heard on the sink's monitor (the live input's clock), the clock reads
// near the kick's place in the track. On Windows the audio clock's position
// is the device's own; Wine's PulseAudio driver counts what it handed to the
// server, whose buffer is not heard yet, and its timer runs late on a busy
// machine, so here the figures are printed and only a clock that is stuck,
// or on the wrong kick, fails (250 ms).
TEST_F(WasapiOutput, ThePlayClockReadsWhatIsHeard)
{
    ASSERT_TRUE(wasapi_output_open());
    std::vector<double> kicks_ms;
    stream = pcm_stream(beat_track_pcm({60, 5.5, -6, 0.5}, &kicks_ms));
    std::string why;
    ASSERT_TRUE(open_live_input("", why)) << why;
    sleep_ms(300);
    ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 0), 0);
    std::vector<std::pair<double, double>> readings;  // (tick, ms) every millisecond
    const KickWatch w =
        watch_kicks(performance_counter() + 7 * performance_frequency(), kicks_ms.size(),
                    [&](uint64_t now) { readings.emplace_back((double)now, (double)FSOUND_Stream_GetTime(stream)); });
    std::vector<double> heard;
    for (int64_t k : w.kicks) heard.push_back((double)live_input_frame_ticks(k));
    const double latency = wasapi_output_latency_ms();
    close_live_input();
    printf("[ figures  ] output latency %.1f ms as the device's clock says\n", latency);
    ASSERT_GE(heard.size(), kicks_ms.size() - 1);
    for (size_t k = 0; k < heard.size(); k++) {
        size_t i = 0;
        while (i + 1 < readings.size() && readings[i + 1].first <= heard[k]) i++;
        const double clock_ms = readings[i].second + (heard[k] - readings[i].first) * ms_per_tick();
        double nearest = kicks_ms[0];
        for (double kick : kicks_ms)
            if (std::fabs(kick - clock_ms) < std::fabs(nearest - clock_ms)) nearest = kick;
        printf("[ figures  ] kick at %.0f ms heard with the clock at %.1f ms (%+.1f)\n", nearest, clock_ms,
               clock_ms - nearest);
        EXPECT_NEAR(clock_ms, (double)kicks_ms[k + kicks_ms.size() - heard.size()], 250.0) << "kick " << k;
    }
}

// The clock never goes back, keeps to the wall clock while playing, and the
// end notification comes once, after the track has been heard. Timed from
// the moment the clock first moves (the buffers ahead of the music take the
// output's latency to be heard).
TEST_F(WasapiOutput, TheClockRunsWithTheWallClockAndTheEndComesOnce)
{
    static int ends = 0;
    static double ended_at = 0.0;
    ends = 0;
    stream = pcm_stream(beat_track_pcm({120, 2.0, -6, 0.0}));
    FSOUND_Stream_SetEndCallback(
        stream,
        [](FSOUND_STREAM*, void* data, int, int) -> signed char {
            if (!data) {
                ends++;
                ended_at = (double)performance_counter();
            }
            return 1;
        },
        0);
    const double played = (double)performance_counter();
    ASSERT_GE(FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 0), 0);
    int last = 0;
    double moved = -1.0, at_one_second = -1.0;
    while (ends == 0 && ((double)performance_counter() - played) * ms_per_tick() < 5000.0) {
        const int reading = FSOUND_Stream_GetTime(stream);
        const double now = (double)performance_counter();
        EXPECT_GE(reading, last);
        last = reading;
        if (moved < 0.0 && reading > 0) moved = now - reading / ms_per_tick();
        if (moved >= 0.0 && at_one_second < 0.0 && (now - moved) * ms_per_tick() >= 1000.0) at_one_second = reading;
        sleep_ms(2);
    }
    sleep_ms(300);
    const double end_ms = (ended_at - moved) * ms_per_tick();
    printf("[ figures  ] the clock moved %.0f ms after play; 1000 ms later it read %.0f ms; the 2000 ms track ended "
           "%.0f ms after it moved\n",
           (moved - played) * ms_per_tick(), at_one_second, end_ms);
    EXPECT_EQ(ends, 1);
    // About the wall time on an idle machine (the figure above), less when
    // Wine's audio thread is kept waiting on a busy one, never more.
    EXPECT_GT(at_one_second, 500.0);
    EXPECT_LE(at_one_second, 1050.0);
    EXPECT_GT(end_ms, 2000.0);
    EXPECT_LT(end_ms, 3000.0);
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), 2000);
}

// Told to, the library plays on waveOut, the output it falls back on.
TEST(WaveOutFallback, ChosenByTheEnvironment)
{
    _putenv("ZIRN_AUDIO_OUTPUT=waveout");
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND));
    const bool opened = FSOUND_Init(SOUND_MIX_RATE, 32, 0);
    const bool on_wasapi = wasapi_output_open();
    FSOUND_Close();
    _putenv("ZIRN_AUDIO_OUTPUT=");
    EXPECT_TRUE(opened);
    EXPECT_FALSE(on_wasapi);
}

}  // namespace

// The music module: pattern-time clock and seek conversions, the fixed-step
// clock, error texts, stream notifications, the start-up failures, and the
// track played to its end on SDL's dummy audio driver.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/process.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <climits>
#include <csignal>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A quiet tone a little longer than one pattern (6.4 s at 150 bpm).
const std::string& seven_seconds()
{
    static const std::string track = encode_mp3(sine_pcm(440.0, 7.0, 0.1), "seven.mp3");
    return track;
}

class OfflineMusic : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(seven_seconds().empty()) << "ffmpeg could not make the track";
        start_music_offline(seven_seconds().c_str(), 150.0f);
    }
    void TearDown() override { stop_music(); }
};

TEST_F(OfflineMusic, PatternTimeOfPositions)
{
    struct Case {
        double ms;
        int read_ms;
        float pattern;
    };
    const Case cases[] = {
        {0.0, 0, 0.0f},
        {3200.0, 3200, 0.5f},
        {6400.0, 6400, 1.0f},
        {1234.75, 1234, 1234.0f / 6400.0f},
    };
    for (const Case& c : cases) {
        set_music_clock_ms(c.ms);
        EXPECT_EQ(music_time_ms(), c.read_ms) << c.ms;
        EXPECT_EQ(music_time(), c.pattern) << c.ms;
    }
}

TEST_F(OfflineMusic, FixedStepClockReadsWhatWasSetAndClamps)
{
    EXPECT_DOUBLE_EQ(music_length_ms(), 7000.0);
    const double frame_ms = 1000.0 / 60.0;
    for (int frame : {0, 1, 59, 60, 383, 419}) {
        set_music_clock_ms(frame * frame_ms);
        EXPECT_EQ(music_time_ms(), (int)(frame * frame_ms)) << frame;
        EXPECT_DOUBLE_EQ(music_position_ms(), frame * frame_ms) << frame;
    }
    set_music_clock_ms(-25.0);
    EXPECT_EQ(music_time_ms(), 0);
    set_music_clock_ms(9000.0);
    EXPECT_EQ(music_time_ms(), 7000);
}

TEST_F(OfflineMusic, SameClockGivesSameSpectrum)
{
    set_music_clock_ms(2000.0);
    const std::vector<float> first(FSOUND_DSP_GetSpectrum(), FSOUND_DSP_GetSpectrum() + 512);
    set_music_clock_ms(5000.0);
    FSOUND_DSP_GetSpectrum();
    set_music_clock_ms(2000.0);
    const float* again = FSOUND_DSP_GetSpectrum();
    for (int k = 0; k < 512; k++) ASSERT_EQ(first[(size_t)k], again[k]) << k;
    // A 440 Hz tone: bin 440 x 1024 / 44100 = 10.2.
    int loudest = 0;
    for (int k = 1; k < 512; k++)
        if (first[(size_t)k] > first[(size_t)loudest]) loudest = k;
    EXPECT_EQ(loudest, 10);
}

TEST(MusicStart, ZeroesTheBandValuesAndKeepsTheRest)
{
    // Analysis state as a previous run would leave it.
    const std::string track = encode_mp3(std::vector<int16_t>((size_t)22050 * 2, 0), "quiet.mp3");
    ASSERT_FALSE(track.empty());
    reset_analysis();
    for (int b = 0; b < 4; b++) {
        band_total[b] = 9.0f;
        band_running_sum[b] = 50.0f;
        band_average[b] = 5.0f;
        band_level[b] = 1.8f;
        beat_count[b] = 7;
        beat_latch[b] = 1;
    }
    analysis_frames = 10;
    start_music_offline(track.c_str(), 150.0f);
    // start_music's own analysis of silence has run once on the zeroed values;
    // the frame count went on from 10, so it was not a first call.
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ(band_total[b], 0.0f) << b;
        EXPECT_EQ(band_running_sum[b], 0.0f) << b;
        EXPECT_EQ(band_average[b], 0.0f) << b;
        EXPECT_EQ(band_level[b], 0.0f) << b;
        EXPECT_EQ(beat_count[b], 0) << b;
        EXPECT_EQ(beat_latch[b], 0) << b;
    }
    EXPECT_EQ(analysis_frames, 11);
    stop_music();
    reset_analysis();
}

TEST(MusicSeek, MillisecondsOfPatternTimes)
{
    music_tempo = 150.0f;
    struct Case {
        float pattern;
        int ms;
    };
    const Case cases[] = {{1.0f, 6400}, {0.9999f, 6399}, {-1.0f, -6400}, {0.0f, 0}, {0.5f, 3200}, {20.0f, 128000}};
    for (const Case& c : cases) EXPECT_EQ(seek_position_ms(c.pattern), c.ms) << c.pattern;
    // Far outside an int the conversion saturates instead of being undefined.
    EXPECT_EQ(seek_position_ms(1e30f), INT_MAX);
    EXPECT_EQ(seek_position_ms(-1e30f), INT_MIN);
}

TEST_F(OfflineMusic, SeekClampsToTheTrack)
{
    struct Case {
        float pattern;
        int ms;
    };
    const Case cases[] = {{1.0f, 6400}, {0.9999f, 6399}, {-1.0f, 0}, {0.5f, 3200}, {2.0f, 7000}, {0.0f, 0}};
    for (const Case& c : cases) {
        seek_music(c.pattern);
        EXPECT_EQ(music_time_ms(), c.ms) << c.pattern;
    }
}

TEST(SoundErrorText, EveryCode)
{
    const char* const texts[] = {
        "No errors",
        "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
        "This command failed because FSOUND_Init was not called",
        "Error initializing output device.",
        "The output device is already in use and cannot be reused.",
        "Playing the sound failed.",
        "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
        "Error setting cooperative level for hardware.",
        "Error creating hardware sound buffer.",
        "File not found",
        "Unknown file format",
        "Error loading file",
        "Not enough memory ",
        "The version number of this file format is not supported",
        "An invalid parameter was passed to this function",
        "Tried to use an EAX command on a non EAX enabled channel or output.",
        "Failed to allocate a new channel",
        "Recording not supported on this device",
        "Required Mediaplayer codec is not installed",
    };
    for (int code = 0; code <= 18; code++) EXPECT_STREQ(sound_error_text(code), texts[code]) << code;
    for (int code : {19, -1, 100, INT_MIN}) EXPECT_STREQ(sound_error_text(code), "Unknown error") << code;
}

TEST(StreamEvent, SyncPointDoesNotEndTheShowButTheEndDoes)
{
    quit_requested.store(0);
    int marker = 0;
    EXPECT_EQ(on_stream_event(nullptr, &marker, 4, 0), 1);
    EXPECT_EQ(quit_requested.load(), 0);
    EXPECT_EQ(on_stream_event(nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(quit_requested.load(), 1);
    EXPECT_EQ(on_stream_event(nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(quit_requested.load(), 2);
    quit_requested.store(0);
}

TEST(MusicStart, LibraryVersion362IsAccepted)
{
    ASSERT_FALSE(seven_seconds().empty());
    EXPECT_GE(FSOUND_GetVersion(), 3.62f);
    sound_set_reported_version(3.62f);
    start_music_offline(seven_seconds().c_str(), 150.0f);
    EXPECT_DOUBLE_EQ(music_length_ms(), 7000.0);
    stop_music();
    sound_set_reported_version(0.0f);
}

TEST(MusicStartDeathTest, FailuresEndThroughFatalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(seven_seconds().empty());
    const std::string not_mp3 = fixture_dir() + "/text.mp3";
    const std::string empty = fixture_dir() + "/empty.mp3";
    FILE* f = fopen(not_mp3.c_str(), "wb");
    fputs("This is a text, not a track.\n", f);
    fclose(f);
    fclose(fopen(empty.c_str(), "wb"));
    // Bytes of no format at all, in which a decoder hunting for frame headers
    // may think it sees some.
    const std::string noise = fixture_dir() + "/noise.mp3";
    f = fopen(noise.c_str(), "wb");
    uint32_t seed = 2024;
    for (int i = 0; i < 65536; i++) {
        seed = seed * 1664525u + 1013904223u;
        fputc((int)(seed >> 24), f);
    }
    fclose(f);
    fixture_files().push_back(not_mp3);
    fixture_files().push_back(empty);
    fixture_files().push_back(noise);
    const std::string unreadable = write_fixture(read_file_bytes(seven_seconds()), "unreadable.mp3");
    chmod(unreadable.c_str(), 0);

    EXPECT_EXIT(
        {
            sound_set_reported_version(3.61f);
            start_music(seven_seconds().c_str(), 150.0f, false);
        },
        testing::ExitedWithCode(0), "ZIRN: FMOD: Wrong DLL version!");
    EXPECT_EXIT(start_music("no/such/track.mp3", 150.0f, false), testing::ExitedWithCode(0),
                "ZIRN: no/such/track.mp3 not found");
    // A track that is there but will not do is named, with the reason. A
    // death test's child makes its own fixture folder.
    const std::string FIXTURE = "/tmp/zirn_sound_[A-Za-z0-9]+/";
    EXPECT_EXIT(start_music(not_mp3.c_str(), 150.0f, false), testing::ExitedWithCode(0),
                "ZIRN: " + FIXTURE + "text.mp3: Unknown file format\n");
    EXPECT_EXIT(start_music_offline(empty.c_str(), 150.0f), testing::ExitedWithCode(0),
                "ZIRN: " + FIXTURE + "empty.mp3: Unknown file format\n");
    EXPECT_EXIT(start_music(noise.c_str(), 150.0f, false), testing::ExitedWithCode(0),
                "ZIRN: " + FIXTURE + "noise.mp3: Unknown file format\n");
    EXPECT_EXIT(start_music_offline(fixture_dir().c_str(), 150.0f), testing::ExitedWithCode(0),
                "ZIRN: /tmp/zirn_sound_[A-Za-z0-9]+: Is a directory\n");
    EXPECT_EXIT(
        {
            if (!give_up_root()) exit(2);
            start_music_offline(unreadable.c_str(), 150.0f);
        },
        testing::ExitedWithCode(0), "ZIRN: " + FIXTURE + "unreadable.mp3: Permission denied\n");
    EXPECT_EXIT(
        {
            sound_set_max_track_frames(44100);
            start_music_offline(seven_seconds().c_str(), 150.0f);
        },
        testing::ExitedWithCode(0), "ZIRN: " + FIXTURE + "seven.mp3: longer than one hour, the longest track");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no_such_audio_driver", 1);
            start_music(seven_seconds().c_str(), 150.0f, false);
        },
        testing::ExitedWithCode(0), "ZIRN: Error initializing output device\\.");
}

// ---- playback on the dummy driver ----

void wait_for_quit(double seconds)
{
    for (int i = 0; i < (int)(seconds * 100) && quit_requested.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(MusicPlayback, EndOfTrackRaisesQuitOnce)
{
    const std::string track = encode_mp3(sine_pcm(1000.0, 0.6, 0.1), "short.mp3");
    ASSERT_FALSE(track.empty());
    quit_requested.store(0);
    start_music(track.c_str(), 150.0f, false);
    EXPECT_EQ(analysis_frames > 0, true);
    wait_for_quit(5.0);
    EXPECT_EQ(quit_requested.load(), 1);
    EXPECT_EQ(music_time_ms(), 600);
    // Nothing more arrives after the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(quit_requested.load(), 1);
    stop_music();
    quit_requested.store(0);
}

TEST(MusicPlayback, LoopingTrackWrapsWithoutEnding)
{
    const std::string track = encode_mp3(sine_pcm(1000.0, 0.3, 0.1), "loop.mp3");
    ASSERT_FALSE(track.empty());
    quit_requested.store(0);
    start_music(track.c_str(), 150.0f, true);
    int wraps = 0;
    int previous = 0;
    for (int i = 0; i < 120; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int ms = music_time_ms();
        EXPECT_LE(ms, 300);
        if (ms < previous) wraps++;
        previous = ms;
    }
    EXPECT_GE(wraps, 1);
    EXPECT_EQ(quit_requested.load(), 0);
    stop_music();
}

TEST(MusicPlayback, SeekMovesTheClockAtOnce)
{
    ASSERT_FALSE(seven_seconds().empty());
    quit_requested.store(0);
    start_music(seven_seconds().c_str(), 150.0f, false);
    seek_music(0.5f);
    EXPECT_EQ(music_time_ms(), 3200);
    seek_music(-1.0f);
    EXPECT_EQ(music_time_ms(), 0);
    seek_music(1.0f);
    EXPECT_EQ(music_time_ms(), 6400);
    // Past the end: at the end at once, and the end of the track is reached.
    seek_music(5.0f);
    EXPECT_EQ(music_time_ms(), 7000);
    wait_for_quit(5.0);
    EXPECT_EQ(quit_requested.load(), 1);
    stop_music();
    quit_requested.store(0);
}

// ---- the program ----

TEST(MusicProgram, MissingTrackEndsTheShowWithItsName)
{
    // The pictures are loaded before the music; without them the show stops
    // at the first picture instead.
    const std::string source = std::string(ZIRN_SOURCE_DIR) + "/data/";
    const std::string dir = fixture_dir() + "/show";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/data").c_str(), 0755);
    const ProcessResult listing =
        run_process("/bin/sh", {"-c", "cp " + source + "*.jpg " + dir + "/data/ 2>/dev/null"});
    (void)listing;
    ProcessOptions options;
    options.working_dir = dir;
    options.set_env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    options.timeout_s = 60.0;
    const ProcessResult r = run_process(ZIRN_BINARY, {"--no-dialog", "--windowed"}, options);
    run_process("/bin/rm", {"-rf", dir});
    EXPECT_EQ(r.exit_code, 0);
    if (r.err.find(".jpg not found") != std::string::npos) GTEST_SKIP() << "the pictures are not there yet";
    EXPECT_NE(r.err.find("ZIRN: data/test1.mp3 not found"), std::string::npos) << r.err;
}

// Writes a file into a named pipe from a child process, as `cat FILE > FIFO`
// would; the writer is ended when the reader never comes.
struct PipeWriter {
    pid_t pid = -1;
    PipeWriter(const std::string& fifo, const std::string& file)
    {
        const std::vector<char> bytes = read_file_bytes(file);
        pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);
            const int out = open(fifo.c_str(), O_WRONLY);
            size_t at = 0;
            while (out >= 0 && at < bytes.size()) {
                const ssize_t n = write(out, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += (size_t)n;
            }
            _exit(0);
        }
    }
    ~PipeWriter()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Tracks from what is not a plain file, or plain files that once made the
// program run away: each ends in the analysis or a refusal that names the
// file, within a bound (an endless device read whole, a pipe opened twice or
// decoding that grew with the square of the length once ran far past it).
TEST(MusicProgram, DevicesPipesAndHeaderlessTracksEndInTime)
{
    const std::vector<int16_t> music = sine_pcm(220.0, 300.0, 0.3);
    const std::string raw = write_fixture(std::vector<char>(reinterpret_cast<const char*>(music.data()),
                                                            reinterpret_cast<const char*>(music.data() + music.size())),
                                          "five.raw");
    // Five minutes of MP3 without a Xing/Info header (plain CBR, as many rips are).
    const std::string bare = fixture_dir() + "/bare.mp3";
    const std::string tail_index = fixture_dir() + "/index_at_end.m4a";
    ProcessOptions encode;
    encode.timeout_s = 120.0;
    ASSERT_EQ(run_process("/usr/bin/ffmpeg",
                          {"-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                           raw, "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", bare},
                          encode)
                  .exit_code,
              0);
    ASSERT_EQ(run_process("/usr/bin/ffmpeg",
                          {"-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-t",
                           "5", "-i", raw, "-c:a", "aac", tail_index},
                          encode)
                  .exit_code,
              0);
    fixture_files().push_back(bare);
    fixture_files().push_back(tail_index);
    const std::string fifo = fixture_dir() + "/pipe";
    const std::string fifo_m4a = fixture_dir() + "/pipe_m4a";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifo_m4a.c_str(), 0600), 0);
    fixture_files().push_back(fifo);
    fixture_files().push_back(fifo_m4a);

    struct Case {
        std::string track;
        std::string fed;  // what a writer sends into the pipe, if the track is one
        int status;
        std::string message;  // on standard error ("" for none)
    };
    const Case cases[] = {
        {"/dev/zero", "", 1, "/dev/zero: Unknown file format"},
        {"/dev/urandom", "", 1, "/dev/urandom: Unknown file format"},
        {fifo, seven_seconds(), 0, ""},
        {fifo_m4a, tail_index, 1, fifo_m4a + ": its format cannot be read from a pipe"},
        {bare, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track);
        std::unique_ptr<PipeWriter> writer;
        if (!c.fed.empty()) writer.reset(new PipeWriter(c.track, c.fed));
        ProcessOptions o;
        // Seconds where the faults took minutes or forever.
        o.timeout_s = 25.0;
        const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", c.track, "--fps", "10"}, o);
        EXPECT_EQ(r.signal, 0) << "ran past the bound";
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        if (c.message.empty()) {
            EXPECT_NE(r.out.find("pattern_time,"), std::string::npos);
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

}  // namespace

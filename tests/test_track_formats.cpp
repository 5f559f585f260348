// Tracks of every common format and tracker modules: one piece of music
// encoded to each format gives the same tempo, first downbeat and band-0
// beats; a module made here, with speed and tempo changes and a pattern
// break, gives its rows' own beat times and the show's patterns start on its
// patterns; files that are no track are refused with the reason.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/process.h"
#include "tests/test_sound_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Encodes PCM with ffmpeg's encoder for the format the name's ending says.
std::string encode_as(const std::vector<int16_t>& pcm, const std::string& name, const std::vector<std::string>& codec)
{
    return encode_pcm(pcm, name, codec, 60.0);
}

struct Heard {
    float tempo = 0.0f;
    double downbeat_ms = 0.0;
    int band0_beats = 0;
    double length_ms = 0.0;
};

// The pre-pass's findings and the band-0 beats the analysis counts at 60 fps.
Heard hear(const std::string& path)
{
    Heard h;
    prepare_track(path.c_str(), 0.0f);
    h.tempo = show_track.tempo;
    h.downbeat_ms = show_track.downbeat_ms;
    start_music_offline(path.c_str(), show_track.tempo);
    reset_analysis();
    h.length_ms = music_length_ms();
    for (int64_t f = 0;; f++) {
        const double ms = (double)f * 1000.0 / 60.0;
        if (ms > h.length_ms) break;
        set_music_clock_ms(ms);
        analyse_music();
    }
    h.band0_beats = beat_count[0];
    stop_music();
    return h;
}

TEST(TrackFormats, EveryFormatGivesTheSameTempoDownbeatAndBeats)
{
    const std::vector<int16_t> pcm = beat_track_pcm({128.0, 30.0, -6.0, 0.75});
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    };
    const Case cases[] = {
        {"piece.wav", {"-c:a", "pcm_s16le"}},
        {"piece.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"piece.flac", {"-c:a", "flac"}},
        {"piece.ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
        {"piece.opus", {"-c:a", "libopus", "-b:a", "128k"}},
        {"piece.m4a", {"-c:a", "aac", "-b:a", "192k"}},
    };
    Heard reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = encode_as(pcm, c.name, c.codec);
        ASSERT_FALSE(path.empty());
        const Heard h = hear(path);
        printf("%-11s %8.3f bpm, first downbeat %7.2f ms, %4d band-0 beats, %.1f ms\n", c.name, (double)h.tempo,
               h.downbeat_ms, h.band0_beats, h.length_ms);
        EXPECT_NEAR(h.length_ms, 30000.0, 30.0);
        if (&c == &cases[0]) {
            reference = h;
            EXPECT_NEAR(h.tempo, 128.0f, 0.128f);
            EXPECT_GT(h.band0_beats, 50);
            continue;
        }
        EXPECT_NEAR(h.tempo, reference.tempo, 0.001 * reference.tempo);
        EXPECT_NEAR(h.downbeat_ms, reference.downbeat_ms, 10.0);
        EXPECT_NEAR(h.band0_beats, reference.band0_beats, 0.02 * reference.band0_beats);
    }
}

// ---- A tracker module made here ----

// One cell of a ProTracker pattern: sample, period (note) and effect.
void put_cell(std::vector<unsigned char>& mod, int pattern, int row, int channel, int sample, int period, int effect,
              int parameter)
{
    const size_t at = 1084 + (size_t)pattern * 1024 + (size_t)row * 16 + (size_t)channel * 4;
    mod[at] = (unsigned char)((sample & 0xF0) | ((period >> 8) & 0x0F));
    mod[at + 1] = (unsigned char)(period & 0xFF);
    mod[at + 2] = (unsigned char)(((sample & 0x0F) << 4) | (effect & 0x0F));
    mod[at + 3] = (unsigned char)parameter;
}

// A four-channel MOD, orders 0, 1, 2 playing patterns 0, 1, 0: a kick every
// four rows; pattern 0 switches to speed 3 at row 32 (F03); pattern 1 sets
// speed 6 and tempo 100 on its first row (F06, F64) and breaks to the next
// order after row 47 (D00).
std::vector<unsigned char> made_module()
{
    const int patterns = 2;
    const int sample_bytes = 4000;
    std::vector<unsigned char> mod(1084 + patterns * 1024 + sample_bytes, 0);
    memcpy(mod.data(), "zirn test", 9);
    // Sample 1: a falling square, its length in words, full volume, no loop.
    unsigned char* s = mod.data() + 20;
    memcpy(s, "kick", 4);
    s[22] = (unsigned char)((sample_bytes / 2) >> 8);
    s[23] = (unsigned char)((sample_bytes / 2) & 0xFF);
    s[25] = 64;
    s[29] = 1;     // loop length 1 word: none
    mod[950] = 3;  // song length in orders
    mod[951] = 127;
    mod[952] = 0;
    mod[953] = 1;
    mod[954] = 0;
    memcpy(mod.data() + 1080, "M.K.", 4);
    for (int p = 0; p < patterns; p++)
        for (int row = 0; row < 64; row += 4) put_cell(mod, p, row, 0, 1, 428, 0, 0);
    put_cell(mod, 0, 32, 1, 0, 0, 0xF, 0x03);
    put_cell(mod, 1, 0, 1, 0, 0, 0xF, 0x06);
    put_cell(mod, 1, 0, 2, 0, 0, 0xF, 0x64);
    put_cell(mod, 1, 47, 3, 0, 0, 0xD, 0x00);
    signed char* data = reinterpret_cast<signed char*>(mod.data() + 1084 + patterns * 1024);
    for (int i = 0; i < sample_bytes; i++) {
        const double decay = 1.0 - (double)i / sample_bytes;
        data[i] = (signed char)(((i / (8 + i / 100)) % 2 ? 100 : -100) * decay);
    }
    return mod;
}

// Where each beat of the made module falls, from the module's own numbers:
// a row lasts speed x 2.5 / tempo seconds, a beat every 4 rows of a pattern
// (libopenmpt renders whole samples a tick, 1102 rather than 1102.5 at tempo
// 100, so its rows run up to 0.1 % early).
// order_start_ms receives where each order begins.
std::vector<double> module_beats(std::vector<double>& order_start_ms)
{
    struct Span {
        int rows, speed, tempo;
    };
    const std::vector<std::vector<Span>> orders = {
        {{32, 6, 125}, {32, 3, 125}},  // pattern 0
        {{48, 6, 100}},                // pattern 1, broken after row 47
        {{32, 6, 100}, {32, 3, 100}},  // pattern 0 again at the new tempo
    };
    std::vector<double> beats;
    double ms = 0.0;
    for (const auto& order : orders) {
        order_start_ms.push_back(ms);
        int row = 0;
        for (const Span& s : order)
            for (int r = 0; r < s.rows; r++, row++) {
                if (row % 4 == 0) beats.push_back(ms);
                ms += s.speed * 2500.0 / s.tempo;
            }
    }
    order_start_ms.push_back(ms);
    return beats;
}

TEST(TrackModules, BeatsAreTheRowsAsTheModulePlaysThem)
{
    std::vector<unsigned char> bytes = made_module();
    const std::string path = write_fixture(std::vector<char>(bytes.begin(), bytes.end()), "made.mod");
    std::vector<double> order_ms;
    const std::vector<double> expected = module_beats(order_ms);
    prepare_track(path.c_str(), 0.0f);
    ASSERT_TRUE(show_track.analysed);
    EXPECT_TRUE(show_track.beats_stated);
    const std::vector<double>& got = show_track.beats.beat_ms;
    double furthest = 0.0;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); i++)
        furthest = std::max(furthest, std::fabs(got[i] - expected[i]));
    printf("%zu beats, at most %.2f ms from the module's own row times\n", got.size(), furthest);
    ASSERT_EQ(got.size(), expected.size());
    // Within one analysis window (1024 frames, 23 ms); the rows are watched every 64 frames.
    const double window_ms = 1024.0 * 1000.0 / SOUND_MIX_RATE;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], expected[i], window_ms) << "beat " << i;
    // Played once through: the song's length.
    EXPECT_NEAR(show_track.length_ms, order_ms.back(), window_ms);
    // The show's patterns start on the module's 64-row patterns, before and
    // after the speed and tempo changes.
    EXPECT_NEAR(beat_map_pattern(show_track.beats, order_ms[0]), 0.0, 1e-3);
    EXPECT_NEAR(beat_map_pattern(show_track.beats, order_ms[1]), 1.0, 1e-3);
    EXPECT_NEAR(beat_map_ms(show_track.beats, 1.0), order_ms[1], 1.0);
    // After the break the grid starts again on the next pattern's first row.
    EXPECT_NEAR(beat_map_ms(show_track.beats, 1.75), order_ms[2], 0.001 * order_ms[2]);
    EXPECT_NE(track_findings_text().find("the module's"), std::string::npos) << track_findings_text();

    // The music clock runs on the module's beats.
    start_music_offline(path.c_str(), show_track.tempo);
    set_music_clock_ms(order_ms[1] + 2.0 * 600.0);  // 2 beats of 4 rows at speed 6, tempo 100
    EXPECT_NEAR(music_time(), 1.0f + 2.0f / 16.0f, 0.002f);
    stop_music();
}

// ---- What is refused ----

TEST(TrackFormats, FilesWithNoTrackAreRefusedWithTheReason)
{
    const std::string picture = fixture_dir() + "/picture.mkv";
    {
        // A video with no audio stream.
        ProcessOptions o;
        o.timeout_s = 60.0;
        run_process("/usr/bin/ffmpeg",
                    {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v",
                     "ffv1", picture},
                    o);
        fixture_files().push_back(picture);
    }
    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {picture, ": holds no audio"},
        {write_fixture(std::vector<char>(100000, 0), "zeros.flac"), ": Unknown file format"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", c.file});
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_NE(r.err.find(c.file + c.reason), std::string::npos) << r.err;
    }
}

}  // namespace

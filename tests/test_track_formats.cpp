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
#include <filesystem>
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

// ---- Tracker modules made here ----

// One cell of a ProTracker pattern: sample, period (note) and effect.
struct ModCell {
    int pattern, row, channel, sample, period, effect, parameter;
};

// A four-channel ProTracker MOD of 64-row patterns played in the given
// orders, with sample 1 a falling square (a kick) and the given cells.
std::vector<unsigned char> mod_file(int patterns, const std::vector<int>& orders, const std::vector<ModCell>& cells)
{
    const int sample_bytes = 4000;
    std::vector<unsigned char> mod(1084 + (size_t)patterns * 1024 + sample_bytes, 0);
    memcpy(mod.data(), "zirn test", 9);
    // Sample 1: its length in words, full volume, no loop.
    unsigned char* s = mod.data() + 20;
    memcpy(s, "kick", 4);
    s[22] = (unsigned char)((sample_bytes / 2) >> 8);
    s[23] = (unsigned char)((sample_bytes / 2) & 0xFF);
    s[25] = 64;
    s[29] = 1;  // loop length 1 word: none
    mod[950] = (unsigned char)orders.size();
    mod[951] = 127;
    for (size_t i = 0; i < orders.size(); i++) mod[952 + i] = (unsigned char)orders[i];
    memcpy(mod.data() + 1080, "M.K.", 4);
    for (const ModCell& c : cells) {
        const size_t at = 1084 + (size_t)c.pattern * 1024 + (size_t)c.row * 16 + (size_t)c.channel * 4;
        mod[at] = (unsigned char)((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
        mod[at + 1] = (unsigned char)(c.period & 0xFF);
        mod[at + 2] = (unsigned char)(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
        mod[at + 3] = (unsigned char)c.parameter;
    }
    signed char* data = reinterpret_cast<signed char*>(mod.data() + 1084 + (size_t)patterns * 1024);
    for (int i = 0; i < sample_bytes; i++) {
        const double decay = 1.0 - (double)i / sample_bytes;
        data[i] = (signed char)(((i / (8 + i / 100)) % 2 ? 100 : -100) * decay);
    }
    return mod;
}

// A kick every four rows of each pattern, in channel 0.
std::vector<ModCell> kicks(int patterns)
{
    std::vector<ModCell> cells;
    for (int p = 0; p < patterns; p++)
        for (int row = 0; row < 64; row += 4) cells.push_back({p, row, 0, 1, 428, 0, 0});
    return cells;
}

// Orders 0, 1, 2 playing patterns 0, 1, 0: pattern 0 switches to speed 3 at
// row 32 (F03); pattern 1 sets speed 6 and tempo 100 on its first row (F06,
// F64) and breaks to the next order after row 47 (D00).
std::vector<unsigned char> made_module()
{
    std::vector<ModCell> cells = kicks(2);
    cells.push_back({0, 32, 1, 0, 0, 0xF, 0x03});
    cells.push_back({1, 0, 1, 0, 0, 0xF, 0x06});
    cells.push_back({1, 0, 2, 0, 0, 0xF, 0x64});
    cells.push_back({1, 47, 3, 0, 0, 0xD, 0x00});
    return mod_file(2, {0, 1, 0}, cells);
}

// Rows of one speed and tempo, and the rows a beat a listener counts there.
struct Span {
    int rows, speed, tempo, rows_per_beat;
};

// Where each beat of a module falls, from its own numbers: a row lasts
// speed x 2.5 / tempo seconds, a beat is every rows_per_beat rows of a
// pattern (libopenmpt renders whole samples a tick, 1102 rather than 1102.5
// at tempo 100, so its rows run up to 0.1 % early). Each order is its spans
// in turn. order_start_ms receives where each order begins and the end,
// order_beats how many beats come before each order.
std::vector<double> module_beats(const std::vector<std::vector<Span>>& orders, std::vector<double>& order_start_ms,
                                 std::vector<int>& order_beats)
{
    std::vector<double> beats;
    double ms = 0.0;
    for (const auto& order : orders) {
        order_start_ms.push_back(ms);
        order_beats.push_back((int)beats.size());
        int row = 0;
        for (const Span& s : order)
            for (int r = 0; r < s.rows; r++, row++) {
                if (row % s.rows_per_beat == 0) beats.push_back(ms);
                ms += s.speed * 2500.0 / s.tempo;
            }
    }
    order_start_ms.push_back(ms);
    return beats;
}

// The map's beats are the expected ones, each within one analysis window
// (1024 frames, 23 ms; the rows are watched every 64 frames).
void expect_beats(const std::vector<double>& got, const std::vector<double>& expected)
{
    double furthest = 0.0;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); i++)
        furthest = std::max(furthest, std::fabs(got[i] - expected[i]));
    printf("%zu beats (%zu expected), at most %.2f ms from the module's own row times\n", got.size(), expected.size(),
           furthest);
    ASSERT_EQ(got.size(), expected.size());
    const double window_ms = 1024.0 * 1000.0 / SOUND_MIX_RATE;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], expected[i], window_ms) << "beat " << i;
}

TEST(TrackModules, BeatsAreTheRowsAsTheModulePlaysThem)
{
    std::vector<unsigned char> bytes = made_module();
    const std::string path = write_fixture(std::vector<char>(bytes.begin(), bytes.end()), "made.mod");
    // Speed 3 doubles the tempo of 4 rows: a beat is 8 rows there, until the
    // next pattern's speed 6 at tempo 100 halves it again.
    const std::vector<std::vector<Span>> orders = {
        {{32, 6, 125, 4}, {32, 3, 125, 8}},  // pattern 0: 125 bpm throughout
        {{48, 6, 100, 4}},                   // pattern 1 at 100 bpm, broken after row 47
        {{32, 6, 100, 4}, {32, 3, 100, 8}},  // pattern 0 again at 100 bpm
    };
    std::vector<double> order_ms;
    std::vector<int> order_beats;
    const std::vector<double> expected = module_beats(orders, order_ms, order_beats);
    prepare_track(path.c_str(), 0.0f);
    ASSERT_TRUE(show_track.analysed);
    EXPECT_TRUE(show_track.beats_stated);
    expect_beats(show_track.beats.beat_ms, expected);
    // Played once through: the song's length.
    const double window_ms = 1024.0 * 1000.0 / SOUND_MIX_RATE;
    EXPECT_NEAR(show_track.length_ms, order_ms.back(), window_ms);
    // Each of the module's patterns starts on a beat of the show, after the
    // speed and tempo changes too.
    for (size_t o = 0; o + 1 < order_ms.size(); o++) {
        const double pattern = (double)order_beats[o] / PATTERN_BEATS;
        EXPECT_NEAR(beat_map_pattern(show_track.beats, order_ms[o]), pattern, 1e-3) << "order " << o;
        EXPECT_NEAR(beat_map_ms(show_track.beats, pattern), order_ms[o], 0.001 * order_ms[o] + 1.0) << "order " << o;
    }
    // The tempo stated is the one the beats run at most: 100 bpm (27 beat
    // intervals), not the first pattern's 125 (12).
    EXPECT_NEAR(show_track.tempo, 100.0f, 0.5f);
    EXPECT_NE(track_findings_text().find("the module's"), std::string::npos) << track_findings_text();

    // The music clock runs on the module's beats.
    start_music_offline(path.c_str(), show_track.tempo);
    set_music_clock_ms(order_ms[1] + 2.0 * 600.0);  // 2 beats of 4 rows at speed 6, tempo 100
    EXPECT_NEAR(music_time(), (order_beats[1] + 2.0f) / 16.0f, 0.002f);
    stop_music();
}

// A Scream Tracker 3 module of one empty pattern whose orders are all skips
// ("+++", 254) up to the end (255).
std::vector<unsigned char> all_skips_s3m()
{
    std::vector<unsigned char> s3m(0x70 + 66, 0);
    memcpy(s3m.data(), "zirn skips", 10);
    s3m[0x1C] = 0x1A;
    s3m[0x1D] = 16;
    s3m[0x20] = 4;  // orders
    s3m[0x24] = 1;  // patterns
    s3m[0x28] = 0x20;
    s3m[0x29] = 0x13;  // made with Scream Tracker 3.20
    s3m[0x2A] = 2;     // unsigned samples
    memcpy(s3m.data() + 0x2C, "SCRM", 4);
    s3m[0x30] = 64;
    s3m[0x31] = 6;
    s3m[0x32] = 125;
    s3m[0x33] = 0xB0;
    for (int c = 0; c < 32; c++) s3m[0x40 + (size_t)c] = c < 4 ? (unsigned char)c : 255;
    const unsigned char orders[4] = {254, 254, 254, 255};
    memcpy(s3m.data() + 0x60, orders, 4);
    s3m[0x64] = 0x07;  // the pattern at 0x70, in 16-byte units
    s3m[0x70] = 66;    // its packed length: the length itself and 64 empty rows
    return s3m;
}

// The beats a listener taps, from the rows: every 4 rows, 8, 2 or 16, the
// strongest beat of the kicks (every 4 rows) weighed by how readily people
// tap at its tempo, counted from each pattern's row 0; rows of alternating
// speeds by their average. Rows too slow for any beat,
// or orders that are all skips, give no tempo but the show's own, never one
// outside 20 to 400 bpm (they stated 0.753 and 82687.5 bpm).
TEST(TrackModules, TheBeatsAListenerTapsFromTheRows)
{
    std::vector<ModCell> fast3 = kicks(1), fast2 = kicks(1), shuffle = kicks(1), slow = kicks(1), slowest = kicks(1);
    fast3.push_back({0, 0, 1, 0, 0, 0xF, 0x03});
    fast2.push_back({0, 0, 1, 0, 0, 0xF, 0x02});
    for (int row = 0; row < 64; row++) shuffle.push_back({0, row, 1, 0, 0, 0xF, row % 2 ? 0x05 : 0x04});
    shuffle.push_back({0, 0, 2, 0, 0, 0xF, 0x64});
    slow.push_back({0, 0, 1, 0, 0, 0xF, 0x0C});
    // Speed 31 at tempo 32: a row every 2.4 s, 25 bpm even a row a beat.
    slowest.push_back({0, 0, 1, 0, 0, 0xF, 0x1F});
    slowest.push_back({0, 0, 2, 0, 0, 0xF, 0x20});
    slowest.push_back({0, 7, 3, 0, 0, 0xD, 0x00});
    std::vector<Span> shuffled;
    for (int row = 0; row < 64; row++) shuffled.push_back({1, row % 2 ? 5 : 4, 100, 4});
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::vector<std::vector<Span>> orders;  // empty: no tempo
        double bpm;
    };
    const Case cases[] = {
        // 250 bpm at 4 rows a beat (as they were counted), 125 at 8.
        {"speed3.mod", mod_file(1, {0, 0}, fast3), {{{64, 3, 125, 8}}, {{64, 3, 125, 8}}}, 125.0},
        // 375 at 4 rows, 187.5 at 8, 93.75 at 16.
        {"speed2.mod",
         mod_file(1, {0, 0, 0}, fast2),
         {{{64, 2, 125, 16}}, {{64, 2, 125, 16}}, {{64, 2, 125, 16}}},
         93.75},
        // Tempo 100, rows of 100 and 125 ms: 4 rows are 450 ms (they were
        // counted 5 rows a beat, 109 bpm, from the first row's length against
        // the second row's speed).
        {"shuffle.mod", mod_file(1, {0, 0}, shuffle), {shuffled, shuffled}, 133.333},
        // 62.5 at 4 rows, 125 at 2.
        {"speed12.mod", mod_file(1, {0}, slow), {{{64, 12, 125, 2}}}, 125.0},
        {"speed31-tempo32.mod", mod_file(1, {0}, slowest), {}, 0.0},
        {"skips.s3m", all_skips_s3m(), {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_fixture(std::vector<char>(c.bytes.begin(), c.bytes.end()), c.name);
        prepare_track(path.c_str(), 0.0f);
        const std::string line = track_findings_text();
        printf("%-20s %s\n", c.name, line.c_str());
        // A module that holds no audio may be refused; one that is read states
        // a tempo the show takes.
        if (!show_track.analysed) {
            EXPECT_TRUE(c.orders.empty());
            continue;
        }
        EXPECT_GE(show_track.tempo, SLOWEST_TEMPO);
        EXPECT_LE(show_track.tempo, FASTEST_TEMPO);
        if (c.orders.empty()) {
            EXPECT_FALSE(show_track.tempo_found);
            EXPECT_EQ(show_track.tempo, SHOW_TEMPO);
            EXPECT_NE(line.find("none found"), std::string::npos) << line;
            continue;
        }
        EXPECT_TRUE(show_track.beats_stated);
        EXPECT_NEAR(show_track.tempo, c.bpm, 0.005 * c.bpm);
        EXPECT_NEAR(beat_map_tempo(show_track.beats), show_track.tempo, 1e-3 * c.bpm);
        EXPECT_NE(line.find("the module's, from its rows"), std::string::npos) << line;
        std::vector<double> order_ms;
        std::vector<int> order_beats;
        expect_beats(show_track.beats.beat_ms, module_beats(c.orders, order_ms, order_beats));
    }
}

// ---- What is refused ----

// The 44 bytes of a stereo 16-bit WAV at 44100 Hz with no samples.
std::vector<char> no_samples_wav()
{
    std::vector<char> bytes;
    auto add = [&](const void* p, size_t n) { bytes.insert(bytes.end(), (const char*)p, (const char*)p + n); };
    const uint32_t fields32[] = {36, 16};
    add("RIFF", 4);
    add(&fields32[0], 4);
    add("WAVEfmt ", 8);
    add(&fields32[1], 4);
    const uint16_t format[] = {1, 2};
    add(format, 4);
    const uint32_t rates[] = {44100, 44100 * 4};
    add(rates, 8);
    const uint16_t block[] = {4, 16};
    add(block, 4);
    add("data", 4);
    const uint32_t none = 0;
    add(&none, 4);
    return bytes;
}

// A FastTracker 2 module of one empty pattern of 64 rows and no instrument,
// whose header states song_length orders (each playing pattern 0).
std::vector<char> empty_xm(int song_length)
{
    std::vector<char> xm;
    auto add = [&](const void* p, size_t n) { xm.insert(xm.end(), (const char*)p, (const char*)p + n); };
    auto add16 = [&](int v) {
        const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
        add(b, 2);
    };
    add("Extended Module: ", 17);
    add("zirn empty          ", 20);
    xm.push_back(0x1A);
    add("FastTracker v2.00   ", 20);
    add16(0x0104);
    const unsigned char header_size[4] = {20, 1, 0, 0};  // 276 bytes from here
    add(header_size, 4);
    // Song length, restart, channels, patterns, instruments, flags, speed, tempo.
    for (int v : {song_length, 0, 4, 1, 0, 1, 6, 125}) add16(v);
    xm.insert(xm.end(), 256, 0);  // the order table: pattern 0 throughout
    // The pattern: header of 9 bytes, packing 0, 64 rows, no packed data.
    const unsigned char pattern[9] = {9, 0, 0, 0, 0, 64, 0, 0, 0};
    add(pattern, 9);
    return xm;
}

// An Impulse Tracker module with no orders, no pattern and no instrument.
std::vector<char> no_orders_it()
{
    std::vector<char> it(0xC0, 0);
    memcpy(it.data(), "IMPMzirn no orders", 18);
    it[0x28] = 0x14;  // made with 2.14
    it[0x29] = 0x02;
    it[0x2A] = 0x00;  // compatible with 2.00
    it[0x2B] = 0x02;
    it[0x30] = (char)128;  // global volume, mix volume, speed, tempo
    it[0x31] = 48;
    it[0x32] = 6;
    it[0x33] = 125;
    return it;
}

TEST(TrackFormats, FilesWithNoTrackAreRefusedWithTheReason)
{
    const std::string picture = fixture_dir() + "/picture.mkv";
    const std::vector<unsigned char> skips = all_skips_s3m();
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
        // A WAV whose header is whole and whose data holds no sample.
        {write_fixture(no_samples_wav(), "no_samples.wav"), ": holds no audio"},
        // Modules of no orders to play (libopenmpt plays an XM stating a song
        // length of 0 as one order, and skips as 0.1 s: both were read as
        // silence).
        {write_fixture(empty_xm(0), "song_length_0.xm"), ": holds no audio"},
        {write_fixture(no_orders_it(), "no_orders.it"), ": holds no audio"},
        {write_fixture(std::vector<char>(skips.begin(), skips.end()), "all_skips.s3m"), ": holds no audio"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", c.file});
        EXPECT_EQ(r.exit_code, 1) << c.file;
        EXPECT_NE(r.err.find(c.file + c.reason), std::string::npos) << r.err;
    }
    // The same empty pattern played once is a track (of silence): only a
    // module of no orders is refused.
    const std::string one_order = write_fixture(empty_xm(1), "song_length_1.xm");
    const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", one_order});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("the module's, from its rows"), std::string::npos) << r.out;
}

// A module states its own tempo in its rows: --bpm given with one would do
// nothing (it was ignored), so it is refused as any option of no use in the
// mode given is, with status 2 and the usage, leaving nothing behind.
TEST(TrackModules, ATempoGivenForAModuleIsRefusedWithTheUsage)
{
    const std::string module = write_fixture(empty_xm(1), "tempo_given.xm");
    const std::string folder = fixture_dir() + "/tempo_given_frames";
    const std::string video = fixture_dir() + "/tempo_given.mkv";
    const std::vector<std::vector<std::string>> cases = {
        {"--analyse", module, "--bpm", "120"},
        {"--render", folder, "--track", module, "--bpm", "120", "--mode", "64x48", "--fps", "10", "--to", "0.05"},
        {"--render", video, "--track", module, "--bpm", "90", "--mode", "64x48", "--fps", "10", "--to", "0.05"},
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        ProcessOptions o;
        o.timeout_s = 120.0;
        const ProcessResult r = run_process(ZIRN_BINARY, args, o);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("zirn: --bpm is not for a tracker module, whose rows state its tempo: " + module),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("usage: zirn"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_FALSE(std::filesystem::exists(video));
    }
}

}  // namespace

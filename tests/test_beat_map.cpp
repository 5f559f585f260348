// The beat map: pattern time from beat times and back, the steady map that
// keeps our own track's clock bit for bit, the ends carried on at the nearest
// beat interval, beats added as they are found, and the clock, seeks and
// render spans of a track whose tempo changes.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {

TEST(BeatMap, SteadyMapIsTheMusicClocksOwnProduct)
{
    // Our own track at 150 bpm: what music_time and seek_music always computed.
    const BeatMap ours = steady_beat_map(150.0f, 0.0, 140800.0);
    EXPECT_EQ(ours.beat_ms.size(), 352u);  // 22 patterns of 16 beats
    for (int ms = -7000; ms <= 150000; ms += 7) {
        const float before = (float)((double)ms * 150.0f * (1.0 / 960000.0));
        ASSERT_EQ((float)beat_map_pattern(ours, (double)ms), before) << ms;
    }
    for (float p = -1.0f; p < 23.0f; p += 0.0137f) {
        const int before = (int)((double)p * 16 / 150.0f * 60000.0);
        ASSERT_EQ((int)beat_map_ms(ours, (double)p), before) << p;
    }
    struct Case {
        double ms;
        double pattern;
    };
    const Case cases[] = {{6400.0, 1.0}, {0.0, 0.0}, {3200.0, 0.5}, {-6400.0, -1.0}};
    for (const Case& c : cases) EXPECT_EQ(beat_map_pattern(ours, c.ms), c.pattern) << c.ms;

    // Another tempo from a later first downbeat: 128 bpm from 2.5 s, 7.5 s a pattern.
    const BeatMap other = steady_beat_map(128.0f, 2500.0, 60000.0);
    EXPECT_EQ(other.beat_ms.front(), 2500.0);
    EXPECT_NEAR(other.beat_ms[16], 10000.0, 1e-9);
    EXPECT_NEAR(beat_map_pattern(other, 10000.0), 1.0, 1e-12);
    EXPECT_NEAR(beat_map_pattern(other, 0.0), -1.0 / 3.0, 1e-12);
    EXPECT_NEAR(beat_map_ms(other, 3.0), 25000.0, 1e-9);
}

TEST(BeatMap, TempoChangesInterpolateAndTheEndsCarryOn)
{
    // 16 beats at 120 bpm (500 ms) from 1 s, then 16 at 150 bpm (400 ms).
    BeatMap map;
    for (int k = 0; k <= 16; k++) map.beat_ms.push_back(1000.0 + 500.0 * k);
    for (int k = 1; k < 16; k++) map.beat_ms.push_back(9000.0 + 400.0 * k);
    struct Case {
        double ms;
        double pattern;
    };
    const Case cases[] = {
        {1000.0, 0.0},             // the first downbeat
        {9000.0, 1.0},             // the second pattern starts on its beat
        {1250.0, 0.5 / 16},        // halfway between two beats
        {9200.0, 1.0 + 0.5 / 16},  // halfway at the new tempo
        {500.0, -1.0 / 16},        // before the first beat: at the first interval
        {-7000.0, -1.0},
        {15000.0, 1.0 + 15.0 / 16},  // the last beat
        {15400.0, 2.0},              // after it: at the last interval
        {21800.0, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(beat_map_pattern(map, c.ms), c.pattern, 1e-12) << c.ms;
        EXPECT_NEAR(beat_map_ms(map, c.pattern), c.ms, 1e-9) << c.pattern;
    }
    // Never backwards, and the inverse round trips everywhere.
    double last = -1e9;
    for (double ms = -2000.0; ms < 25000.0; ms += 3.7) {
        const double p = beat_map_pattern(map, ms);
        EXPECT_GT(p, last) << ms;
        EXPECT_NEAR(beat_map_ms(map, p), ms, 1e-6) << ms;
        last = p;
    }
}

// The tempo a map runs at is the one most of its beats keep: the median
// interval, not the first one (a module's first pattern) nor the mean.
TEST(BeatMap, ItsTempoIsTheMedianBeat)
{
    BeatMap changing;  // 4 beats at 240 bpm, then 12 at 120
    for (int k = 0; k < 4; k++) changing.beat_ms.push_back(250.0 * k);
    for (int k = 0; k < 12; k++) changing.beat_ms.push_back(1000.0 + 500.0 * k);
    BeatMap one;
    one.beat_ms = {1234.0};
    struct Case {
        const char* name;
        BeatMap map;
        float bpm;
    };
    const Case cases[] = {
        {"changing", changing, 120.0f},
        {"steady", steady_beat_map(128.0f, 310.0, 2000.0), 128.0f},
        {"one beat", one, 0.0f},
        {"none", BeatMap{}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(beat_map_tempo(c.map), c.bpm, 1e-3) << c.name;
}

TEST(BeatMap, BeatsFoundLaterAreAppended)
{
    // A live clock starts with nothing heard: 150 bpm from 0 until two beats are known.
    BeatMap live;
    live.steady_bpm = 0.0f;
    EXPECT_NEAR(beat_map_pattern(live, 6400.0), 1.0, 1e-12);
    append_beat(live, 300.0);
    EXPECT_NEAR(beat_map_pattern(live, 300.0 + 6400.0), 1.0, 1e-12);
    append_beat(live, 800.0);
    append_beat(live, 700.0);  // earlier than the last: ignored
    append_beat(live, 800.0);  // the same beat again: ignored
    append_beat(live, 1300.0);
    ASSERT_EQ(live.beat_ms, (std::vector<double>{300.0, 800.0, 1300.0}));
    EXPECT_NEAR(beat_map_pattern(live, 1800.0), 3.0 / 16, 1e-12);

    // A steady map (beats at 0 and 400 ms) given a later beat runs on the
    // beats listed: the third beat is where it was heard.
    BeatMap steady = steady_beat_map(150.0f, 0.0, 800.0);
    ASSERT_EQ(steady.beat_ms, (std::vector<double>{0.0, 400.0}));
    append_beat(steady, 1250.0);
    EXPECT_EQ(steady.steady_bpm, 0.0f);
    EXPECT_NEAR(beat_map_pattern(steady, 1250.0), 2.0 / 16, 1e-12);
    EXPECT_NEAR(beat_map_pattern(steady, 1000.0), (1.0 + 600.0 / 850.0) / 16, 1e-12);
}

TEST(BeatMap, ClockAndSeeksOfATrackWhoseTempoChanges)
{
    // Seven seconds of sound; beats every 500 ms for a pattern, then every 250 ms.
    const std::string path = encode_mp3(sine_pcm(440.0, 7.0, 0.5), "beatmap.mp3");
    ASSERT_FALSE(path.empty());
    ShowTrack t;
    t.file = path;
    t.own = true;
    t.analysed = true;
    t.length_ms = 7000.0;
    for (int k = 0; k < 16; k++) t.beats.beat_ms.push_back(200.0 + 500.0 * k);
    for (int k = 0; k < 16; k++) t.beats.beat_ms.push_back(8200.0 + 250.0 * k);
    show_track = t;
    start_music_offline(path.c_str(), 150.0f);
    EXPECT_EQ(music_beats.beat_ms, t.beats.beat_ms);
    set_music_clock_ms(8200.0 - 500.0 * 8);
    EXPECT_NEAR(music_time(), 0.5f, 1e-4f);
    EXPECT_EQ(seek_position_ms(1.0f), 6200 + 2000);
    EXPECT_EQ(seek_position_ms(0.25f), 2200);
    EXPECT_EQ(seek_position_ms(-0.125f), -800);
    stop_music();

    // A render from pattern 0.25 to 0.75 at 10 fps: 2.2 s to 6.2 s, 41 frame steps.
    Options o;
    o.fps_num = 10;
    o.from_pattern = 0.25;
    o.to_pattern = 0.75;
    const RenderSpan span = render_span(o, 7000.0);
    EXPECT_EQ(span.first, 22);
    EXPECT_EQ(span.last, 62);
    show_track = ShowTrack();
}

}  // namespace

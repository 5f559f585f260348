// The analysis at any frame rate: the beat counts and the scene groups the
// director chooses from them are those of 60 frames per second, over our own
// track and a track of kicks at another tempo, at the rates of today's
// monitors and films, and on uneven frame times.
#include "audio/audio.h"
#include "scenes/scenes.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Counts = std::array<int32_t, 4>;

// One frame as the show's step decides it.
struct RateFrame {
    double ms = 0.0;
    Counts beats = {};
    int scene_group = 0;
};

// The show's analysis and director on the offline clock, one frame at each
// of the given times (ms, ascending), from the start as the show runs them.
std::vector<RateFrame> run_frames(const std::string& track, float tempo, const std::vector<double>& times)
{
    std::vector<RateFrame> frames;
    start_music_offline(track.c_str(), tempo);
    for (double ms : times) {
        set_music_clock_ms(ms);
        const float s = script_time(music_time());
        analyse_music();
        DirectorFrame d;
        direct_frame(warp_time(s * 8.0f) * 0.125f, s, d);
        RateFrame f;
        f.ms = ms;
        for (int b = 0; b < 4; b++) f.beats[b] = beat_count[b];
        f.scene_group = d.scene_group;
        frames.push_back(f);
    }
    stop_music();
    return frames;
}

// Frame times at a steady rate up to the track's end, as the offline
// renderer and `--analyse` compute them.
std::vector<double> steady_times(int fps, double length_ms)
{
    std::vector<double> times;
    for (int64_t i = 0;; i++) {
        const double ms = (double)(i * 1000) / (double)fps;
        if (ms > length_ms) break;
        times.push_back(ms);
    }
    return times;
}

// The scene groups in the order they come, each change once.
std::vector<int> group_sequence(const std::vector<RateFrame>& frames)
{
    std::vector<int> groups;
    for (const RateFrame& f : frames)
        if (groups.empty() || groups.back() != f.scene_group) groups.push_back(f.scene_group);
    return groups;
}

double track_length_ms(const std::string& track, float tempo)
{
    start_music_offline(track.c_str(), tempo);
    const double length = music_length_ms();
    stop_music();
    return length;
}

// Each frame at another rate against the 60 fps frame nearest its time (a
// time halfway between two may go either way): the same beat counts in every
// band; the same scene groups in the same order over the whole track; the
// final band-0 count within 1 %.
void expect_as_at_60(const std::vector<RateFrame>& at_60, const std::vector<RateFrame>& other, const std::string& label)
{
    ASSERT_FALSE(other.empty()) << label;
    int differing = 0;
    for (const RateFrame& f : other) {
        const double steps = f.ms * 60.0 / 1000.0;
        const size_t below = std::min(at_60.size() - 1, (size_t)std::floor(steps + 0.5 - 1e-6));
        const size_t above = std::min(at_60.size() - 1, (size_t)std::floor(steps + 0.5 + 1e-6));
        if (f.beats == at_60[below].beats || f.beats == at_60[above].beats) continue;
        if (differing++ < 3) {
            ADD_FAILURE() << label << ": at " << f.ms << " ms beats " << f.beats[0] << " " << f.beats[1] << " "
                          << f.beats[2] << " " << f.beats[3] << ", at 60 fps " << at_60[below].beats[0] << " "
                          << at_60[below].beats[1] << " " << at_60[below].beats[2] << " " << at_60[below].beats[3];
        }
    }
    EXPECT_EQ(differing, 0) << label << ": frames whose beat counts differ from 60 fps";
    const Counts last_60 = at_60.back().beats, last = other.back().beats;
    EXPECT_NEAR(last[0], last_60[0], 0.01 * last_60[0]) << label;
    EXPECT_EQ(last, last_60) << label;
    EXPECT_EQ(group_sequence(other), group_sequence(at_60)) << label;
}

struct RateTrack {
    const char* name;
    std::string file;
    float tempo;
    int kicks;  // kicks in the track (0: not counted here)
};

std::vector<RateTrack> rate_tracks()
{
    // 200 kicks at 138 bpm from 0.5 s: their times fall between the 60 fps
    // frames in every phase.
    std::vector<double> starts;
    for (int i = 0; i < 200; i++) starts.push_back(0.5 + i * 60.0 / 138.0);
    const std::string kicks = encode_mp3(kicks_pcm(starts, starts.back() + 1.5, -2.0), "rate_kicks.mp3");
    return {{"our track", std::string(ZIRN_SOURCE_DIR) + "/data/test1.mp3", 150.0f, 0},
            {"200 kicks at 138 bpm", kicks, 138.0f, 200}};
}

TEST(AnalysisRates, BeatsAndScenesOfSixtyFramesPerSecondAtEveryRate)
{
    for (const RateTrack& track : rate_tracks()) {
        ASSERT_FALSE(track.file.empty()) << "ffmpeg could not make " << track.name;
        const double length = track_length_ms(track.file, track.tempo);
        const std::vector<RateFrame> at_60 = run_frames(track.file, track.tempo, steady_times(60, length));
        // Every kick is counted at 60 fps (a kick's tail adds a few more).
        EXPECT_GE(at_60.back().beats[0], track.kicks) << track.name;
        for (int fps : {24, 30, 75, 120, 144, 240}) {
            const std::string label = std::string(track.name) + " at " + std::to_string(fps) + " fps";
            expect_as_at_60(at_60, run_frames(track.file, track.tempo, steady_times(fps, length)), label);
        }
    }
}

// The live show's frames come when the machine is ready: times that jitter
// by a few milliseconds at 144 Hz, with now and then a frame that took a
// quarter of a second.
TEST(AnalysisRates, UnevenFrameTimesCountTheSameBeats)
{
    for (const RateTrack& track : rate_tracks()) {
        ASSERT_FALSE(track.file.empty()) << "ffmpeg could not make " << track.name;
        const double length = track_length_ms(track.file, track.tempo);
        const std::vector<RateFrame> at_60 = run_frames(track.file, track.tempo, steady_times(60, length));
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-3.0, 3.0);
        std::vector<double> times = {0.0};
        for (int64_t i = 1;; i++) {
            double ms = i * 1000.0 / 144.0 + jitter(random);
            if (i % 500 == 0) ms += 250.0;
            ms = std::max(ms, times.back());
            if (ms > length) break;
            times.push_back(ms);
        }
        expect_as_at_60(at_60, run_frames(track.file, track.tempo, times), std::string(track.name) + " uneven");
    }
}

}  // namespace

// The beat tracker on songs made here (drums, bass and chords over known
// beats): the tempo a listener taps among the related ones, beats that follow
// a tempo ramp and a tempo change, and beats kept through a break, held to the
// tracker's goals: within 2 % of the tempo at every point of a 120 to 130 bpm
// ramp, a change followed within 4 beats, beats within 70 ms.
#include "audio/audio.h"
#include "tests/test_track_fixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double HIT_S = 0.07;

std::vector<double> tracked_seconds(const TempoFindings& found)
{
    std::vector<double> s;
    for (double ms : found.beats_ms) s.push_back(ms / 1000.0);
    return s;
}

// The tracked beat nearest to t is within 70 ms of it.
bool hit(const std::vector<double>& tracked, double t)
{
    const auto it = std::lower_bound(tracked.begin(), tracked.end(), t - HIT_S);
    return it != tracked.end() && std::fabs(*it - t) <= HIT_S;
}

// Share of the true beats from `from` seconds on that a tracked beat hits, and
// of tracked beats from there on that hit a true one.
double hit_share(const std::vector<double>& truth, const std::vector<double>& tracked, double from)
{
    int hits = 0, count = 0;
    for (double t : truth)
        if (t >= from) {
            count++;
            hits += hit(tracked, t);
        }
    int extra = 0;
    for (double t : tracked)
        if (t >= from && t <= truth.back() && !hit(truth, t)) extra++;
    return count ? (double)(hits - extra) / count : 0.0;
}

TempoFindings track(const Song& song)
{
    const std::vector<int16_t> pcm = song_pcm(song);
    return find_tempo(pcm.data(), (int64_t)pcm.size() / 2);
}

TEST(TrackBeats, TheTempoAListenerTaps)
{
    struct Case {
        const char* name;
        double bpm;
        Groove groove;
        double also;  // another tempo people tap to it (0: none)
    };
    // Hats at twice the tempo, a backbeat at half of it, swung and triplet
    // hats: the beat of the kicks, bass and chords is the one tapped. Drums in
    // half time over bass on every beat are tapped at either. Dotted kicks
    // repeat most clearly at 4/3 of the beat (and twice that at 2/3). Loud
    // open hats and bass on the off-beat must not pull the beats half a beat
    // late, nor a held bass note that rises in more bins than the kick.
    const Case cases[] = {
        {"straight 85", 85.0, Groove::STRAIGHT, 0.0},
        {"straight 128", 128.0, Groove::STRAIGHT, 0.0},
        {"straight 174", 174.0, Groove::STRAIGHT, 0.0},
        {"swing 110", 110.0, Groove::SWING, 0.0},
        {"triplets 96", 96.0, Groove::TRIPLETS, 0.0},
        {"half time 140", 140.0, Groove::HALF_TIME, 70.0},
        {"dotted 118", 118.0, Groove::DOTTED, 0.0},
        {"off-beat 138", 138.0, Groove::OFF_BEAT, 0.0},
        {"off-beat bass 132", 132.0, Groove::OFF_BEAT_BASS, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Song song = {steady_beats(c.bpm, 30.0), 30.0, c.groove};
        const TempoFindings found = track(song);
        // At the other tempo, every other beat is one.
        const bool other = c.also > 0.0 && std::fabs(found.tempo - c.also) <= 0.04 * c.also;
        std::vector<double> truth;
        for (size_t i = 0; i < song.beats.size(); i += other ? 2 : 1) truth.push_back(song.beats[i]);
        const double hits = hit_share(truth, tracked_seconds(found), 5.0);
        printf("%-14s tempo %.2f (runner-up %.2f), %zu beats, hits %.2f\n", c.name, found.tempo, found.runner_up,
               found.beats_ms.size(), hits);
        EXPECT_TRUE(found.found);
        if (!other) {
            EXPECT_NEAR(found.tempo, c.bpm, 0.04 * c.bpm);
        }
        EXPECT_GT(found.runner_up, 0.0f);
        EXPECT_GT(std::fabs(found.runner_up - found.tempo), 0.1 * found.tempo);
        EXPECT_GE(hits, 0.95);
        ASSERT_FALSE(found.beats_ms.empty());
        EXPECT_DOUBLE_EQ(found.downbeat_ms, found.beats_ms[0]);
        EXPECT_NEAR(found.downbeat_ms, 1000.0 * song.beats[0], 20.0);
        // The tempo stated is the one the beats run at.
        BeatMap map;
        map.beat_ms = found.beats_ms;
        EXPECT_NEAR(beat_map_tempo(map), found.tempo, 0.02 * found.tempo);
    }
}

TEST(TrackBeats, FollowsARampFrom120To130)
{
    const Song song = {ramp_beats(120.0, 130.0, 60.0), 60.0, Groove::STRAIGHT};
    const std::vector<double> tracked = tracked_seconds(track(song));
    ASSERT_GT(tracked.size(), 20u);
    // The tempo over every 4 tracked beats against the true tempo there.
    double worst = 0.0;
    for (size_t i = 2; i + 2 < tracked.size(); i++) {
        const double t = tracked[i];
        if (t < song.beats[2] || t > song.beats[song.beats.size() - 3]) continue;
        const double found = 4 * 60.0 / (tracked[i + 2] - tracked[i - 2]);
        const double truth = 0.5 * (beats_tempo_at(song.beats, t) + beats_tempo_at(song.beats, t + 0.3));
        worst = std::max(worst, std::fabs(found - truth) / truth);
    }
    printf("ramp: worst tempo error %.2f %%, hits %.2f\n", 100.0 * worst, hit_share(song.beats, tracked, 2.0));
    EXPECT_LT(worst, 0.02);
    EXPECT_GE(hit_share(song.beats, tracked, 2.0), 0.97);
}

TEST(TrackBeats, FollowsATempoChangeWithin4Beats)
{
    struct Case {
        double from, to;
    };
    const Case cases[] = {{120.0, 140.0}, {128.0, 100.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        const double change = 20.0;
        const Song song = {changing_beats(c.from, c.to, change, 40.0), 40.0, Groove::STRAIGHT};
        const std::vector<double> tracked = tracked_seconds(track(song));
        // Every true beat from the fifth after the change on is hit, and
        // nothing tracked there falls between them.
        std::vector<double> after;
        for (double t : song.beats)
            if (t >= change) after.push_back(t);
        ASSERT_GT(after.size(), 8u);
        int missed = 0;
        for (size_t i = 4; i < after.size(); i++) missed += !hit(tracked, after[i]);
        int before = 0;
        for (size_t i = 0; i < after.size() && !hit(tracked, after[i]); i++) before++;
        printf("%.0f to %.0f bpm: first hit %d beats after the change, %d missed from the fifth on\n", c.from, c.to,
               before, missed);
        EXPECT_EQ(missed, 0);
        EXPECT_GE(hit_share(song.beats, tracked, after[4]), 0.97);
        EXPECT_GE(hit_share(song.beats, tracked, 2.0), 0.9);
    }
}

TEST(TrackBeats, KeepsTheBeatThroughABreakAndAnIntroWithoutDrums)
{
    struct Case {
        const char* name;
        int intro, break_first, break_beats;
    };
    const Case cases[] = {{"break", 0, 24, 16}, {"intro", 16, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Song song = {steady_beats(126.0, 40.0), 40.0, Groove::STRAIGHT, c.intro, c.break_first, c.break_beats};
        const TempoFindings found = track(song);
        const std::vector<double> tracked = tracked_seconds(found);
        printf("%s: tempo %.2f, hits %.2f\n", c.name, found.tempo, hit_share(song.beats, tracked, 0.0));
        EXPECT_NEAR(found.tempo, 126.0, 0.04 * 126.0);
        EXPECT_GE(hit_share(song.beats, tracked, 0.0), 0.95);
        EXPECT_NEAR(found.downbeat_ms, 1000.0 * song.beats[0], 70.0);
    }
}

// A song of 20 s as it is, with its channels in opposite phase (their sum
// nearly silent, as a tracker's surround mode plays them), with 70 s of
// silence after it (most of its file then silent) and mixed wide (a side
// louder than the middle): the same tempo and beats.
TEST(TrackBeats, TheSameSongWithItsChannelsInOppositePhaseOrASilentEnd)
{
    const Song song = {steady_beats(128.0, 20.0), 20.0, Groove::STRAIGHT};
    const std::vector<int16_t> plain = song_pcm(song);
    std::vector<int16_t> opposite = plain;
    for (size_t i = 1; i < opposite.size(); i += 2) opposite[i] = (int16_t)std::max(-32767, -opposite[i]);
    std::vector<int16_t> silent_end = plain;
    silent_end.resize(plain.size() + 2 * 44100 * 70, 0);
    // Mixed wide: the song at half level in the middle and a steady chord
    // spread to the sides in opposite phase, louder than the drums. The
    // channels' difference then outweighs their sum, but it holds only the
    // chord: the kick and bass are in the middle.
    std::vector<int16_t> wide = plain;
    double sum_energy = 0.0, difference_energy = 0.0;
    for (size_t i = 0; i + 1 < wide.size(); i += 2) {
        const double t = (double)(i / 2) / 44100.0;
        const double pad =
            6000.0 * (sin(2.0 * M_PI * 220.0 * t) + sin(2.0 * M_PI * 277.2 * t) + sin(2.0 * M_PI * 329.6 * t));
        const double middle = 0.5 * plain[i];
        wide[i] = (int16_t)std::clamp(middle + pad, -32767.0, 32767.0);
        wide[i + 1] = (int16_t)std::clamp(middle - pad, -32767.0, 32767.0);
        sum_energy += std::pow((double)wide[i] + wide[i + 1], 2.0);
        difference_energy += std::pow((double)wide[i] - wide[i + 1], 2.0);
    }
    ASSERT_GT(difference_energy, sum_energy);
    struct Case {
        const char* name;
        const std::vector<int16_t>& pcm;
    };
    const Case cases[] = {
        {"as it is", plain}, {"opposite phase", opposite}, {"silent end", silent_end}, {"mixed wide", wide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempoFindings found = find_tempo(c.pcm.data(), (int64_t)c.pcm.size() / 2);
        const std::vector<double> tracked = tracked_seconds(found);
        printf("%s: tempo %.2f, hits %.2f\n", c.name, found.tempo, hit_share(song.beats, tracked, 2.0));
        EXPECT_TRUE(found.found);
        EXPECT_NEAR(found.tempo, 128.0, 0.04 * 128.0);
        EXPECT_GE(hit_share(song.beats, tracked, 2.0), 0.95);
    }
}

}  // namespace

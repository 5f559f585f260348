// The pre-pass over a track: tempo and first downbeat of kicks at 90, 128
// and 174 bpm with off-beat hats, none in a pad, and the spectrum gain that
// makes quiet and loud masterings count their kicks as band-0 beats, through
// the sound library and the show's own analysis at 30 and 60 fps; a song whose
// channels play in opposite phase is heard as the same song in phase.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/test_sound_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const BeatTrack TEMPO_CASES[] = {
    {90.0, 60.0, -1.0, 0.0},    {90.0, 300.0, -14.0, 0.73}, {128.0, 180.0, -1.0, 2.5},
    {128.0, 120.0, -14.0, 0.0}, {174.0, 300.0, -1.0, 0.31}, {174.0, 60.0, -14.0, 1.0},
};

TEST(TrackTempo, KicksWithOffBeatHatsGiveTheirTempoAndFirstKick)
{
    for (const BeatTrack& c : TEMPO_CASES) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm, " << c.seconds << " s, " << c.peak_db << " dBFS");
        std::vector<double> kicks;
        const std::vector<int16_t> pcm = beat_track_pcm(c, &kicks);
        const auto began = std::chrono::steady_clock::now();
        const TempoFindings found = find_tempo(pcm.data(), (int64_t)pcm.size() / 2);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        printf("%5.0f bpm %3.0f s %5.1f dBFS: tempo %.3f (%+.3f %%), downbeat %.1f ms (first kick %.1f), "
               "periodicity %.2f; %.2f s\n",
               c.bpm, c.seconds, c.peak_db, found.tempo, 100.0 * (found.tempo - c.bpm) / c.bpm, found.downbeat_ms,
               kicks[0], found.periodicity, took);
        EXPECT_TRUE(found.found);
        EXPECT_NEAR(found.tempo, c.bpm, 0.01 * c.bpm);
        EXPECT_NEAR(found.downbeat_ms, kicks[0], 20.0);
    }
}

TEST(TrackTempo, PadHasNoTempoAndKeepsTheShowTempo)
{
    const std::vector<int16_t> pcm = pad_pcm(90.0, -6.0);
    const TempoFindings found = find_tempo(pcm.data(), (int64_t)pcm.size() / 2);
    printf("pad: periodicity %.2f\n", found.periodicity);
    EXPECT_FALSE(found.found);
    EXPECT_EQ(found.tempo, SHOW_TEMPO);
    EXPECT_EQ(found.downbeat_ms, 0.0);
}

TEST(TrackTempo, SilenceAndShortTracksHaveNoTempo)
{
    const std::vector<int16_t> silence(44100 * 2 * 20, 0);
    EXPECT_FALSE(find_tempo(silence.data(), 44100 * 20).found);
    EXPECT_FALSE(find_tempo(silence.data(), 500).found);
    EXPECT_FALSE(find_tempo(nullptr, 0).found);
}

// The decoded samples of an MP3, through the sound library.
std::vector<int16_t> decode(const std::string& path)
{
    std::vector<int16_t> pcm;
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    if (!FSOUND_Init(SOUND_MIX_RATE, 32, 0)) return pcm;
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path.c_str(), FSOUND_NORMAL, 0);
    if (stream) {
        const int16_t* s = sound_stream_samples(stream);
        pcm.assign(s, s + 2 * sound_stream_length_frames(stream));
        FSOUND_Stream_Close(stream);
    }
    FSOUND_Close();
    return pcm;
}

// Band-0 beats the show's analysis counts on the track at the given gain and
// frame rate, from its start to its end; totals, when given, receives band 0's
// total on every frame.
int band0_beats(const std::string& path, float gain, int fps, std::vector<float>* totals = nullptr)
{
    sound_set_spectrum_gain(gain);
    start_music_offline(path.c_str(), SHOW_TEMPO);
    reset_analysis();
    analyse_music();
    const double length = music_length_ms();
    for (int64_t f = 0;; f++) {
        const double ms = (double)f * 1000.0 / fps;
        if (ms > length) break;
        set_music_clock_ms(ms);
        analyse_music();
        if (totals) totals->push_back(band_total[0]);
    }
    stop_music();
    sound_set_spectrum_gain(0.0f);
    return beat_count[0];
}

TEST(TrackGain, QuietAndLoudMasteringsCountTheirKicksAsBand0Beats)
{
    struct Case {
        double bpm;
        double seconds;
    };
    const Case cases[] = {{90.0, 60.0}, {128.0, 90.0}, {174.0, 60.0}};
    for (const Case& c : cases) {
        int counted[2] = {0, 0};
        float gains[2] = {0, 0};
        for (int loud = 0; loud < 2; loud++) {
            const BeatTrack t = {c.bpm, c.seconds, loud ? -1.0 : -14.0, 0.5};
            SCOPED_TRACE(testing::Message() << t.bpm << " bpm at " << t.peak_db << " dBFS");
            std::vector<double> kicks;
            const std::vector<int16_t> pcm = beat_track_pcm(t, &kicks);
            const std::string path =
                encode_mp3(pcm, "beats" + std::to_string((int)c.bpm) + "_" + std::to_string(loud) + ".mp3");
            ASSERT_FALSE(path.empty());
            const std::vector<int16_t> decoded = decode(path);
            ASSERT_FALSE(decoded.empty());
            const TempoFindings tempo = find_tempo(decoded.data(), (int64_t)decoded.size() / 2);
            const GainFindings gain =
                fit_spectrum_gain(decoded.data(), (int64_t)decoded.size() / 2, tempo.tempo, tempo.downbeat_ms);
            gains[loud] = gain.gain;
            EXPECT_NEAR(tempo.tempo, c.bpm, 0.01 * c.bpm);
            for (int fps : {60, 30}) {
                const int beats = band0_beats(path, gain.gain, fps);
                printf("%5.0f bpm %5.1f dBFS: gain %.1f (peak %.2f, trough %.2f, strong %d, predicted %d/%d), %d fps: "
                       "%d band-0 beats of %zu kicks (%+.1f %%)\n",
                       c.bpm, t.peak_db, gain.gain, gain.typical_peak, gain.typical_trough, gain.strong_beats,
                       gain.beats_60, gain.beats_30, fps, beats, kicks.size(),
                       100.0 * (beats - (double)kicks.size()) / (double)kicks.size());
                EXPECT_NEAR(beats, (double)kicks.size(), 0.1 * (double)kicks.size()) << fps << " fps";
                if (fps == 60) counted[loud] = beats;
            }
        }
        // 13 dB apart: the gains are too, and both count the same kicks.
        EXPECT_NEAR(gains[0] / gains[1], std::pow(10.0, 13.0 / 20.0), 0.1 * std::pow(10.0, 13.0 / 20.0));
        EXPECT_NEAR(counted[0], counted[1], 0.02 * counted[1]);
    }
}

TEST(TrackAnalysis, OurOwnTrackGivesItsTempoDownbeatAndGain)
{
    const std::vector<int16_t> pcm = decode(std::string(ZIRN_SOURCE_DIR) + "/data/test1.mp3");
    ASSERT_FALSE(pcm.empty());
    const TempoFindings tempo = find_tempo(pcm.data(), (int64_t)pcm.size() / 2);
    const GainFindings gain = fit_spectrum_gain(pcm.data(), (int64_t)pcm.size() / 2, tempo.tempo, tempo.downbeat_ms);
    printf("test1.mp3: tempo %.3f, downbeat %.1f ms, periodicity %.2f, gain %.2f (peak %.2f, trough %.2f)\n",
           tempo.tempo, tempo.downbeat_ms, tempo.periodicity, gain.gain, gain.typical_peak, gain.typical_trough);
    EXPECT_TRUE(tempo.found);
    EXPECT_NEAR(tempo.tempo, 150.0, 0.15);
    EXPECT_NEAR(tempo.downbeat_ms, 0.0, 20.0);
    EXPECT_NEAR(gain.gain, SPECTRUM_GAIN, 0.05 * SPECTRUM_GAIN);
}

// Channels in opposite phase (the right one negated: their sum is silent)
// drive the show as the same song in phase: the gain fit and the spectrum the
// show reads take their difference, so both give the same gain, the same
// band-0 totals frame by frame and a band-0 beat per kick (the sum gave the
// highest gain, 3000, and band totals of nothing).
TEST(TrackAnalysis, ChannelsInOppositePhaseDriveTheShowAsInPhase)
{
    const BeatTrack t = {128.0, 20.0, -6.0, 0.5};
    std::vector<double> kicks;
    const std::vector<int16_t> in_phase = beat_track_pcm(t, &kicks);
    std::vector<int16_t> opposite = in_phase;
    // master_pcm keeps to +-32767, so every sample negates exactly.
    for (size_t i = 1; i < opposite.size(); i += 2) opposite[i] = (int16_t)-opposite[i];
    const std::vector<int16_t>* tracks[2] = {&in_phase, &opposite};
    float gains[2] = {0.0f, 0.0f};
    int beats[2] = {0, 0};
    std::vector<float> totals[2];
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c ? "opposite phase" : "in phase");
        const std::vector<int16_t>& pcm = *tracks[c];
        const int64_t frames = (int64_t)pcm.size() / 2;
        const TempoFindings tempo = find_tempo(pcm.data(), frames);
        EXPECT_NEAR(tempo.tempo, t.bpm, 0.01 * t.bpm);
        gains[c] = fit_spectrum_gain(pcm.data(), frames, tempo.tempo, tempo.downbeat_ms).gain;
        const std::string path = fixture_dir() + (c ? "/opposite_phase.wav" : "/in_phase.wav");
        ASSERT_TRUE(write_wav(path, pcm));
        fixture_files().push_back(path);
        beats[c] = band0_beats(path, gains[c], 60, &totals[c]);
        printf("%s: gain %.2f, %d band-0 beats of %zu kicks\n", c ? "opposite phase" : "in phase", gains[c], beats[c],
               kicks.size());
        EXPECT_NEAR(beats[c], (double)kicks.size(), 0.1 * (double)kicks.size());
    }
    EXPECT_LT(gains[0], 300.0f);
    EXPECT_NEAR(gains[1], gains[0], 0.01 * gains[0]);
    EXPECT_EQ(beats[1], beats[0]);
    ASSERT_EQ(totals[1].size(), totals[0].size());
    float loudest = 0.0f;
    for (size_t f = 0; f < totals[0].size(); f++) {
        EXPECT_NEAR(totals[1][f], totals[0][f], 1e-3f * std::max(1.0f, totals[0][f])) << "frame " << f;
        loudest = std::max(loudest, totals[1][f]);
    }
    EXPECT_GT(loudest, 7.0f);  // band 0's beat threshold
}

}  // namespace

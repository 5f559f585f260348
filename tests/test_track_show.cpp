// The show on a track of one's own: the script fitted to the track's length
// (opening at the start, closing at the end, the middle stretched), the clock
// and the paging keys counted in the track's own patterns from its first
// downbeat, --bpm over the pre-pass, a pad with no beat, and the command line.
#include "audio/audio.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "scenes/scenes.h"
#include "tests/process.h"
#include "tests/test_sound_fixtures.h"
#include "tests/test_track_fixtures.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ScriptTime, OpeningAtTheStartClosingAtTheEndMiddleStretched)
{
    struct Case {
        double length;  // the track in its own patterns
    };
    const Case cases[] = {{54.4}, {22.0}, {10.9}, {5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " patterns");
        const double L = c.length;
        EXPECT_EQ(fit_script_time(0.0f, L), 0.0f);
        EXPECT_FLOAT_EQ(fit_script_time(1.5f, L), 1.5f);
        EXPECT_FLOAT_EQ(fit_script_time(2.0f, L), 2.0f);
        EXPECT_NEAR(fit_script_time((float)(L - 2.0), L), 20.0f, 1e-4f);
        EXPECT_NEAR(fit_script_time((float)(L - 0.5), L), 21.5f, 1e-4f);
        EXPECT_NEAR(fit_script_time((float)L, L), 22.0f, 1e-4f);
        // The middle runs evenly: halfway through the track's middle is script time 11.
        EXPECT_NEAR(fit_script_time((float)(L / 2.0), L), 11.0f, 1e-4f);
        // Never backwards.
        float last = -1.0f;
        for (double p = -1.0; p < L + 2.0; p += 0.01) {
            const float s = fit_script_time((float)p, L);
            EXPECT_GE(s, last) << p;
            last = s;
        }
    }
    // Before the first downbeat the show waits at its start; a looping track
    // runs on past the script's end.
    EXPECT_EQ(fit_script_time(-0.3f, 30.0), 0.0f);
    EXPECT_NEAR(fit_script_time(31.0f, 30.0), 23.0f, 1e-5f);
    // Too short for an opening and a closing: everything in proportion.
    EXPECT_NEAR(fit_script_time(1.0f, 2.0), 11.0f, 1e-5f);
    EXPECT_NEAR(fit_script_time(2.0f, 2.0), 22.0f, 1e-5f);
}

TEST(ScriptTime, OurOwnTrackKeepsPatternTime)
{
    // No track of one's own prepared: the script runs on the music's own pattern time.
    ASSERT_FALSE(show_track.own);
    for (float p = -1.0f; p < 30.0f; p += 0.0371f) EXPECT_EQ(script_time(p), p);
}

// What the show does over a whole track, frame step by frame step at 30 fps.
struct ShowRun {
    std::set<int> groups;            // scene groups drawn
    bool opening_logo = false;       // the first logo in the first pattern
    bool closing_logo_last = false;  // the second logo in every frame of the last pattern
    int last_pattern_frames = 0;
    bool grid_planes = false;
    bool glow = false;
    double track_patterns = 0.0;
};

ShowRun run_show_offline(const std::string& path, float bpm)
{
    ShowRun run;
    prepare_track(path.c_str(), bpm);
    start_music_offline(path.c_str(), show_track.tempo);
    reset_analysis();
    analyse_music();
    run.track_patterns = track_patterns();
    const double length = music_length_ms();
    run.closing_logo_last = true;
    for (int64_t f = 0;; f++) {
        const double ms = (double)f * 1000.0 / 30.0;
        if (ms > length) break;
        set_music_clock_ms(ms);
        const float p = music_time();
        analyse_music();
        const float s = script_time(p);
        DirectorFrame frame;
        direct_frame(warp_time(s * 8.0f) * 0.125f, s, frame);
        if (frame.scene_drawn) run.groups.insert(frame.scene_group);
        run.grid_planes = run.grid_planes || frame.grid_planes;
        run.glow = run.glow || frame.feedback;
        const OverlayPlan plan = plan_overlay(s);
        if (p >= 0.0f && p < 1.0f && plan.drawn && plan.logo == 0) run.opening_logo = true;
        if (p >= run.track_patterns - 1.0) {
            run.last_pattern_frames++;
            if (!(plan.drawn && plan.logo == 1)) run.closing_logo_last = false;
        }
    }
    stop_music();
    return run;
}

TEST(TrackShow, EveryTrackGetsTheWholeShow)
{
    struct Case {
        BeatTrack track;
        bool pad;
    };
    const Case cases[] = {
        {{174.0, 60.0, -14.0, 0.4}, false},
        {{90.0, 150.0, -1.0, 1.2}, false},
        {{128.0, 300.0, -6.0, 0.0}, false},
        {{150.0, 70.0, -6.0, 0.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pad ? "pad" : "kicks at ") << c.track.bpm << ", " << c.track.seconds
                                        << " s");
        const std::vector<int16_t> pcm = c.pad ? pad_pcm(c.track.seconds, c.track.peak_db) : beat_track_pcm(c.track);
        const std::string path =
            encode_mp3(pcm, "show" + std::to_string((int)c.track.bpm) + (c.pad ? "pad" : "") + ".mp3");
        ASSERT_FALSE(path.empty());
        testing::internal::CaptureStderr();
        const ShowRun run = run_show_offline(path, 0.0f);
        const std::string said = testing::internal::GetCapturedStderr();
        printf("%s %.0f bpm, %.0f s: tempo %.2f, %.1f patterns, groups", c.pad ? "pad" : "kicks", c.track.bpm,
               c.track.seconds, show_track.tempo, run.track_patterns);
        for (int g : run.groups) printf(" %d", g);
        printf(", %d beats\n", beat_count[0]);
        if (c.pad) {
            EXPECT_FALSE(show_track.tempo_found);
            EXPECT_EQ(show_track.tempo, SHOW_TEMPO);
            EXPECT_NE(said.find("no tempo found in " + path + " (150 bpm used)"), std::string::npos) << said;
        } else {
            EXPECT_NEAR(show_track.tempo, c.track.bpm, 0.01 * c.track.bpm);
            EXPECT_EQ(said, "");
            EXPECT_EQ(run.groups.size(), 4u);
        }
        EXPECT_TRUE(run.opening_logo);
        EXPECT_GT(run.last_pattern_frames, 0);
        EXPECT_TRUE(run.closing_logo_last);
        EXPECT_TRUE(run.glow);
    }
}

TEST(TrackShow, BpmOverridesThePrePassAndPagingMovesByOneRealPattern)
{
    const BeatTrack t = {128.0, 40.0, -6.0, 2.5};
    const std::string path = encode_mp3(beat_track_pcm(t), "paging128.mp3");
    ASSERT_FALSE(path.empty());
    prepare_track(path.c_str(), 0.0f);
    EXPECT_TRUE(show_track.tempo_found);
    EXPECT_NEAR(show_track.tempo, 128.0f, 0.1f);
    EXPECT_NEAR(show_track.downbeat_ms, 2500.0, 20.0);
    start_music_offline(path.c_str(), show_track.tempo);
    // One pattern is 16 beats of the track: 7.5 s at 128 bpm, from the first downbeat.
    EXPECT_NEAR(seek_position_ms(1.0f), 2500 + 7500, 25);
    EXPECT_NEAR(seek_position_ms(3.0f), 2500 + 22500, 25);
    set_music_clock_ms(show_track.downbeat_ms + 7500.0 * 2.5);
    EXPECT_NEAR(music_time(), 2.5f, 0.01f);
    stop_music();

    // Stated as 100 bpm: used as given, the downbeat still found.
    prepare_track(path.c_str(), 100.0f);
    EXPECT_TRUE(show_track.tempo_given);
    EXPECT_EQ(show_track.tempo, 100.0f);
    start_music_offline(path.c_str(), show_track.tempo);
    EXPECT_NEAR(seek_position_ms(1.0f), show_track.downbeat_ms + 9600.0, 1.0);
    stop_music();
}

// The lines `zirn ARGS` writes to standard output.
std::vector<std::string> output_lines(const std::vector<std::string>& args, std::string* err)
{
    const ProcessResult r = run_process(ZIRN_BINARY, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (err) *err = r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

TEST(TrackShow, AnalyseSaysWhatItFoundBeforeTheCsv)
{
    const std::string kicks = encode_mp3(beat_track_pcm({174.0, 30.0, -14.0, 0.31}), "analyse174.mp3");
    const std::string pad = encode_mp3(pad_pcm(30.0, -6.0), "analysepad.mp3");
    ASSERT_FALSE(kicks.empty());
    ASSERT_FALSE(pad.empty());
    // The pad under a name holding an escape sequence: the line names it
    // with the control byte written out, never sent to the terminal raw.
    const std::string folder = pad.substr(0, pad.find_last_of('/') + 1);
    const std::string odd_pad = folder + "pad\x1b[2J.mp3";
    std::filesystem::copy_file(pad, odd_pad, std::filesystem::copy_options::overwrite_existing);
    fixture_files().push_back(odd_pad);
    struct Case {
        std::vector<std::string> args;
        std::string first;    // start of the comment line
        std::string message;  // on standard error, if any
    };
    const Case cases[] = {
        {{"--analyse", kicks, "--fps", "30"}, "# tempo 174.0", ""},
        // Half the music's tempo: the downbeat falls on one of the two kicks of its beat.
        {{"--analyse", kicks, "--bpm", "87", "--fps", "30"}, "# tempo 87.000 bpm (given), first downbeat 0.", ""},
        {{"--analyse", pad, "--fps", "30"},
         "# tempo 150.000 bpm (none found",
         "zirn: no tempo found in " + pad + " (150 bpm used)"},
        {{"--analyse", odd_pad, "--fps", "30"},
         "# tempo 150.000 bpm (none found",
         "zirn: no tempo found in " + folder + "pad\\x1b[2J.mp3 (150 bpm used)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        std::string err;
        const std::vector<std::string> lines = output_lines(c.args, &err);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].rfind(c.first, 0), 0u) << lines[0];
        const size_t at = lines[0].find("first downbeat ");
        ASSERT_NE(at, std::string::npos) << lines[0];
        const double downbeat = std::stod(lines[0].substr(at + 15));
        if (c.message.empty()) {
            // On a kick: the first (0.310 s) or, at half the tempo, the second.
            EXPECT_TRUE(std::fabs(downbeat - 0.310) < 0.02 || std::fabs(downbeat - 0.655) < 0.02) << lines[0];
        } else {
            EXPECT_EQ(downbeat, 0.0) << lines[0];
        }
        EXPECT_NE(lines[0].find("spectrum gain"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1].rfind("pattern_time,band_total0,", 0), 0u) << lines[1];
        if (c.message.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    }
}

TEST(TrackShow, RenderSpanCountsInTheTracksOwnPatterns)
{
    // 128 bpm from 2.5 s: pattern 0.9 is at 2.5 + 0.9 x 7.5 = 9.25 s, pattern
    // 1.6 at 14.5 s (at 150 bpm from 0 they would be 5.76 and 10.24 s).
    const std::string path = encode_mp3(beat_track_pcm({128.0, 20.0, -6.0, 2.5}), "render128.mp3");
    ASSERT_FALSE(path.empty());
    const std::string folder = fixture_dir() + "/render128";
    const ProcessResult r = run_process(ZIRN_BINARY, {"--render", folder, "--track", path, "--mode", "64x48", "--fps",
                                                      "4", "--from", "0.9", "--to", "1.6"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Frame steps every 0.25 s from 9.5 to 14.5 s: 21 frames.
    int frames = 0;
    for (int i = 0; i < 40; i++) {
        char name[64];
        snprintf(name, sizeof name, "/frame_%06d.bmp", i);
        FILE* f = fopen((folder + name).c_str(), "rb");
        if (!f) break;
        fclose(f);
        fixture_files().push_back(folder + name);
        frames++;
    }
    fixture_files().push_back(folder);
    EXPECT_EQ(frames, 21) << r.err;
}

TEST(TrackShow, BadTrackOptionsAreRefused)
{
    const char* const bad[][2] = {{"--bpm", "abc"}, {"--bpm", "10"}, {"--bpm", "1000"}, {"--track", nullptr}};
    for (const auto& b : bad) {
        std::vector<std::string> args = {b[0]};
        if (b[1]) args.push_back(b[1]);
        const ProcessResult r = run_process(ZIRN_BINARY, args);
        EXPECT_EQ(r.exit_code, 2) << b[0];
        EXPECT_NE(r.err.find("usage: zirn"), std::string::npos);
    }
    const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", "a.mp3", "--track", "b.mp3"});
    EXPECT_EQ(r.exit_code, 2);
}

}  // namespace

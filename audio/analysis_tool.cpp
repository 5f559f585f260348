// `zirn --analyse FILE`: the track on the fixed-step clock, one CSV line of
// the analysis per frame, for people who want to see how the show will react.
#include "audio/audio.h"
#include "platform/platform.h"

#include <cassert>
#include <cmath>
#include <cstdio>

int run_analysis(int64_t fps_num, int64_t fps_den)
{
    assert(fps_num > 0 && fps_den > 0);
    // A script reading the CSV must see a failure; nothing is printed before
    // the track decoded, so there is no partial output to take away.
    fatal_exit.status = 1;
    fatal_exit.box = false;
    // What the show would use for this track, as one comment line: pattern
    // time in the output counts from its first downbeat at its tempo.
    if (show_track.analysed) printf("# %s\n", track_findings_text().c_str());
    start_music_offline(show_track.file.c_str(), show_track.tempo);
    const double length = music_length_ms();
    printf("pattern_time,band_total0,band_total1,band_total2,band_total3,"
           "band_level0,band_level1,band_level2,band_level3,"
           "beat_count0,beat_count1,beat_count2,beat_count3,spectral_tilt\n");
    for (int64_t frame = 0; quit_requested.load() == 0; frame++) {
        // Exact frame times: frame x den / num seconds.
        const double ms = (double)frame * 1000.0 * (double)fps_den / (double)fps_num;
        if (ms > length) break;
        set_music_clock_ms(ms);
        const float t = music_time();
        analyse_music();
        printf("%.6f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%.4f\n", t, band_total[0], band_total[1],
               band_total[2], band_total[3], band_level[0], band_level[1], band_level[2], band_level[3],
               (int)beat_count[0], (int)beat_count[1], (int)beat_count[2], (int)beat_count[3], spectral_tilt);
    }
    stop_music();
    return fflush(stdout) == 0 ? 0 : 1;
}

int run_live_analysis(const char* source, int64_t fps_num, int64_t fps_den, int64_t frame_limit)
{
    assert(fps_num > 0 && fps_den > 0);
    fatal_exit.status = 1;
    fatal_exit.box = false;
    start_live(source);
    printf("# live input %s\n", live_input_source().c_str());
    printf("pattern_time,band_total0,band_total1,band_total2,band_total3,"
           "band_level0,band_level1,band_level2,band_level3,"
           "beat_count0,beat_count1,beat_count2,beat_count3,spectral_tilt\n");
    fflush(stdout);
    const double frame_ticks = (double)performance_frequency() * (double)fps_den / (double)fps_num;
    const uint64_t start = performance_counter();
    double printed_bpm = 0.0;
    for (int64_t frame = 0; quit_requested.load() == 0 && (frame_limit <= 0 || frame < frame_limit); frame++) {
        // Frames at their times on the wall clock, as the show would draw them.
        const uint64_t due = start + (uint64_t)((double)frame * frame_ticks);
        while (performance_counter() < due && quit_requested.load() == 0) sleep_ms(1);
        update_live_music();
        const float t = live_time();
        analyse_music();
        // A tempo counts as changed past 1 %, or when a beat is found or lost.
        const double bpm = live_tempo_found();
        if ((bpm > 0.0) != (printed_bpm > 0.0) || std::fabs(bpm - printed_bpm) > 0.01 * printed_bpm) {
            if (bpm > 0.0)
                printf("# tempo %.1f bpm at %.3f s\n", bpm, live_time_ms() / 1000.0);
            else
                printf("# no beat at %.3f s\n", live_time_ms() / 1000.0);
            printed_bpm = bpm;
        }
        printf("%.6f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,%d,%d,%.4f\n", t, band_total[0], band_total[1],
               band_total[2], band_total[3], band_level[0], band_level[1], band_level[2], band_level[3],
               (int)beat_count[0], (int)beat_count[1], (int)beat_count[2], (int)beat_count[3], spectral_tilt);
        fflush(stdout);
    }
    stop_live();
    return fflush(stdout) == 0 ? 0 : 1;
}

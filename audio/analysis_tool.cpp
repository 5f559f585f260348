// `zirn --analyse FILE`: the track on the fixed-step clock, one CSV line of
// the analysis per frame, for people who want to see how the show will react.
#include "audio/audio.h"
#include "platform/platform.h"

#include <cassert>
#include <cstdio>

int run_analysis(const char* file, float bpm, int64_t fps_num, int64_t fps_den)
{
    assert(fps_num > 0 && fps_den > 0);
    // A script reading the CSV must see a failure; nothing is printed before
    // the track decoded, so there is no partial output to take away.
    fatal_exit.status = 1;
    fatal_exit.box = false;
    // What the show would use for this track, as one comment line: pattern
    // time in the output counts from its first downbeat at its tempo.
    prepare_track(file, bpm);
    if (show_track.analysed) printf("# %s\n", track_findings_text().c_str());
    start_music_offline(file, show_track.tempo);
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

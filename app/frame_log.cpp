// The frame log a long run is judged by (scripts/soak.sh): with
// ZIRN_FRAME_LOG naming a file, one line per frame the main loop shows:
// the wall clock (seconds since 1970, so another program's log of what it
// did lines up with it), the time since the frame before (ms), the beats the
// live input's tracker found and band 0's beat count so far, and whether the
// live input is connected. Off unless asked for; a file that cannot be
// written is said once and forgotten.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Written only by log_frame and close_frame_log (main thread).
FILE* frame_log = nullptr;
bool frame_log_tried = false;
uint64_t last_frame_ticks = 0;

}  // namespace

void log_frame()
{
    if (!frame_log_tried) {
        frame_log_tried = true;
        const char* path = getenv("ZIRN_FRAME_LOG");
        if (!path || !*path) return;
        frame_log = fopen(path, "w");
        if (!frame_log) {
            fprintf(stderr, "zirn: cannot write the frame log %s\n", path);
            return;
        }
        fprintf(frame_log, "time_s,frame_ms,beats_found,band0_beats,input\n");
    }
    if (!frame_log) return;
    const uint64_t now = performance_counter();
    const double frame_ms =
        last_frame_ticks ? (double)(now - last_frame_ticks) * 1000.0 / (double)performance_frequency() : 0.0;
    last_frame_ticks = now;
    const double wall = (double)std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() /
                        1000.0;
    const bool live = music_live;
    fprintf(frame_log, "%.3f,%.2f,%lld,%d,%d\n", wall, frame_ms, live ? (long long)live_beats_found() : 0LL,
            (int)beat_count[0], live ? (int)live_input_running() : 0);
}

void close_frame_log()
{
    if (frame_log) fclose(frame_log);
    frame_log = nullptr;
}

// Program entry in the browser. The page passes the start panel's choices as
// the command line (--mode, --seed, --loop, --no-dialog); the show then runs
// one pass of the main loop for every picture the browser shows. With ?t=P in
// the page's address it draws the one frame at pattern time P instead, the
// director stepped from 0 as the offline renderer steps it, and stops; with
// ?bench it times the frames of each kind the same way and reports them.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "render/render.h"  // read_frame_rgba
#include "scenes/scenes.h"  // DirectorFrame

#include <GL/gl.h>  // glReadPixels, which waits for the frame

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Written only by save_png and take_still: the frame's pixels and the number of the next PNG.
static std::vector<uint8_t> frame_rgba;
static int png_count = 0;

// "s" (and F4, which the show reads as "s") also offers the frame as a PNG:
// the BMP the show writes stays in the page's memory.
static bool saves_png(const Message& m)
{
    return (m.message == WM_CHAR && (m.wparam & 0xFF) == 's') || (m.message == WM_KEYDOWN && m.wparam == VK_F4);
}

static void save_png()
{
    frame_rgba.resize((size_t)screen_width * (size_t)screen_height * 4u);
    read_frame_rgba(frame_rgba.data());
    char name[32];
    snprintf(name, sizeof name, "zirn%05d.png", png_count++);
    page_save_png(frame_rgba.data(), screen_width, screen_height, name);
}

static void end_show()
{
    if (music_live)
        stop_live();
    else
        stop_music();
    close_window();
    stop_page_loop();
}

// Written only by report_live (main thread): when the live report was last given.
static uint64_t live_reported_ticks = 0;

// Once a second while the music is live: what the input and its beat
// tracker have so far, for the page (and tests).
static void report_live()
{
    const uint64_t now = performance_counter();
    if (now - live_reported_ticks < performance_frequency()) return;
    live_reported_ticks = now;
    char json[256];
    snprintf(json, sizeof json, "{\"running\":%s,\"frames\":%lld,\"beats\":%lld,\"bpm\":%.3f,\"pattern\":%.3f}",
             live_input_running() ? "true" : "false", (long long)live_input_frames(), (long long)live_beats_found(),
             live_tempo_found(), (double)live_time());
    page_report("live", json);
}

// One pass of the main loop for each picture: the waiting messages, then a frame.
static void page_step()
{
    Message message;
    while (quit_requested.load() == 0 && peek_message(message)) {
        if (message.message == WM_QUIT) quit_requested.fetch_add(1);
        if (saves_png(message)) save_png();
        dispatch_message(message);
    }
    if (quit_requested.load() != 0) {
        end_show();
        return;
    }
    run_frame();
    if (music_live) report_live();
    swap_buffers();
    frames_drawn++;
    check_gl_error();
    if (command_line.frame_limit > 0 && frames_drawn >= command_line.frame_limit) quit_requested.fetch_add(1);
}

// The still: shown on the canvas and kept by the page.
static bool take_still(void*, int64_t)
{
    frame_rgba.resize((size_t)screen_width * (size_t)screen_height * 4u);
    read_frame_rgba(frame_rgba.data());
    swap_buffers();
    page_still_ready(frame_rgba.data(), screen_width, screen_height);
    return true;
}

static int draw_still(double pattern_time)
{
    Options o = command_line;
    o.from_pattern = pattern_time;
    o.to_pattern = pattern_time;
    FrameSink sink;
    sink.take = take_still;
    return render_frames(o, sink);
}

// ---- ?bench: the frame times of each kind ----

// Frames timed per kind: the first frames of each kind's first stretches,
// after a lead-in, drawn one after another as the show would draw them.
const int BENCH_FRAMES = 24;
const int BENCH_LEAD_IN = 12;
enum BenchKind { OPENING_LOGO, GROUP_0, GROUP_3 = GROUP_0 + 3, CLOSING_LOGO, BENCH_KINDS };
static const char* const BENCH_NAMES[BENCH_KINDS] = {"opening logo",  "scene group 0", "scene group 1",
                                                     "scene group 2", "scene group 3", "closing logo"};

// Written only by the bench's sink (main thread).
struct Bench {
    int kind = -1;           // the kind of the frame step before
    int64_t kind_start = 0;  // the frame step its stretch began at
    uint64_t frame_start = 0;
    std::vector<double> ms[BENCH_KINDS];
};
static Bench bench;

// The logos while they are on screen alone, the groups while drawn; -1 for the rest.
static int bench_kind(const DirectorFrame& f)
{
    if (f.pattern_time >= 0.5f && f.pattern_time < 2.0f) return OPENING_LOGO;
    if (f.pattern_time >= 20.5f) return CLOSING_LOGO;
    if (f.scene_drawn) return GROUP_0 + f.scene_group;
    return -1;
}

static bool bench_wants(void*, int64_t index, const DirectorFrame& f)
{
    const int kind = bench_kind(f);
    if (kind != bench.kind) {
        bench.kind = kind;
        bench.kind_start = index;
    }
    if (kind < 0 || bench.ms[kind].size() >= (size_t)BENCH_FRAMES || index - bench.kind_start < BENCH_LEAD_IN)
        return false;
    bench.frame_start = performance_counter();
    return true;
}

static bool bench_took(void*, int64_t)
{
    // Reading a pixel waits until the browser's GL has drawn the frame.
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    const double ms = (double)(performance_counter() - bench.frame_start) * 1000.0 / (double)performance_frequency();
    bench.ms[bench.kind].push_back(ms);
    return true;
}

static double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

static int run_bench()
{
    Options o = command_line;
    o.from_pattern = 0.0;
    o.to_pattern = -1.0;
    if (!o.seed_given) {
        o.seed_given = true;
        o.seed = 1;
    }
    FrameSink sink;
    sink.wants = bench_wants;
    sink.take = bench_took;
    const uint64_t started = performance_counter();
    const int status = render_frames(o, sink);
    const double seconds = (double)(performance_counter() - started) / (double)performance_frequency();
    std::string json = "{\"width\":" + std::to_string(o.mode_width) + ",\"height\":" + std::to_string(o.mode_height) +
                       ",\"seed\":" + std::to_string(o.seed) + ",\"kinds\":[";
    printf("bench: %dx%d, seed %u, %d frames of each kind after %d, drawn as the offline renderer steps (%.1f s "
           "in all)\n",
           o.mode_width, o.mode_height, o.seed, BENCH_FRAMES, BENCH_LEAD_IN, seconds);
    for (int k = 0; k < BENCH_KINDS; k++) {
        const double m = median(bench.ms[k]);
        printf("bench: %-14s %7.2f ms median of %d frames\n", BENCH_NAMES[k], m, (int)bench.ms[k].size());
        char item[160];
        snprintf(item, sizeof item, "%s{\"kind\":\"%s\",\"median_ms\":%.3f,\"frames\":%d}", k ? "," : "",
                 BENCH_NAMES[k], m, (int)bench.ms[k].size());
        json += item;
    }
    json += "]}";
    page_report("bench", json.c_str());
    return status;
}

// What the pre-pass found in a track of one's own, for the console and the page.
static void report_track()
{
    if (!show_track.own) return;
    const std::string findings = track_findings_text();
    printf("zirn: %s: %s\n", show_track.file.c_str(), findings.c_str());
    char json[256];
    snprintf(json, sizeof json, "{\"analysed\":%s,\"tempo\":%.4f,\"downbeat_s\":%.4f,\"gain\":%.3f}",
             show_track.analysed ? "true" : "false", (double)show_track.tempo, show_track.downbeat_ms / 1000.0,
             (double)show_track.gain);
    page_report("track", json);
}

int main(int argc, char** argv)
{
    const int status = parse_command_line(argc, argv, command_line);
    if (status != 0) return status;
    const std::string still = page_parameter("t");
    if (!still.empty()) return draw_still(atof(still.c_str()));
    if (page_has_parameter("bench")) return run_bench();
    start_up();
    if (!start_show(command_line, false)) return 2;
    report_track();
    run_page_loop(page_step);
    return 0;
}

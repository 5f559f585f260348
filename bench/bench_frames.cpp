// The show's frame budget on this machine's GL: median milliseconds per frame
// of the opening logo, each scene group and the closing logo at the three
// display modes, the share of processor time outside the GL driver, and the
// share of the glow pass; then start-up time from launch to the first frame,
// and offline rendering to video as a multiple of real time.
//
// build/bench/bench_frames [--quick]   (--quick: the frames at 640 x 480 only)
#include "app/app.h"
#include "bench/sampler.h"
#include "overlay/overlay.h"
#include "scenes/scenes.h"
#include "tests/process.h"

#include <GL/gl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>  // chdir
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Frames measured per kind of frame and size; consecutive, so the glow's
// feedback and the camera move as in the show.
const int FRAMES_PER_KIND = 24;
// Frames skipped at the start of a stretch: the first frames of a scene group
// build nothing special, but a stretch should be well inside it.
const int LEAD_IN = 12;
const int FPS = 60;

enum Kind { OPENING_LOGO, GROUP_0, GROUP_1, GROUP_2, GROUP_3, CLOSING_LOGO, KIND_COUNT };
const char* const KIND_NAMES[KIND_COUNT] = {"opening logo", "scene group 0", "scene group 1",
                                            "scene group 2", "scene group 3", "closing logo"};

// Which kind a frame step shows, or -1: the logos while they are on screen
// alone (before pattern 2, after pattern 20.5), the groups while drawn.
int kind_of(const DirectorFrame& f)
{
    if (f.p >= 0.5f && f.p < 2.0f) return OPENING_LOGO;
    if (f.p >= 20.5f) return CLOSING_LOGO;
    if (f.scene_drawn) return GROUP_0 + f.scene_group;
    return -1;
}

struct Stretch {
    int64_t first = -1;  // first frame step measured, -1 until found
};

// The first stretch of each kind, found from the director's decisions alone.
struct Finder {
    Stretch stretch[KIND_COUNT];
    int current_kind = -1;
    int64_t current_start = 0;
};

bool find_stretches(void* user, int64_t index, const DirectorFrame& f)
{
    Finder& finder = *(Finder*)user;
    const int kind = kind_of(f);
    if (kind != finder.current_kind) {
        finder.current_kind = kind;
        finder.current_start = index;
    }
    if (kind >= 0 && finder.stretch[kind].first < 0 &&
        index - finder.current_start == LEAD_IN + FRAMES_PER_KIND - 1)
        finder.stretch[kind].first = finder.current_start + LEAD_IN;
    return false;
}

struct Measure {
    const Finder* finder = nullptr;
    bool glow_only = false;  // second pass: time one extra glow pass per frame
    int kind = -1;           // kind of the frame being drawn
    DirectorFrame frame;
    Clock::time_point started;
    std::vector<double> frame_ms[KIND_COUNT];
    std::vector<double> glow_ms[KIND_COUNT];
    SampleShares shares[KIND_COUNT];
};

int kind_at(const Finder& finder, int64_t index)
{
    for (int k = 0; k < KIND_COUNT; k++) {
        const int64_t first = finder.stretch[k].first;
        if (first >= 0 && index >= first && index < first + FRAMES_PER_KIND) return k;
    }
    return -1;
}

bool measure_wants(void* user, int64_t index, const DirectorFrame& f)
{
    Measure& m = *(Measure*)user;
    m.kind = kind_at(*m.finder, index);
    if (m.kind < 0) return false;
    m.frame = f;
    // Work of earlier frames must not count against this one.
    glFinish();
    if (!m.glow_only && index == m.finder->stretch[m.kind].first) sampler_start(1000);
    m.started = Clock::now();
    return true;
}

bool measure_take(void* user, int64_t index)
{
    Measure& m = *(Measure*)user;
    glFinish();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m.started).count();
    if (!m.glow_only) {
        m.frame_ms[m.kind].push_back(ms);
        if (index == m.finder->stretch[m.kind].first + FRAMES_PER_KIND - 1) m.shares[m.kind] = sampler_stop();
        return true;
    }
    if (m.frame.feedback) {
        const Clock::time_point start = Clock::now();
        draw_feedback(m.frame.feedback_amount, DRAW_ADD);
        glFinish();
        m.glow_ms[m.kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

Options render_options(int width, int height)
{
    Options o;
    o.mode_width = width;
    o.mode_height = height;
    o.fps_num = FPS;
    o.fps_den = 1;
    o.seed = 1;
    o.seed_given = true;
    return o;
}

void measure_frames(bool quick)
{
    Finder finder;
    FrameSink find;
    find.wants = find_stretches;
    find.user = &finder;
    if (render_frames(render_options(64, 48), find) != 0) return;
    printf("Frames measured (seed 1, %d fps steps): %d consecutive frames of each kind, starting at\n", FPS,
           FRAMES_PER_KIND);
    for (int k = 0; k < KIND_COUNT; k++)
        printf("  %-14s pattern %.2f\n", KIND_NAMES[k],
               finder.stretch[k].first < 0 ? -1.0 : (double)finder.stretch[k].first * 5.0 / (FPS * 32.0));

    const int sizes[3][2] = {{640, 480}, {800, 600}, {1024, 768}};
    printf("\n%-10s %-14s %9s %9s %9s %9s %8s\n", "size", "frame", "median ms", "not GL %", "our code %",
           "glow ms", "glow %");
    for (const auto& size : sizes) {
        if (quick && size[0] != 640) continue;
        Measure m;
        m.finder = &finder;
        FrameSink sink;
        sink.wants = measure_wants;
        sink.take = measure_take;
        sink.user = &m;
        render_frames(render_options(size[0], size[1]), sink);
        m.glow_only = true;
        render_frames(render_options(size[0], size[1]), sink);
        for (int k = 0; k < KIND_COUNT; k++) {
            const SampleShares& s = m.shares[k];
            const double total = s.total > 0 ? (double)s.total : 1.0;
            const double frame = median(m.frame_ms[k]);
            const double glow = median(m.glow_ms[k]);
            printf("%4dx%-5d %-14s %9.1f %9.1f %9.1f %9.1f %8.1f\n", size[0], size[1], KIND_NAMES[k], frame,
                   100.0 * (double)(s.total - s.driver) / total, 100.0 * (double)s.own / total, glow,
                   frame > 0.0 ? 100.0 * glow / frame : 0.0);
        }
        fflush(stdout);
    }
    printf("not GL %%: processor time outside Mesa and LLVM (our code, the C library, SDL);\n"
           "our code %%: in the program itself; glow: one glow pass timed alone on the same frames.\n");
}

ProcessOptions show_environment()
{
    ProcessOptions o;
    o.set_env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    o.working_dir = ZIRN_SOURCE_DIR;
    o.timeout_s = 600.0;
    return o;
}

void measure_start_up()
{
    // The show started as a person would (no dialog), ended after its first
    // frame: launch to exit, so the short shutdown is included.
    std::vector<double> seconds;
    for (int run = 0; run < 3; run++) {
        const Clock::time_point start = Clock::now();
        const ProcessResult r = run_process(ZIRN_BINARY, {"--no-dialog", "--windowed", "--frames", "1"},
                                            show_environment());
        if (r.exit_code != 0) {
            printf("start-up: the show failed: %s\n", r.err.c_str());
            return;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    printf("\nstart-up, launch to first frame shown (one-second pause and shutdown included): median %.2f s of 3 runs\n",
           median(seconds));
}

void measure_offline_speed(const char* fps)
{
    // Patterns 4 to 6: two patterns of scene groups, 12.8 s of music.
    const std::string folder = std::filesystem::temp_directory_path() / "zirn-bench-frames";
    std::filesystem::create_directories(folder);
    const std::string video = folder + "/speed.mkv";
    const Clock::time_point start = Clock::now();
    const ProcessResult r = run_process(
        ZIRN_BINARY, {"--render", video, "--mode", "640x480", "--fps", fps, "--from", "4", "--to", "6"},
        show_environment());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove_all(folder);
    if (r.exit_code != 0) {
        printf("offline rendering failed: %s\n", r.err.c_str());
        return;
    }
    const double music_s = 2.0 * 6.4;
    printf("offline rendering to H.264 at 640x480, %s fps, patterns 4-6 (%.1f s of music): %.1f s, %.2f x real time\n",
           fps, music_s, elapsed, music_s / elapsed);
}

}  // namespace

int main(int argc, char** argv)
{
    // --quick: the frames at 640 x 480 only.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The show reads data/ from the folder it runs in.
    if (chdir(ZIRN_SOURCE_DIR) != 0) {
        perror(ZIRN_SOURCE_DIR);
        return 1;
    }
    measure_frames(quick);
    if (quick) return 0;
    measure_start_up();
    printf("\n(offline figures include start-up and the analysis of the steps before pattern 4)\n");
    measure_offline_speed("60");
    measure_offline_speed("30");
    return 0;
}

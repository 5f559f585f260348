// The show's frame budget on this machine's GL: median milliseconds per frame
// of the opening logo, each scene group and the closing logo at the three
// display modes and at 1920x1080 and 2560x1440 (a 16:9 screen's, the frame
// reaching beyond its 4:3 safe area), the share of processor time outside the GL driver, and the
// share of the glow pass; then start-up time from launch to the first frame,
// and offline rendering to video as a multiple of real time.
//
// build/bench/bench_frames [--quick | --mode WxH] [--whole]
//   --quick: the frames at 640 x 480 only; --mode: the frames at one size only;
//   --whole: only the frames as drawn (no 8-pass glow, no layers), and no start-up or video.
#include "app/app.h"
#include "audio/audio.h"  // pattern_seconds
#include "bench/sampler.h"
#include "assets/assets.h"
#include "geometry/geometry.h"  // shaded_instance_hook
#include "overlay/overlay.h"
#include "scenes/scenes.h"
#include "tests/process.h"

#define GL_GLEXT_PROTOTYPES 1  // the query objects, exported by the GL library
#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <unistd.h>  // chdir
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Frames measured per kind of frame and size; consecutive, so the glow's
// feedback and the camera move as in the show.
const int FRAMES_PER_KIND = 24;
// Frames over which the processor's time is sampled, from the same first
// frame: 24 frames gave a few hundred samples, and "ours" moved by two
// points from run to run.
const int SHARE_FRAMES = 120;
// Frames skipped at the start of a stretch: the first frames of a scene group
// build nothing special, but a stretch should be well inside it.
const int LEAD_IN = 12;
const int FPS = 60;

enum Kind { OPENING_LOGO, GROUP_0, GROUP_1, GROUP_2, GROUP_3, CLOSING_LOGO, KIND_COUNT };
const char* const KIND_NAMES[KIND_COUNT] = {"opening logo",  "scene group 0", "scene group 1",
                                            "scene group 2", "scene group 3", "closing logo"};

// Which kind a frame step shows, or -1: the logos while they are on screen
// alone (before pattern 2, after pattern 20.5), the groups while drawn.
int kind_of(const DirectorFrame& f)
{
    if (f.pattern_time >= 0.5f && f.pattern_time < 2.0f) return OPENING_LOGO;
    if (f.pattern_time >= 20.5f) return CLOSING_LOGO;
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
    if (kind >= 0 && finder.stretch[kind].first < 0 && index - finder.current_start == LEAD_IN + SHARE_FRAMES - 1)
        finder.stretch[kind].first = finder.current_start + LEAD_IN;
    return false;
}

// What one run over the frames measures.
enum Mode {
    WHOLE,         // the frame as the show draws it, no glFinish inside
    EIGHT_PASSES,  // the same frame with the glow drawn as the eight textured passes
    LAYERS,        // each layer closed with glFinish and timed on its own
};
// The layers timed, the scene layers first; then the logos and the rest (clear, camera, state).
const int LAYER_LOGOS = LAYER_COUNT;
const int LAYER_REST = LAYER_COUNT + 1;
const int BUCKETS = LAYER_COUNT + 2;
const char* const BUCKET_NAMES[BUCKETS] = {"box", "grid", "objects", "ramps", "metal", "glow", "logos", "rest"};

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor milliseconds of the whole process (every thread: the renderer's
// own threads and the glow's helper) or of the calling thread alone.
double cpu_ms(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

// The layer clock: every edge finishes the GL's work and charges the time
// since the last edge to the layer on top of the stack (nested layers pause
// the one around them).
struct LayerClock {
    std::vector<int> stack;
    Clock::time_point mark;
    double cpu_mark = 0.0;
    double ms[BUCKETS] = {0};
    double cpu_ms[BUCKETS] = {0};  // processor time of every thread
};
LayerClock layer_clock;  // written only by the layer hooks below

void layer_edge(int layer, bool starting)
{
    glFinish();
    const Clock::time_point now = Clock::now();
    const double cpu_now = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const int on_top = layer_clock.stack.empty() ? LAYER_REST : layer_clock.stack.back();
    layer_clock.ms[on_top] += std::chrono::duration<double, std::milli>(now - layer_clock.mark).count();
    layer_clock.cpu_ms[on_top] += cpu_now - layer_clock.cpu_mark;
    layer_clock.cpu_mark = cpu_now;
    if (starting)
        layer_clock.stack.push_back(layer);
    else if (!layer_clock.stack.empty())
        layer_clock.stack.pop_back();
    layer_clock.mark = now;
}

// The scene groups' objects and metal surfaces, timed through their call table.
SceneGroupCalls show_calls;  // the real operations, saved before the table is pointed here
template <int LAYER, typename... Args> void timed(void (*call)(Args...), Args... args)
{
    layer_edge(LAYER, true);
    call(args...);
    layer_edge(LAYER, false);
}
void timed_calls(bool on)
{
    if (!on) {
        scene_group_calls = show_calls;
        frame_layer_hook = nullptr;
        return;
    }
    show_calls = scene_group_calls;
    frame_layer_hook = layer_edge;
    scene_group_calls.random_spheres = [](float a, int b) { timed<LAYER_OBJECTS>(show_calls.random_spheres, a, b); };
    scene_group_calls.plated_sphere = [](float a, int b, int c) {
        timed<LAYER_OBJECTS>(show_calls.plated_sphere, a, b, c);
    };
    scene_group_calls.music_sphere = [](float a) { timed<LAYER_OBJECTS>(show_calls.music_sphere, a); };
    scene_group_calls.ribbed_sphere_a = [](float a, int b, int c) {
        timed<LAYER_OBJECTS>(show_calls.ribbed_sphere_a, a, b, c);
    };
    scene_group_calls.ribbed_sphere_b = [](float a, int b, int c) {
        timed<LAYER_OBJECTS>(show_calls.ribbed_sphere_b, a, b, c);
    };
    scene_group_calls.belted_sphere = [](float a, int b, int c) {
        timed<LAYER_OBJECTS>(show_calls.belted_sphere, a, b, c);
    };
    scene_group_calls.metal_blob = [](float a, int b) { timed<LAYER_METAL>(show_calls.metal_blob, a, b); };
    scene_group_calls.metal_column = [](float a, int b) { timed<LAYER_METAL>(show_calls.metal_column, a, b); };
}

// What the warped logo copies of one frame give the renderer. llvmpipe runs
// its pixel code on whole blocks of 4 x 4 pixels, masked: a block that a
// triangle touches at one pixel centre costs as much as one it covers, and
// blocks along an edge between two triangles are shaded for each.
struct CopyPixels {
    long triangles = 0;
    double covered = 0.0;  // screens of pixels whose centres the triangles cover
    double shaded = 0.0;   // screens of pixels in the 4 x 4 blocks they touch
};

// The copies' triangles as the hook saw them, counted once the frame is timed.
struct CopyTriangles {
    std::vector<float> positions;  // x, y, z per corner, already scaled
    int width = 0;                 // of the viewport
    int height = 0;
};
CopyTriangles copy_triangles;  // written only by keep_copy_triangles and its caller

void keep_copy_triangles(const float* positions, size_t corners, Vector scale)
{
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    copy_triangles.width = viewport[2];
    copy_triangles.height = viewport[3];
    for (size_t i = 0; i < corners; i++) {
        copy_triangles.positions.push_back(positions[3 * i] * scale.x);
        copy_triangles.positions.push_back(positions[3 * i + 1] * scale.y);
        copy_triangles.positions.push_back(0.0f);
    }
}

// Pixels covered and pixels in touched 4 x 4 blocks of triangles given in
// window coordinates (x, y per corner, 6 numbers a triangle). Pixel centres
// on an edge count to both triangles: an estimate to a pixel per edge, far
// finer than the blocks.
void count_blocks(const std::vector<double>& xy, int width, int height, long& covered, long& shaded)
{
    for (size_t c = 0; c + 6 <= xy.size(); c += 6) {
        const double x[3] = {xy[c], xy[c + 2], xy[c + 4]};
        const double y[3] = {xy[c + 1], xy[c + 3], xy[c + 5]};
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        if (!(area != 0.0)) continue;
        const double sign = area > 0.0 ? 1.0 : -1.0;
        const auto inside = [&](double px, double py) {
            for (int k = 0; k < 3; k++) {
                const int n = (k + 1) % 3;
                if (sign * ((x[n] - x[k]) * (py - y[k]) - (y[n] - y[k]) * (px - x[k])) < 0.0) return false;
            }
            return true;
        };
        const int x0 = std::max(0, (int)std::floor(std::min({x[0], x[1], x[2]}))) & ~3;
        const int y0 = std::max(0, (int)std::floor(std::min({y[0], y[1], y[2]}))) & ~3;
        const int x1 = std::min(width - 1, (int)std::ceil(std::max({x[0], x[1], x[2]})));
        const int y1 = std::min(height - 1, (int)std::ceil(std::max({y[0], y[1], y[2]})));
        for (int by = y0; by <= y1; by += 4)
            for (int bx = x0; bx <= x1; bx += 4) {
                int in_block = 0;
                for (int py = by; py < std::min(by + 4, height); py++)
                    for (int px = bx; px < std::min(bx + 4, width); px++) in_block += inside(px + 0.5, py + 0.5);
                covered += in_block;
                shaded += in_block > 0 ? 16 : 0;
            }
    }
}

CopyPixels count_copy_pixels(const CopyTriangles& copies)
{
    CopyPixels counted;
    const int width = copies.width;
    const int height = copies.height;
    if (width <= 0 || height <= 0) return counted;
    std::vector<double> xy;
    for (size_t c = 0; c + 3 <= copies.positions.size(); c += 3) {
        xy.push_back(((double)copies.positions[c] + 1.0) * 0.5 * width);
        xy.push_back(((double)copies.positions[c + 1] + 1.0) * 0.5 * height);
    }
    counted.triangles = (long)(xy.size() / 6);
    long covered = 0;
    long shaded = 0;
    count_blocks(xy, width, height, covered, shaded);
    const double screen = (double)width * (double)height;
    counted.covered = (double)covered / screen;
    counted.shaded = (double)shaded / screen;
    return counted;
}

// What the scene groups' objects give the renderer in one frame: their
// display lists as called per pass, the triangles the lists send (every
// instance, before culling), those left after back faces and the view are
// cut away, and the pixels those cover and shade in 4 x 4 blocks (depth
// hidden or not: the pixel code runs on the whole block either way).
struct ObjectCounts {
    long list_calls[2] = {0, 0};  // metal pass, additive pass
    long sent = 0;                // primitives: triangles, or quads and strips as the GL counts them
    long drawn = 0;               // triangles
    double covered = 0.0;         // screens of pixels
    double shaded = 0.0;
};
ObjectCounts object_counts;      // written only by the counting calls below and their caller
bool counting_feedback = false;  // the objects are being sent again for their triangles only

void count_instance(int pass, int, float)
{
    if (!counting_feedback && pass >= 0 && pass < 2) object_counts.list_calls[pass]++;
}

// Draws the call as the show does, counting the primitives it sends; then
// sends it again in feedback mode for the triangles left after culling and
// clipping, in window coordinates.
template <typename... Args> void counted(void (*call)(Args...), Args... args)
{
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    call(args...);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint sent = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &sent);
    glDeleteQueries(1, &query);
    object_counts.sent += sent;

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    static std::vector<GLfloat> buffer(1 << 23);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D, buffer.data());
    counting_feedback = true;
    glRenderMode(GL_FEEDBACK);
    call(args...);
    const GLint used = glRenderMode(GL_RENDER);
    counting_feedback = false;
    std::vector<double> xy;
    for (GLint i = 0; i < used;) {
        const GLint token = (GLint)buffer[(size_t)i];
        if (token == GL_POLYGON_TOKEN) {
            const GLint n = (GLint)buffer[(size_t)i + 1];
            const size_t first = (size_t)i + 2;
            for (GLint k = 1; k + 1 < n; k++)  // a fan: clipped triangles come back as polygons
                for (GLint corner : {0, k, k + 1}) {
                    xy.push_back(buffer[first + 3 * (size_t)corner] - viewport[0]);
                    xy.push_back(buffer[first + 3 * (size_t)corner + 1] - viewport[1]);
                }
            object_counts.drawn += std::max(0, n - 2);
            i += 2 + 3 * n;
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i += 2;
        } else if (token == GL_POINT_TOKEN) {
            i += 4;
        } else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            i += 7;
        } else {
            i += 1 + 3;  // bitmap and pixel tokens carry one vertex
        }
    }
    long covered = 0;
    long shaded = 0;
    count_blocks(xy, viewport[2], viewport[3], covered, shaded);
    const double screen = (double)viewport[2] * (double)viewport[3];
    object_counts.covered += (double)covered / screen;
    object_counts.shaded += (double)shaded / screen;
}

// Draws the frame again with the objects counted (after the timed and
// sampled frames: the sending twice and the feedback cost nothing there).
ObjectCounts count_objects(const DirectorFrame& f)
{
    const SceneGroupCalls saved = scene_group_calls;
    static SceneGroupCalls real;
    real = saved;
    object_counts = ObjectCounts();
    scene_group_calls.random_spheres = [](float a, int b) { counted(real.random_spheres, a, b); };
    scene_group_calls.plated_sphere = [](float a, int b, int c) { counted(real.plated_sphere, a, b, c); };
    scene_group_calls.music_sphere = [](float a) { counted(real.music_sphere, a); };
    scene_group_calls.ribbed_sphere_a = [](float a, int b, int c) { counted(real.ribbed_sphere_a, a, b, c); };
    scene_group_calls.ribbed_sphere_b = [](float a, int b, int c) { counted(real.ribbed_sphere_b, a, b, c); };
    scene_group_calls.belted_sphere = [](float a, int b, int c) { counted(real.belted_sphere, a, b, c); };
    shaded_instance_hook = count_instance;
    draw_director_frame(f);
    shaded_instance_hook = nullptr;
    scene_group_calls = saved;
    return object_counts;
}

struct Measure {
    const Finder* finder = nullptr;
    Mode mode = WHOLE;
    std::vector<double> frame_ms[KIND_COUNT];
    // Processor time of the same frames: the drawing thread's own, and the
    // process's (it includes the renderer's threads). On a busy machine these
    // move far less than the wall clock.
    std::vector<double> main_cpu_ms[KIND_COUNT];
    std::vector<double> cpu_ms[KIND_COUNT];
    std::vector<double> glow_ms[KIND_COUNT];  // EIGHT_PASSES: the eight passes alone
    std::vector<double> layer_ms[KIND_COUNT][BUCKETS];
    std::vector<double> layer_cpu_ms[KIND_COUNT][BUCKETS];
    SampleShares shares[KIND_COUNT];
    double quad_ms = 0.0;              // one full-screen textured quad, the fill unit
    double quad_cpu_ms = 0.0;          // its processor time, every thread
    CopyPixels copies[KIND_COUNT];     // WHOLE: the warped logo copies of the first timed frame
    ObjectCounts objects[KIND_COUNT];  // WHOLE: the scene groups' objects of the last sampled frame
};

// The kind whose stretch of `frames` frames holds frame step `index`, or -1.
int kind_at(const Finder& finder, int64_t index, int frames)
{
    for (int k = 0; k < KIND_COUNT; k++) {
        const int64_t first = finder.stretch[k].first;
        if (first >= 0 && index >= first && index < first + frames) return k;
    }
    return -1;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The renderer's fill unit: one bilinear-filtered textured quad over the whole
// screen, added to the frame (as each of the old glow's passes was).
// Returns the median wall-clock ms and sets cpu to the median processor ms.
double time_full_screen_quad(double& cpu)
{
    std::vector<double> ms;
    std::vector<double> cpu_ms_each;
    // Without its peak map the sprite is drawn whole, dark texels and all.
    Texture whole = *tex_background[0];
    // The frame's whole, also where it reaches beyond the 4:3 safe area.
    const FrameReach reach = frame_reach(screen_width, screen_height);
    whole.peak = nullptr;
    whole.peak_block = nullptr;
    for (int i = 0; i < 24; i++) {
        glFinish();
        const Clock::time_point start = Clock::now();
        const double cpu_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        draw_sprite(whole, 0.0f, 0.0f, 1.0f, (float)reach.x, (float)-reach.y, 0.0f, 0.01f, DRAW_ADD);
        glFinish();
        ms.push_back(ms_since(start));
        cpu_ms_each.push_back(cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start);
    }
    cpu = median(cpu_ms_each);
    return median(ms);
}

// Draws the frame itself (the render loop then draws nothing) and times it.
bool measure_frame(void* user, int64_t index, const DirectorFrame& f)
{
    Measure& m = *(Measure*)user;
    // The whole frames run on past the timed ones while the processor's time is sampled.
    const int kind = kind_at(*m.finder, index, m.mode == WHOLE ? SHARE_FRAMES : FRAMES_PER_KIND);
    if (kind < 0) return false;
    if (m.mode == WHOLE && m.quad_ms == 0.0) m.quad_ms = time_full_screen_quad(m.quad_cpu_ms);
    const bool first = index == m.finder->stretch[kind].first;
    const bool timed = index < m.finder->stretch[kind].first + FRAMES_PER_KIND;
    const bool last = index == m.finder->stretch[kind].first + SHARE_FRAMES - 1;
    // Work of earlier frames must not count against this one.
    glFinish();
    if (m.mode == WHOLE && first) sampler_start(1000);
    if (m.mode == LAYERS) {
        layer_clock = LayerClock();
        layer_clock.mark = Clock::now();
        layer_clock.cpu_mark = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    }
    const double main_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    const Clock::time_point start = Clock::now();
    if (m.mode == EIGHT_PASSES) {
        DirectorFrame without_glow = f;
        without_glow.feedback = false;
        draw_director_frame(without_glow);
        if (f.feedback) {
            glFinish();
            const Clock::time_point glow = Clock::now();
            draw_feedback_passes(f.feedback_amount, DRAW_ADD);
            glFinish();
            m.glow_ms[kind].push_back(ms_since(glow));
        }
    } else {
        draw_director_frame(f);
    }
    if (m.mode == LAYERS) layer_edge(LAYER_LOGOS, true);
    // The copies' triangles are only kept here (a copy of a few hundred
    // kilobytes) and counted after the sampled frames.
    if (m.mode == WHOLE && first) {
        copy_triangles = CopyTriangles();
        warped_triangles_hook = keep_copy_triangles;
    }
    draw_overlay_layer(f.pattern_time);
    warped_triangles_hook = nullptr;
    if (m.mode == LAYERS) layer_edge(LAYER_LOGOS, false);
    glFinish();
    if (timed) {
        m.frame_ms[kind].push_back(ms_since(start));
        m.main_cpu_ms[kind].push_back(cpu_ms(CLOCK_THREAD_CPUTIME_ID) - main_start);
        m.cpu_ms[kind].push_back(cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start);
    }
    if (m.mode == LAYERS)
        for (int b = 0; b < BUCKETS; b++) {
            m.layer_ms[kind][b].push_back(layer_clock.ms[b]);
            m.layer_cpu_ms[kind][b].push_back(layer_clock.cpu_ms[b]);
        }
    if (m.mode == WHOLE && last) {
        m.shares[kind] = sampler_stop();
        m.copies[kind] = count_copy_pixels(copy_triangles);
        if (kind >= GROUP_0 && kind <= GROUP_3) m.objects[kind] = count_objects(f);
    }
    return false;
}

void print_copy_pixels(const Measure& m)
{
    printf("%-14s %9s %8s %8s   (warped logo copies, first timed frame; screens of pixels)\n", "copies", "triangles",
           "covered", "shaded");
    for (int k : {OPENING_LOGO, CLOSING_LOGO}) {
        const CopyPixels& c = m.copies[k];
        printf("%-14s %9ld %8.2f %8.2f\n", KIND_NAMES[k], c.triangles, c.covered, c.shaded);
    }
    printf("%-14s %6s %6s %9s %9s %8s %8s   (the groups' objects, a sampled frame; screens of pixels)\n", "objects",
           "metal", "glow", "sent", "drawn", "covered", "shaded");
    for (int k = GROUP_0; k <= GROUP_3; k++) {
        const ObjectCounts& o = m.objects[k];
        printf("%-14s %6ld %6ld %9ld %9ld %8.2f %8.2f\n", KIND_NAMES[k], o.list_calls[0], o.list_calls[1], o.sent,
               o.drawn, o.covered, o.shaded);
    }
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

// Measures the frames at every size, or at only_width x only_height where that is not 0;
// whole: the frames as drawn alone.
void measure_frames(int only_width, int only_height, bool whole)
{
    Finder finder;
    FrameSink find;
    find.wants = find_stretches;
    find.user = &finder;
    if (render_frames(render_options(64, 48), find) != 0) return;
    printf("Frames measured (seed 1, %d fps steps): %d consecutive frames of each kind timed, %d sampled,\n"
           "starting at\n",
           FPS, FRAMES_PER_KIND, SHARE_FRAMES);
    for (int k = 0; k < KIND_COUNT; k++)
        printf("  %-14s pattern %.2f\n", KIND_NAMES[k],
               finder.stretch[k].first < 0 ? -1.0 : (double)finder.stretch[k].first / (FPS * pattern_seconds()));

    std::vector<std::vector<int>> sizes = {{640, 480}, {800, 600}, {1024, 768}, {1920, 1080}, {2560, 1440}};
    if (only_width) sizes = {{only_width, only_height}};
    for (const auto& size : sizes) {
        Measure m;
        m.finder = &finder;
        FrameSink sink;
        sink.wants = measure_frame;
        sink.user = &m;
        Measure eight = m;
        eight.mode = EIGHT_PASSES;
        Measure layers = m;
        layers.mode = LAYERS;
        render_frames(render_options(size[0], size[1]), sink);
        if (whole) {
            printf("\n%dx%d: one full-screen textured quad %.2f ms, %.2f processor ms\n", size[0], size[1], m.quad_ms,
                   m.quad_cpu_ms);
            printf("%-14s %8s %6s %6s %6s\n", "frame", "ms", "quads", "cpu", "main");
            for (int k = 0; k < KIND_COUNT; k++) {
                const double frame = median(m.frame_ms[k]);
                printf("%-14s %8.1f %6.1f %6.1f %6.1f\n", KIND_NAMES[k], frame,
                       m.quad_ms > 0.0 ? frame / m.quad_ms : 0.0, median(m.cpu_ms[k]), median(m.main_cpu_ms[k]));
            }
            print_copy_pixels(m);
            fflush(stdout);
            continue;
        }
        sink.user = &eight;
        render_frames(render_options(size[0], size[1]), sink);
        sink.user = &layers;
        timed_calls(true);
        render_frames(render_options(size[0], size[1]), sink);
        timed_calls(false);

        printf("\n%dx%d: one full-screen textured quad %.2f ms\n", size[0], size[1], m.quad_ms);
        printf("%-14s %8s %6s %8s %7s %7s |", "frame", "ms", "quads", "8-pass", "glow %", "8p gl%");
        for (int b = 0; b < BUCKETS; b++) printf(" %7s", BUCKET_NAMES[b]);
        printf(" | %6s %6s | %6s %6s\n", "not GL", "ours", "cpu", "main");
        for (int k = 0; k < KIND_COUNT; k++) {
            const SampleShares& s = m.shares[k];
            const double total = s.total > 0 ? (double)s.total : 1.0;
            const double frame = median(m.frame_ms[k]);
            const double before = median(eight.frame_ms[k]);
            double layer_sum = 0.0;
            double layer[BUCKETS];
            for (int b = 0; b < BUCKETS; b++) layer_sum += layer[b] = median(layers.layer_ms[k][b]);
            const double glow_before = median(eight.glow_ms[k]);
            printf("%-14s %8.1f %6.1f %8.1f %7.1f %7.1f |", KIND_NAMES[k], frame,
                   m.quad_ms > 0.0 ? frame / m.quad_ms : 0.0, before,
                   layer_sum > 0.0 ? 100.0 * layer[LAYER_GLOW] / layer_sum : 0.0,
                   before > 0.0 ? 100.0 * glow_before / before : 0.0);
            for (int b = 0; b < BUCKETS; b++) printf(" %7.2f", layer[b]);
            if (s.total == 0)
                printf(" | %6s %6s", "n/a", "n/a");  // the kernel did not allow sampling
            else
                printf(" | %6.1f %6.1f", 100.0 * (double)(s.total - s.driver) / total, 100.0 * (double)s.own / total);
            printf(" | %6.1f %6.1f\n", median(m.cpu_ms[k]), median(m.main_cpu_ms[k]));
        }
        printf("%-14s %8s |", "processor ms", "quad");
        for (int b = 0; b < BUCKETS; b++) printf(" %7s", BUCKET_NAMES[b]);
        printf("\n");
        for (int k = 0; k < KIND_COUNT; k++) {
            printf("%-14s %8.2f |", KIND_NAMES[k], m.quad_cpu_ms);
            for (int b = 0; b < BUCKETS; b++) printf(" %7.2f", median(layers.layer_cpu_ms[k][b]));
            printf("\n");
        }
        print_copy_pixels(m);
        fflush(stdout);
    }
    printf("\nms: median wall-clock milliseconds of the frame as drawn (director and logos, glFinish at its end);\n"
           "quads: that frame in full-screen textured quads timed in the same run; 8-pass: the same frames with\n"
           "the glow drawn as eight textured passes (before); glow %%: the glow's share of the frame with every\n"
           "layer closed by glFinish (the layer columns, ms, medians); 8p gl%%: the eight passes' share before;\n"
           "not GL: processor time outside Mesa and LLVM; ours: in the program itself (both over the sampled\n"
           "frames, which start with the timed ones); cpu: median processor ms of the frame, every thread;\n"
           "main: of the drawing thread alone (the renderer's vertex work and setup run there, its pixels\n"
           "on threads of its own); copies: the warped logo copies' triangles, the pixels they cover and the\n"
           "pixels in the 4 x 4 blocks they touch, which the renderer shades. The machine is shared:\n"
           "compare figures as ratios within one run.\n");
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
        const ProcessResult r =
            run_process(ZIRN_BINARY, {"--no-dialog", "--windowed", "--frames", "1"}, show_environment());
        if (r.exit_code != 0) {
            printf("start-up: the show failed: %s\n", r.err.c_str());
            return;
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    printf(
        "\nstart-up, launch to first frame shown (one-second pause and shutdown included): median %.2f s of 3 runs\n",
        median(seconds));
}

void measure_offline_speed(const char* fps)
{
    // Patterns 4 to 6: two patterns of scene groups, 12.8 s of music.
    const std::string folder = std::filesystem::temp_directory_path() / "zirn-bench-frames";
    std::filesystem::create_directories(folder);
    const std::string video = folder + "/speed.mkv";
    const Clock::time_point start = Clock::now();
    const ProcessResult r =
        run_process(ZIRN_BINARY, {"--render", video, "--mode", "640x480", "--fps", fps, "--from", "4", "--to", "6"},
                    show_environment());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove_all(folder);
    if (r.exit_code != 0) {
        printf("offline rendering failed: %s\n", r.err.c_str());
        return;
    }
    const double music_s = 2.0 * pattern_seconds();
    printf("offline rendering to H.264 at 640x480, %s fps, patterns 4-6 (%.1f s of music): %.1f s, %.2f x real time\n",
           fps, music_s, elapsed, music_s / elapsed);
}

}  // namespace

int main(int argc, char** argv)
{
    // --quick: the frames at 640 x 480 only; --mode WxH: at that size only; --whole: the frames as drawn.
    int only_width = 0;
    int only_height = 0;
    bool whole = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            only_width = 640;
            only_height = 480;
        } else if (arg == "--whole") {
            whole = true;
        } else if (arg == "--mode" && i + 1 < argc && sscanf(argv[i + 1], "%dx%d", &only_width, &only_height) == 2 &&
                   only_width >= 16 && only_height >= 16) {
            i++;
        } else {
            fprintf(stderr, "usage: bench_frames [--quick | --mode WxH] [--whole]\n");
            return 2;
        }
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The show reads data/ from the folder it runs in.
    if (chdir(ZIRN_SOURCE_DIR) != 0) {
        perror(ZIRN_SOURCE_DIR);
        return 1;
    }
    measure_frames(only_width, only_height, whole);
    if (only_width || whole) return 0;
    measure_start_up();
    printf("\n(offline figures include start-up and the analysis of the steps before pattern 4)\n");
    measure_offline_speed("60");
    measure_offline_speed("30");
    return 0;
}

// Frames of any shape show the 4:3 picture whole in their centred 4:3 region
// (the safe area) and more of the scene around it. For a frame of each kind
// (the opening logo, each scene group, the closing logo) at 16:9, 21:9, 9:16
// and 1:1, the safe area scaled down to 480 x 360 is held to the 4:3 frame of
// the same time and seed drawn at 480 x 360. The scale: the same picture drawn
// at the safe area's size as a 4:3 frame and scaled down differs from it by
// 0.4 to 3 levels on average (the control, measured here too); a picture
// stretched to the frame differs by 20 to 37 levels, which this comparison
// sees (the whole frame squeezed to 4:3 is compared as well and must differ
// clearly). The depth-of-field shot's safe area likewise. And the logo's
// width over its height is the same at every shape.
#include "app/app.h"
#include "capture/capture.h"
#include "overlay/overlay.h"
#include "render/render.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const int REF_W = 480;
const int REF_H = 360;
// Mean difference in levels (0..255 per channel) allowed between the safe
// area scaled down and the 4:3 frame: above the control's figures, far below
// a stretched picture's.
const double MAX_MEAN = 5.0;
// And at most this much more than the 4:3 frame drawn at the safe area's own
// size differs (the control): what the shape itself may add.
const double MAX_EXCESS = 2.0;
// The squeezed whole frame must differ by more than this on average over the
// kinds (the comparison can see a distorted picture).
const double MIN_SQUEEZED_MEAN = 8.0;
// Frames of a kind skipped before the one compared: well inside the stretch.
const int LEAD_IN = 6;
// A logo's lit pixels: brighter than this in some channel.
const int LOGO_LIT = 48;

enum Kind { OPENING_LOGO, GROUP_0, GROUP_1, GROUP_2, GROUP_3, CLOSING_LOGO, KIND_COUNT };
const char* const KIND_NAMES[KIND_COUNT] = {"opening logo",  "scene group 0", "scene group 1",
                                            "scene group 2", "scene group 3", "closing logo"};

// The kind whose depth-of-field shot is compared too: a scene with near and
// far objects.
const int FOCUS_KIND = GROUP_2;

int kind_of(const DirectorFrame& f)
{
    if (f.pattern_time >= 1.0f && f.pattern_time < 2.0f) return OPENING_LOGO;
    if (f.pattern_time >= 20.5f) return CLOSING_LOGO;
    if (f.scene_drawn) return GROUP_0 + f.scene_group;
    return -1;
}

// RGB floats of a REF_W x REF_H picture, rows bottom first.
using Picture = std::vector<float>;

// The source pixels [first, first + span) of a side cover `out` pixels: each
// output pixel's share of every source pixel it overlaps (area averaging).
struct Tap {
    int source;
    double weight;
};
std::vector<std::vector<Tap>> area_taps(int first, int span, int out)
{
    std::vector<std::vector<Tap>> taps((size_t)out);
    const double scale = (double)span / (double)out;
    for (int o = 0; o < out; o++) {
        const double a = o * scale;
        const double b = (o + 1) * scale;
        // (o + 1) * scale may round to a hair above span on the last pixel: no tap past the side.
        const int end = std::min((int)std::ceil(b), span);
        for (int s = (int)std::floor(a); s < end; s++) {
            const double w = std::min(b, (double)s + 1.0) - std::max(a, (double)s);
            if (w > 0.0) taps[(size_t)o].push_back(Tap{first + s, w / scale});
        }
    }
    return taps;
}

// The region (x, y, w, h) of an RGBA frame `width` pixels wide scaled to REF_W x REF_H.
Picture scale_down(const std::vector<uint8_t>& rgba, int width, int x, int y, int w, int h)
{
    const auto columns = area_taps(x, w, REF_W);
    const auto rows = area_taps(y, h, REF_H);
    std::vector<float> across((size_t)h * REF_W * 3, 0.0f);
    for (int r = 0; r < h; r++)
        for (int o = 0; o < REF_W; o++)
            for (const Tap& t : columns[(size_t)o])
                for (int c = 0; c < 3; c++)
                    across[((size_t)r * REF_W + o) * 3 + c] +=
                        (float)(t.weight * rgba[(((size_t)(y + r) * width) + (size_t)t.source) * 4 + c]);
    Picture out((size_t)REF_W * REF_H * 3, 0.0f);
    for (int o = 0; o < REF_H; o++)
        for (const Tap& t : rows[(size_t)o])
            for (int p = 0; p < REF_W * 3; p++)
                out[(size_t)o * REF_W * 3 + p] += (float)(t.weight * across[(size_t)(t.source - y) * REF_W * 3 + p]);
    return out;
}

double mean_difference(const Picture& a, const Picture& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); i++) sum += std::fabs((double)a[i] - (double)b[i]);
    return sum / (double)a.size();
}

// The centred 4:3 region of a frame, worked out here on its own.
void centred_4_3(int w, int h, int& x, int& y, int& sw, int& sh)
{
    sw = w;
    sh = h;
    if (w * 3 > h * 4) sw = (int)std::lround(h * 4.0 / 3.0);
    if (h * 4 > w * 3) sh = (int)std::lround(w * 3.0 / 4.0);
    x = (w - sw) / 2;
    y = (h - sh) / 2;
}

struct Shot {
    Picture safe;              // the safe area scaled down
    Picture squeezed;          // the whole frame scaled down
    Picture focus;             // FOCUS_KIND: the depth-of-field shot's safe area scaled down
    double logo_aspect = 0.0;  // lit width over lit height of the logos alone (logo kinds)
};

struct ShapeRun {
    int current_kind = -1;
    int frames_in_kind = 0;
    int taking = -1;  // the kind of the frame being drawn
    float taking_time = 0.0f;
    bool taken[KIND_COUNT] = {};
    Shot shots[KIND_COUNT];
};

bool wants(void* user, int64_t, const DirectorFrame& f)
{
    ShapeRun& r = *(ShapeRun*)user;
    const int kind = kind_of(f);
    if (kind != r.current_kind) {
        r.current_kind = kind;
        r.frames_in_kind = 0;
    }
    r.frames_in_kind++;
    if (kind < 0 || r.frames_in_kind != LEAD_IN + 1 || r.taken[kind]) return false;
    r.taking = kind;
    r.taking_time = f.pattern_time;
    return true;
}

// The lit pixels' extent, width over height.
double lit_aspect(const std::vector<uint8_t>& rgba, int w, int h)
{
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            if (std::max(std::max(p[0], p[1]), p[2]) <= LOGO_LIT) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    if (x1 < x0) return 0.0;
    return (double)(x1 - x0 + 1) / (double)(y1 - y0 + 1);
}

bool take(void* user, int64_t)
{
    ShapeRun& r = *(ShapeRun*)user;
    const int w = screen_width;
    const int h = screen_height;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    read_frame_rgba(rgba.data());
    int x = 0, y = 0, sw = 0, sh = 0;
    centred_4_3(w, h, x, y, sw, sh);
    Shot& s = r.shots[r.taking];
    s.safe = scale_down(rgba, w, x, y, sw, sh);
    s.squeezed = scale_down(rgba, w, 0, 0, w, h);
    if (r.taking == FOCUS_KIND) {
        // The depth-of-field shot of the frame, as the "f" key takes it.
        std::vector<uint8_t> rgb((size_t)w * h * 3);
        std::vector<float> depth((size_t)w * h);
        std::vector<uint8_t> bgr((size_t)w * h * 3);
        read_frame(rgb.data(), false);
        read_frame_pixels(FRAME_DEPTH, w, h, depth.data());
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        std::vector<uint8_t> shot((size_t)w * h * 4);
        for (size_t i = 0; i < (size_t)w * h; i++)
            for (int c = 0; c < 3; c++) shot[i * 4 + c] = bgr[i * 3 + 2 - c];
        s.focus = scale_down(shot, w, x, y, sw, sh);
    }
    if (r.taking == OPENING_LOGO || r.taking == CLOSING_LOGO) {
        // The logos alone, over black.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_overlay_layer(r.taking_time);
        read_frame_rgba(rgba.data());
        s.logo_aspect = lit_aspect(rgba, w, h);
    }
    r.taken[r.taking] = true;
    return true;
}

// What one render gives, in a file: for each kind whether it was taken, its
// two pictures and the logo's aspect.
bool save_run(const ShapeRun& r, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (int k = 0; k < KIND_COUNT; k++) {
        const Shot& s = r.shots[k];
        ok = ok && fwrite(&r.taken[k], sizeof r.taken[k], 1, f) == 1;
        ok = ok && fwrite(&s.logo_aspect, sizeof s.logo_aspect, 1, f) == 1;
        if (!r.taken[k]) continue;
        ok = ok && fwrite(s.safe.data(), sizeof(float), s.safe.size(), f) == s.safe.size();
        ok = ok && fwrite(s.squeezed.data(), sizeof(float), s.squeezed.size(), f) == s.squeezed.size();
        if (k == FOCUS_KIND) ok = ok && fwrite(s.focus.data(), sizeof(float), s.focus.size(), f) == s.focus.size();
    }
    return fclose(f) == 0 && ok;
}

bool load_run(ShapeRun& r, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = true;
    for (int k = 0; k < KIND_COUNT && ok; k++) {
        Shot& s = r.shots[k];
        ok = fread(&r.taken[k], sizeof r.taken[k], 1, f) == 1;
        ok = ok && fread(&s.logo_aspect, sizeof s.logo_aspect, 1, f) == 1;
        if (!ok || !r.taken[k]) continue;
        s.safe.resize((size_t)REF_W * REF_H * 3);
        s.squeezed.resize(s.safe.size());
        ok = fread(s.safe.data(), sizeof(float), s.safe.size(), f) == s.safe.size();
        ok = ok && fread(s.squeezed.data(), sizeof(float), s.squeezed.size(), f) == s.squeezed.size();
        if (k != FOCUS_KIND) continue;
        s.focus.resize(s.safe.size());
        ok = ok && fread(s.focus.data(), sizeof(float), s.focus.size(), f) == s.focus.size();
    }
    fclose(f);
    return ok;
}

// The show rendered at one size, in a child process of its own: each render
// starts the show afresh, and a program starts it once.
ShapeRun render_run(int width, int height)
{
    ShapeRun r;
    const std::string path = testing::TempDir() + "zirn_shapes_" + std::to_string(getpid()) + "_" +
                             std::to_string(width) + "x" + std::to_string(height);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        Options o;
        o.mode_width = width;
        o.mode_height = height;
        o.fps_num = 30;
        o.seed = 1;
        o.seed_given = true;
        o.to_pattern = 20.7;
        FrameSink sink;
        sink.wants = wants;
        sink.take = take;
        sink.user = &r;
        const bool ok = render_frames(o, sink) == 0 && save_run(r, path);
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    EXPECT_GT(child, 0);
    if (child > 0) waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << width << "x" << height << ": the render failed";
    EXPECT_TRUE(load_run(r, path)) << width << "x" << height;
    unlink(path.c_str());
    for (int k = 0; k < KIND_COUNT; k++) EXPECT_TRUE(r.taken[k]) << width << "x" << height << ": no " << KIND_NAMES[k];
    return r;
}

struct Size {
    int width;
    int height;
};
// 16:9, 21:9, 9:16 and 1:1; all are drawn in one program, which renders the
// 4:3 frames once.
const Size SHAPES[] = {{1920, 1080}, {2560, 1080}, {1080, 1920}, {1000, 1000}};

TEST(FrameShapes, SafeAreaShowsTheFourByThreePictureAndTheLogoKeepsItsShape)
{
    const ShapeRun reference = render_run(REF_W, REF_H);
    for (const Size& size : SHAPES) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const ShapeRun run = render_run(size.width, size.height);
        // The control: the 4:3 frame at the size of the shape's safe area.
        int x = 0, y = 0, sw = 0, sh = 0;
        centred_4_3(size.width, size.height, x, y, sw, sh);
        const ShapeRun control = render_run(sw, sh);
        double squeezed_sum = 0.0;
        for (int k = 0; k < KIND_COUNT; k++) {
            SCOPED_TRACE(KIND_NAMES[k]);
            ASSERT_TRUE(reference.taken[k] && control.taken[k] && run.taken[k]);
            const double own = mean_difference(run.shots[k].safe, reference.shots[k].safe);
            const double scale = mean_difference(control.shots[k].safe, reference.shots[k].safe);
            const double squeezed = mean_difference(run.shots[k].squeezed, reference.shots[k].safe);
            squeezed_sum += squeezed;
            printf("%5dx%-5d %-14s safe area differs by %5.2f levels (4:3 at %dx%d: %5.2f), whole frame "
                   "squeezed %6.2f\n",
                   size.width, size.height, KIND_NAMES[k], own, sw, sh, scale, squeezed);
            EXPECT_LE(own, MAX_MEAN);
            EXPECT_LE(own, scale + MAX_EXCESS);
            if (k == OPENING_LOGO || k == CLOSING_LOGO) {
                const double want = reference.shots[k].logo_aspect;
                const double got = run.shots[k].logo_aspect;
                printf("%5dx%-5d %-14s logo width over height %.3f (4:3: %.3f)\n", size.width, size.height,
                       KIND_NAMES[k], got, want);
                EXPECT_GT(want, 1.0);
                EXPECT_NEAR(got, want, 0.03 * want);
            }
        }
        EXPECT_GT(squeezed_sum / KIND_COUNT, MIN_SQUEEZED_MEAN) << "the comparison cannot tell a squeezed picture";
        const double focus = mean_difference(run.shots[FOCUS_KIND].focus, reference.shots[FOCUS_KIND].focus);
        const double focus_scale = mean_difference(control.shots[FOCUS_KIND].focus, reference.shots[FOCUS_KIND].focus);
        printf("%5dx%-5d %-14s depth-of-field shot's safe area differs by %5.2f levels (4:3 at %dx%d: %5.2f)\n",
               size.width, size.height, KIND_NAMES[FOCUS_KIND], focus, sw, sh, focus_scale);
        EXPECT_LE(focus, MAX_MEAN);
        EXPECT_LE(focus, focus_scale + MAX_EXCESS);
    }
}

}  // namespace

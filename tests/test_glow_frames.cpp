// The one-pass glow against the eight textured passes it replaces, on frames of
// the show: the first frame of every scene group after a short lead-in, a
// later frame of scene group 1 where the glow is strong, and the closing
// logo, at the dialog's 640 x 480 and 800 x 600 (where the cells are not
// whole pixels high) and at sizes of other shapes and odd sizes. Each frame
// is drawn without its glow, then the glow is added once by each drawing;
// every pixel must stay within 3 levels per channel and the mean difference
// over the frame at most 0.5. The same holds at an amount of 4, where GL
// clamps every pass's brightness to 1. And the one-pass glow's SSE2 loop
// must give the very bytes of its AVX2 loop.
#include "app/app.h"
#include "overlay/overlay.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glext.h>  // glWindowPos2i (OpenGL 1.4)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int MAX_LEVELS = 3;
const double MAX_MEAN = 0.5;
// Frames of a kind skipped before the one compared: well inside the stretch.
const int LEAD_IN = 6;

// Scene group 1's first frames are dark and hardly glow: a later frame of
// it where the glow is strong is compared too (GROUP_1_STRONG).
enum Kind { GROUP_0, GROUP_1, GROUP_2, GROUP_3, CLOSING_LOGO, GROUP_1_STRONG, KIND_COUNT };
const char* const KIND_NAMES[KIND_COUNT] = {"scene group 0", "scene group 1", "scene group 2",
                                            "scene group 3", "closing logo",  "group 1 glowing"};
// Mean levels the eight passes must add for a group 1 frame to count as
// glowing strongly, and how many frames apart the candidates are.
const double STRONG_GLOW = 10.0;
// Mean levels the eight passes must add for any frame to be compared.
const double MIN_GLOW = 1.0;
const int STRONG_STEP = 8;

int kind_of(const DirectorFrame& f)
{
    if (f.pattern_time >= 20.5f) return CLOSING_LOGO;
    if (f.scene_drawn) return GROUP_0 + f.scene_group;
    return -1;
}

struct Difference {
    bool compared = false;
    int max_levels = 0;
    double mean_levels = 0.0;
    int worst_x = 0;
    int worst_y = 0;
    double glow_mean = 0.0;  // mean light the reference glow added, to see that there was some
};

struct Comparison {
    Difference kinds[KIND_COUNT];
    Difference bright[KIND_COUNT];         // at an amount of 4
    bool narrow_differs[KIND_COUNT] = {};  // the SSE2 loop's frame is not the AVX2 loop's
    int current_kind = -1;
    int frames_in_kind = 0;
    double strongest_group_1 = 0.0;  // the most light the passes added to a group 1 frame tried
};

std::vector<uint8_t> read_frame()
{
    std::vector<uint8_t> pixels((size_t)screen_width * screen_height * 4);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void put_frame(const std::vector<uint8_t>& pixels)
{
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glWindowPos2i(0, 0);
    glDrawPixels(screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPopAttrib();
}

Difference compare(const std::vector<uint8_t>& base, const std::vector<uint8_t>& reference,
                   const std::vector<uint8_t>& one_pass)
{
    Difference d;
    d.compared = true;
    double sum = 0.0;
    double glow = 0.0;
    size_t channels = 0;
    for (size_t i = 0; i < reference.size(); i++) {
        if (i % 4 == 3) continue;
        const int levels = std::abs((int)reference[i] - (int)one_pass[i]);
        sum += levels;
        glow += (int)reference[i] - (int)base[i];
        channels++;
        if (levels > d.max_levels) {
            d.max_levels = levels;
            d.worst_x = (int)(i / 4 % (size_t)screen_width);
            d.worst_y = (int)(i / 4 / (size_t)screen_width);
        }
    }
    d.mean_levels = sum / (double)channels;
    d.glow_mean = glow / (double)channels;
    return d;
}

bool compare_glows(void* user, int64_t, const DirectorFrame& f)
{
    Comparison& c = *(Comparison*)user;
    const int kind = kind_of(f);
    if (kind != c.current_kind) {
        c.current_kind = kind;
        c.frames_in_kind = 0;
    }
    c.frames_in_kind++;
    if (kind < 0 || c.frames_in_kind <= LEAD_IN) return false;
    int slot = kind;
    if (kind == GROUP_1 && c.kinds[GROUP_1].compared) {
        slot = GROUP_1_STRONG;
        if (c.frames_in_kind % STRONG_STEP != 0) return false;
    }
    if (c.kinds[slot].compared) return false;

    DirectorFrame without_glow = f;
    without_glow.feedback = false;
    draw_director_frame(without_glow);
    const float amount = f.feedback ? f.feedback_amount : 0.25f;
    const std::vector<uint8_t> base = read_frame();
    draw_feedback_passes(amount, DRAW_ADD);
    const std::vector<uint8_t> reference = read_frame();
    put_frame(base);
    draw_feedback(amount, DRAW_ADD);
    const std::vector<uint8_t> one_pass = read_frame();
    const Difference d = compare(base, reference, one_pass);
    c.strongest_group_1 = std::max(c.strongest_group_1, kind == GROUP_1 ? d.glow_mean : 0.0);
    if (slot == GROUP_1_STRONG && d.glow_mean < STRONG_GLOW) return false;
    // A frame the glow hardly lights tells nothing: the next of its kind is
    // tried (a wide frame's first group 1 frames show more dark background).
    if (d.glow_mean <= MIN_GLOW) return false;
    c.kinds[slot] = d;

    put_frame(base);
    glow_wide_vectors = false;
    draw_feedback(amount, DRAW_ADD);
    glow_wide_vectors = true;
    c.narrow_differs[slot] = read_frame() != one_pass;

    const float BRIGHT = 4.0f;
    put_frame(base);
    draw_feedback_passes(BRIGHT, DRAW_ADD);
    const std::vector<uint8_t> bright_reference = read_frame();
    put_frame(base);
    draw_feedback(BRIGHT, DRAW_ADD);
    c.bright[slot] = compare(base, bright_reference, read_frame());
    return false;  // drawn here; the render loop draws nothing of its own
}

struct Size {
    int width;
    int height;
};

class GlowFrames : public ::testing::TestWithParam<Size> {};

TEST_P(GlowFrames, OnePassAddsTheLightOfTheEightPasses)
{
    Options o;
    o.mode_width = GetParam().width;
    o.mode_height = GetParam().height;
    o.fps_num = 30;
    o.seed = 1;
    o.seed_given = true;
    o.from_pattern = 2.0;
    o.to_pattern = 20.7;
    Comparison c;
    FrameSink sink;
    sink.wants = compare_glows;
    sink.user = &c;
    ASSERT_EQ(render_frames(o, sink), 0);
    for (int k = 0; k < KIND_COUNT; k++) {
        const Difference& d = c.kinds[k];
        SCOPED_TRACE(KIND_NAMES[k]);
        ASSERT_TRUE(d.compared) << "no frame of this kind was found (group 1 glowed at most " << c.strongest_group_1
                                << " levels)";
        EXPECT_GT(d.glow_mean, MIN_GLOW) << "the eight passes added hardly any light: nothing was compared";
        EXPECT_LE(d.max_levels, MAX_LEVELS) << "worst pixel " << d.worst_x << ", " << d.worst_y;
        EXPECT_LE(d.mean_levels, MAX_MEAN);
        EXPECT_FALSE(c.narrow_differs[k]) << "the SSE2 loop gave other bytes than the AVX2 loop";
        const Difference& b = c.bright[k];
        EXPECT_LE(b.max_levels, MAX_LEVELS) << "at amount 4, worst pixel " << b.worst_x << ", " << b.worst_y;
        EXPECT_LE(b.mean_levels, MAX_MEAN) << "at amount 4";
        printf("%4dx%-4d %-14s glow adds %5.1f levels on average; one pass differs by at most %d, %.3f on average\n",
               screen_width, screen_height, KIND_NAMES[k], d.glow_mean, d.max_levels, d.mean_levels);
    }
}

// The dialog's three sizes and others: 330 x 247, a width that leaves pixels
// to the narrower loops of the glow's row mix (not a multiple of 8 or 4) and
// an odd height, whose rows the glow's two threads share in bands of uneven
// height; and sizes where pixel centres fall exactly on the lines between
// blocky texels, where the renderer's rounding picks the texel (down a column
// at 1001 x 751 and 1000 x 750, along rows at 1280 x 720 and 160 x 120).
// Frames wider or taller than 4:3 add whole cells of the safe area's size on
// the longer side (272 x 480, 640 x 272), and a frame more than 32 times as
// wide as its safe area keeps 1024 columns (2000 x 40).
INSTANTIATE_TEST_SUITE_P(Sizes, GlowFrames,
                         ::testing::Values(Size{640, 480}, Size{800, 600}, Size{330, 247}, Size{1001, 751},
                                           Size{1000, 750}, Size{1280, 720}, Size{160, 120}, Size{272, 480},
                                           Size{640, 272}, Size{2000, 40}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace

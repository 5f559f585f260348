// The feedback glow: where it samples, that its one read-back gives the same
// texels as single-texel copies, and what it adds to a frame.
#include "scenes/scenes.h"
#include "app/app.h"
#include "assets/assets.h"
#include "overlay/overlay.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glext.h>  // glWindowPos2i (OpenGL 1.4)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

struct Mode {
    int width;
    int height;
};

class Feedback : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        open_test_context(GetParam().width, GetParam().height);
        const int sides[4] = {32, 16, 8, 4};
        for (int i = 0; i < 4; i++)
            tex_noise[i] = make_noise_texture(sides[i], sides[i], 0, 255, make_vector(1, 1, 1), TEX_CLAMP);
    }
    void TearDown() override
    {
        for (Texture*& t : tex_noise) {
            glDeleteTextures(1, &t->name);
            delete t;
            t = nullptr;
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// A frame where every pixel differs from its neighbours.
void draw_test_pattern()
{
    const int w = screen_width;
    const int h = screen_height;
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    uint32_t state = 12345u;
    for (size_t i = 0; i < pixels.size(); i++) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = (uint8_t)(state >> 24);
    }
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    glWindowPos2i(0, 0);
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
}

std::vector<uint8_t> read_frame()
{
    std::vector<uint8_t> pixels((size_t)screen_width * screen_height * 4);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<uint8_t> texels_of(const Texture& t)
{
    std::vector<uint8_t> texels((size_t)t.width * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

void scribble_textures()
{
    for (Texture* t : tex_noise) {
        std::vector<uint8_t> junk((size_t)t->width * t->height * 4, 77);
        glBindTexture(GL_TEXTURE_2D, t->name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, GL_RGBA, GL_UNSIGNED_BYTE, junk.data());
    }
}

TEST_P(Feedback, OneReadBackGivesTheTexelsOfSingleCopies)
{
    draw_test_pattern();
    scribble_textures();
    copy_feedback_textures_per_texel();
    std::vector<uint8_t> copied[4];
    for (int k = 0; k < 4; k++) copied[k] = texels_of(*tex_noise[k]);
    scribble_textures();
    sample_feedback_textures();
    for (int k = 0; k < 4; k++) {
        const std::vector<uint8_t> sampled = texels_of(*tex_noise[k]);
        ASSERT_EQ(sampled.size(), copied[k].size());
        int differing = 0;
        for (size_t i = 0; i < sampled.size(); i++) differing += sampled[i] != copied[k][i];
        EXPECT_EQ(differing, 0) << "texture " << k;
    }
    // And each texel is the pixel at its sample point.
    const std::vector<uint8_t> frame = read_frame();
    const Texture& t = *tex_noise[1];
    const std::vector<uint8_t> texels = texels_of(t);
    for (int j = 0; j < t.height; j++) {
        for (int i = 0; i < t.width; i++) {
            int x = 0;
            int y = 0;
            feedback_sample_position(t.width, t.height, i, j, x, y);
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(texels[((size_t)j * t.width + i) * 4 + c], frame[((size_t)y * screen_width + x) * 4 + c])
                    << "texel " << i << ", " << j;
        }
    }
}

TEST_P(Feedback, NothingAddedAtAmountZero)
{
    draw_test_pattern();
    const std::vector<uint8_t> before = read_frame();
    draw_feedback(0.0f, DRAW_ADD);
    const std::vector<uint8_t> after = read_frame();
    EXPECT_TRUE(before == after);
}

INSTANTIATE_TEST_SUITE_P(Modes, Feedback, ::testing::Values(Mode{640, 480}, Mode{800, 600}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(FeedbackSamples, Positions)
{
    struct Case {
        int width, height;  // screen
        int side;           // texture
        int i, j;
        int x, y;
    };
    const Case cases[] = {
        {640, 480, 32, 0, 0, 10, 7},   {640, 480, 32, 31, 31, 630, 472}, {640, 480, 32, 3, 5, 70, 82},
        {640, 480, 4, 0, 0, 80, 60},   {640, 480, 4, 3, 3, 560, 420},    {640, 480, 16, 1, 1, 60, 45},
        {800, 600, 32, 0, 0, 12, 9},   {800, 600, 32, 31, 31, 787, 567}, {800, 600, 16, 15, 15, 775, 573},
        {800, 600, 8, 7, 7, 750, 562}, {800, 600, 4, 3, 3, 700, 525},    {800, 600, 4, 0, 0, 100, 75},
    };
    const int saved_w = screen_width;
    const int saved_h = screen_height;
    for (const Case& c : cases) {
        screen_width = c.width;
        screen_height = c.height;
        int x = -1;
        int y = -1;
        feedback_sample_position(c.side, c.side, c.i, c.j, x, y);
        EXPECT_EQ(x, c.x) << c.width << "x" << c.height << " side " << c.side << " (" << c.i << ", " << c.j << ")";
        EXPECT_EQ(y, c.y) << c.width << "x" << c.height << " side " << c.side << " (" << c.i << ", " << c.j << ")";
    }
    screen_width = saved_w;
    screen_height = saved_h;
}

// The two drawings of the glow: the one pass the show uses and the eight
// textured passes it replaces. Both are held to the same numbers.
struct Drawing {
    const char* name;
    void (*draw)(float amount, uint32_t flags);
};
const Drawing DRAWINGS[] = {{"OnePass", draw_feedback}, {"EightPasses", draw_feedback_passes}};
void PrintTo(const Drawing& drawing, std::ostream* out)
{
    *out << drawing.name;
}

class FeedbackGlow : public ::testing::TestWithParam<Drawing> {
protected:
    void SetUp() override
    {
        open_test_context(640, 480);
        const int sides[4] = {32, 16, 8, 4};
        for (int i = 0; i < 4; i++)
            tex_noise[i] = make_noise_texture(sides[i], sides[i], 0, 255, make_vector(1, 1, 1), TEX_CLAMP);
    }
    void TearDown() override
    {
        for (Texture*& t : tex_noise) {
            glDeleteTextures(1, &t->name);
            delete t;
            t = nullptr;
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// A black frame with one white pixel at (x, y), glowed at the given amount.
std::vector<uint8_t> glow_of_one_pixel(const Drawing& drawing, int x, int y, float amount)
{
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    const uint8_t white[4] = {255, 255, 255, 255};
    glWindowPos2i(x, y);
    glDrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    drawing.draw(amount, DRAW_ADD);
    return read_frame();
}

// One white pixel on a sample point of the 32 x 32 grid gains a hard 20 x 15
// block and a soft glow around it; one between sample points adds nothing.
TEST_P(FeedbackGlow, OnlySampledPixelsGlow)
{
    struct Case {
        int x, y;
        bool glows;
    };
    const Case cases[] = {{110, 82, true}, {111, 82, false}, {110, 83, false}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = glow_of_one_pixel(GetParam(), c.x, c.y, 0.25f);
        auto green = [&](int x, int y) { return (int)frame[((size_t)y * screen_width + x) * 4 + 1]; };
        SCOPED_TRACE(testing::Message() << "white at " << c.x << ", " << c.y);
        // Inside the cell (x 100..119, y 75..89), away from the white pixel.
        if (c.glows) {
            EXPECT_GE(green(101, 76), 20);
            EXPECT_GE(green(118, 88), 20);
        } else {
            EXPECT_EQ(green(101, 76), 0);
            EXPECT_EQ(green(118, 88), 0);
        }
        EXPECT_EQ(green(400, 300), 0);
    }
}

// The light of each of the eight copies, from the glow's own numbers at
// 640 x 480: grid k (32, 16, 8, 4 texels) samples x = s/2 + i s, y = t/2 + j t
// with cells s x t = 20 x 15, 40 x 30, 80 x 60, 160 x 120 pixels; its smooth
// copy adds amount x (1, 0.75, 0.5, 0.25) x the bilinear magnification of the
// texel, its blocky copy amount x (1/3, 1/4, 1/6, 1/12) over the texel's whole
// cell. A single white sample lights only its own grid's two copies, so every
// copy is seen alone. The amount is chosen per grid so that the brightest
// pixel gets about 190 levels: a missing pass, a wrong grid or filter, or a
// weight off by a tenth moves the light at some of these pixels by 4 levels
// or more.
TEST_P(FeedbackGlow, OneWhiteSampleLightsItsGridsTwoCopies)
{
    const int side[4] = {32, 16, 8, 4};
    const double smooth[4] = {1.0, 0.75, 0.5, 0.25};
    const double blocky[4] = {1.0 / 3.0, 0.25, 1.0 / 6.0, 1.0 / 12.0};
    const int cell_w[4] = {20, 40, 80, 160};
    const int cell_h[4] = {15, 30, 60, 120};
    // The white texel of each grid, well inside the screen.
    const int texel_i[4] = {13, 6, 3, 1};
    const int texel_j[4] = {9, 5, 2, 2};
    // Pixels relative to the texel's cell (left, bottom) in cells: the middle,
    // just inside each edge, just outside the cell, and beyond the smooth reach.
    struct Where {
        const char* name;
        double cx, cy;  // cell units; pixel = cell origin + cell size x (cx, cy)
    };
    const Where places[] = {
        {"middle", 0.5, 0.5},         {"left edge", 0.0, 0.5},      {"right edge", 0.99, 0.5},
        {"bottom edge", 0.5, 0.0},    {"top edge", 0.5, 0.99},      {"left of the cell", -0.01, 0.5},
        {"above the cell", 0.5, 1.0}, {"corner outside", 1.0, 1.0}, {"a cell and a half away", 2.0, 0.5},
    };
    for (int k = 0; k < 4; k++) {
        const int sample_x = cell_w[k] / 2 + texel_i[k] * cell_w[k];
        const int sample_y = cell_h[k] / 2 + texel_j[k] * cell_h[k];
        const float amount = (float)(0.75 / (smooth[k] + blocky[k]));
        const std::vector<uint8_t> frame = glow_of_one_pixel(GetParam(), sample_x, sample_y, amount);
        for (const Where& where : places) {
            const int x = texel_i[k] * cell_w[k] + (int)std::floor(where.cx * cell_w[k]);
            const int y = texel_j[k] * cell_h[k] + (int)std::floor(where.cy * cell_h[k]);
            if (x == sample_x && y == sample_y) continue;
            // Where the screen quad puts this pixel's centre, in texels.
            const double u = (x + 0.5) / 640.0 * side[k];
            const double v = (y + 0.5) / 480.0 * side[k];
            const double tent = std::max(0.0, 1.0 - std::fabs(u - (texel_i[k] + 0.5))) *
                                std::max(0.0, 1.0 - std::fabs(v - (texel_j[k] + 0.5)));
            const bool in_cell = (int)std::floor(u) == texel_i[k] && (int)std::floor(v) == texel_j[k];
            const double expected = 255.0 * amount * (smooth[k] * tent + (in_cell ? blocky[k] : 0.0));
            for (int c = 0; c < 3; c++) {
                const int got = frame[((size_t)y * 640 + x) * 4 + c];
                // Each of the two passes rounds to a whole level.
                EXPECT_NEAR(got, expected, 1.01)
                    << side[k] << "-texel grid, " << where.name << " (" << x << ", " << y << "), channel " << c;
            }
        }
        // Nothing far from the cell, nor outside the two copies' reach.
        const int far_x = sample_x < 320 ? 600 : 20;
        EXPECT_EQ(frame[((size_t)sample_y * 640 + far_x) * 4], 0) << side[k] << "-texel grid";
    }
}

// The glow is the same light however the frame around it left the GL: a ramp
// layer's 1D texture still on, blending off, depth testing on.
TEST_P(FeedbackGlow, LeftoverStateDoesNotChangeTheLight)
{
    const std::vector<uint8_t> clean = glow_of_one_pixel(GetParam(), 110, 82, 0.25f);
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    const uint8_t white[4] = {255, 255, 255, 255};
    glWindowPos2i(110, 82);
    glDrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
    const unsigned ramp = leave_red_ramp_on();
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    GetParam().draw(0.25f, DRAW_ADD);
    const std::vector<uint8_t> frame = read_frame();
    take_red_ramp_off(ramp);
    EXPECT_TRUE(frame == clean);
}

INSTANTIATE_TEST_SUITE_P(Drawings, FeedbackGlow, ::testing::ValuesIn(DRAWINGS),
                         [](const ::testing::TestParamInfo<Drawing>& info) { return std::string(info.param.name); });

}  // namespace

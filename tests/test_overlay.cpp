// The overlay layer: the unit clamp, the blend table of the draw flags, the
// flat sprite's orientation and the logo timeline.
#include "overlay/overlay.h"
#include "app/app.h"
#include "assets/assets.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(ClampUnit, Values)
{
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {
        {-1.0f, 0.0f},
        {0.0f, 0.0f},
        {0.25f, 0.25f},
        {1.0f, 1.0f},
        {7.0f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(clamp_unit(c.x), c.expected) << c.x;
}

TEST(OverlayPlan, Timeline)
{
    struct Case {
        float t;
        bool drawn;
        int logo;
        float brightness;
        float half_width;
        uint32_t flags;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, true, 0, 0.0f, 0.64f, 0x280},   {0.25f, true, 0, 0.25f, 0.68f, 0x280},
        {0.5f, true, 0, 0.5f, 0.72f, 0x280},   {1.99f, true, 0, 0.5f, 0.9584f, 0x280},
        {2.0f, false, 0, 0.0f, 0.0f, 0},       {10.0f, false, 0, 0.0f, 0.0f, 0},
        {20.0f, false, 0, 0.0f, 0.0f, 0},      {20.5f, true, 1, 0.25f, 0.56f, 0x200},
        {21.0f, true, 1, 0.5f, 0.64f, 0x200},  {22.0f, true, 1, 0.5f, 0.8f, 0x200},
        {27.0f, true, 1, 0.5f, 1.6f, 0x200},
    };
    for (const Case& c : cases) {
        const OverlayPlan plan = plan_overlay(c.t);
        SCOPED_TRACE(testing::Message() << "t = " << c.t);
        EXPECT_EQ(plan.drawn, c.drawn);
        if (!c.drawn) continue;
        EXPECT_EQ(plan.logo, c.logo);
        EXPECT_NEAR(plan.brightness, c.brightness, 1e-6);
        EXPECT_NEAR(plan.warped_brightness, c.brightness * 0.3f, 1e-6);
        EXPECT_NEAR(plan.half_width, c.half_width, 1e-5);
        EXPECT_NEAR(plan.half_height, c.half_width * 2.0f / 3.0f, 1e-5);
        EXPECT_EQ(plan.flags, c.flags);
    }
    // A NaN time counts as the opening, fully dark.
    const OverlayPlan plan = plan_overlay(nan);
    EXPECT_TRUE(plan.drawn);
    EXPECT_EQ(plan.logo, 0);
    EXPECT_EQ(plan.brightness, 0.0f);
}

TEST(WarpCurves, Values)
{
    EXPECT_FLOAT_EQ(warp_curve_x(0.0f, 0.5f, 0.25f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(warp_curve_y(0.0f, 0.5f, 0.25f, 0.0f), 0.25f);
    const double x = 0.5 + 5 * 0.1 * std::sin(std::sin(1.0 + 6.0) - 1.0 + 7.0);
    const double y = 0.25 + 5 * 0.1 * std::sin(std::cos(2.25 - 1.0) + 3.0 + 8.0);
    EXPECT_NEAR(warp_curve_x(1.0f, 0.5f, 0.25f, 0.1f), x, 1e-6);
    EXPECT_NEAR(warp_curve_y(1.0f, 0.5f, 0.25f, 0.1f), y, 1e-6);
}

const int W = 160;
const int H = 120;

class Overlay : public ::testing::Test {
protected:
    Texture* picture = nullptr;
    Texture* saved_logo[2] = {nullptr, nullptr};

    void SetUp() override
    {
        open_test_context(W, H);
        // 2 x 2 nearest: top row red, bottom row green.
        const uint8_t texels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
        picture = new Texture();
        glGenTextures(1, &picture->name);
        glBindTexture(GL_TEXTURE_2D, picture->name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        picture->scale = make_vector(1, 1, 1);
        picture->width = 2;
        picture->height = 2;
        picture->flags = TEX_NEAREST | TEX_CLAMP;
        saved_logo[0] = tex_logo[0];
        saved_logo[1] = tex_logo[1];
        tex_logo[0] = picture;
        tex_logo[1] = picture;
        clear();
    }
    void TearDown() override
    {
        tex_logo[0] = saved_logo[0];
        tex_logo[1] = saved_logo[1];
        glDeleteTextures(1, &picture->name);
        delete picture;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    static void clear()
    {
        const float black[4] = {0, 0, 0, 0};
        begin_frame(black);
    }
    static std::vector<uint8_t> frame()
    {
        std::vector<uint8_t> pixels((size_t)W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    static int lit_pixels()
    {
        const std::vector<uint8_t> pixels = frame();
        int lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
        return lit;
    }
};

TEST_F(Overlay, NothingShowsBetweenTheLogosNorAtTheStart)
{
    for (float t : {0.0f, 2.0f, 10.0f, 20.0f}) {
        clear();
        draw_overlay_layer(t);
        EXPECT_EQ(lit_pixels(), 0) << "t = " << t;
    }
    for (float t : {1.0f, 20.5f, 21.0f}) {
        clear();
        draw_overlay_layer(t);
        EXPECT_GT(lit_pixels(), 0) << "t = " << t;
    }
}

TEST_F(Overlay, SpriteShowsTheTopRowAtTheTop)
{
    draw_sprite(*picture, 0, 0, 1, 1, 1, 0, 1.0f, DRAW_ADD);
    std::vector<uint8_t> f = frame();
    auto at = [&](int x, int y, int c) { return (int)f[((size_t)y * W + x) * 4 + c]; };
    EXPECT_EQ(at(W / 2, H * 3 / 4, 0), 255);
    EXPECT_EQ(at(W / 2, H * 3 / 4, 1), 0);
    EXPECT_EQ(at(W / 2, H / 4, 1), 255);
    // Brightness scales the colour; half_height -1 turns it upside down.
    clear();
    draw_sprite(*picture, 0, 0, 1, 1, -1, 0, 0.5f, DRAW_ADD);
    f = frame();
    EXPECT_NEAR(at(W / 2, H / 4, 0), 128, 1);
    EXPECT_NEAR(at(W / 2, H * 3 / 4, 1), 128, 1);
    // A quarter turn about the picture's centre puts the rows left and right.
    clear();
    draw_sprite(*picture, 0, 0, 1, 1, 1, 90, 1.0f, DRAW_ADD);
    f = frame();
    EXPECT_NE(at(W / 4, H / 2, 0), at(W * 3 / 4, H / 2, 0));
    // Sprites switch depth and culling off and put back what the save covers.
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(Overlay, WarpedSpriteWithoutWobbleCoversItsScale)
{
    const WarpCurve still_x = [](float, float x, float, float) { return x; };
    const WarpCurve still_y = [](float, float, float y, float) { return y; };
    draw_warped_sprite(*picture, 0.0f, still_x, still_y, 8, 4, make_vector(0.5f, -0.5f, 1.0f), 1.0f, 0.0f,
                       DRAW_ADD);
    std::vector<uint8_t> f = frame();
    auto at = [&](int x, int y, int c) { return (int)f[((size_t)y * W + x) * 4 + c]; };
    // Inside the half-size rectangle only, top row of the picture at the top.
    EXPECT_EQ(at(W / 2, H / 2 + H / 8, 0), 255);
    EXPECT_EQ(at(W / 2, H / 2 - H / 8, 1), 255);
    EXPECT_EQ(at(W / 8, H / 2, 0) + at(W / 8, H / 2, 1), 0);
    EXPECT_EQ(at(W / 2, H / 16, 0) + at(W / 2, H / 16, 1), 0);
}

TEST_F(Overlay, BlendFlagsTable)
{
    struct Case {
        uint32_t flags;
        bool blend;
        GLint source;
        GLint destination;
        GLint depth;
    };
    const Case cases[] = {
        {0, false, -1, -1, GL_LESS},
        {DRAW_ADD, true, GL_ONE, GL_ONE, GL_LEQUAL},
        {DRAW_ADD | DRAW_ALPHA | DRAW_NO_DEPTH, true, GL_ONE, GL_ONE, GL_LEQUAL},
        {DRAW_DARKEN, true, GL_ZERO, GL_ONE_MINUS_SRC_COLOR, GL_LEQUAL},
        {DRAW_DARKEN | DRAW_MULTIPLY, true, GL_ZERO, GL_ONE_MINUS_SRC_COLOR, GL_LEQUAL},
        {DRAW_MULTIPLY, true, GL_DST_COLOR, GL_ZERO, GL_LEQUAL},
        {DRAW_ALPHA, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_LEQUAL},
        {DRAW_NO_CULL | TEX_NEAREST, false, -1, -1, GL_LESS},
    };
    for (const Case& c : cases) {
        glBlendFunc(GL_ONE, GL_ZERO);
        apply_blend_flags(c.flags);
        EXPECT_EQ((bool)glIsEnabled(GL_BLEND), c.blend) << "flags " << c.flags;
        GLint depth = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depth);
        EXPECT_EQ(depth, c.depth) << "flags " << c.flags;
        if (!c.blend) continue;
        GLint source = 0;
        GLint destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(source, c.source) << "flags " << c.flags;
        EXPECT_EQ(destination, c.destination) << "flags " << c.flags;
    }
    clear();
}

}  // namespace

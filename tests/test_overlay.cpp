// The overlay layer: the unit clamp, the blend table of the draw flags, the
// flat sprite's orientation and the logo timeline.
#include "overlay/overlay.h"
#include "overlay/overlay_local.h"
#include "app/app.h"
#include "assets/assets.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <limits>
#include <algorithm>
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
        {0.0f, true, 0, 0.0f, 0.64f, 0x280},  {0.25f, true, 0, 0.25f, 0.68f, 0x280},
        {0.5f, true, 0, 0.5f, 0.72f, 0x280},  {1.99f, true, 0, 0.5f, 0.9584f, 0x280},
        {2.0f, false, 0, 0.0f, 0.0f, 0},      {10.0f, false, 0, 0.0f, 0.0f, 0},
        {20.0f, false, 0, 0.0f, 0.0f, 0},     {20.5f, true, 1, 0.25f, 0.56f, 0x200},
        {21.0f, true, 1, 0.5f, 0.64f, 0x200}, {22.0f, true, 1, 0.5f, 0.8f, 0x200},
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
    draw_warped_sprite(*picture, 0.0f, still_x, still_y, 8, 4, make_vector(0.5f, -0.5f, 1.0f), 1.0f, 0.0f, DRAW_ADD);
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

// ---------------------------------------------------------------------------
// The logo layer caught at the draw calls: GL feedback mode on the Mesa
// context reports every triangle as drawn, in window coordinates with its
// colour and texture coordinate.

struct FedVertex {
    double x, y, r, g, b, a, s, t;
};

// What GL receives from draw(): every polygon's corners as the feedback mode reports them.
template <typename Draw> std::vector<std::vector<FedVertex>> fed_polygons_of(Draw draw)
{
    std::vector<GLfloat> buffer(1 << 21);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<std::vector<FedVertex>> polygons;
    EXPECT_GT(used, 0) << "feedback buffer overflow";
    for (GLint i = 0; i < used;) {
        const GLint token = (GLint)buffer[(size_t)i++];
        EXPECT_EQ(token, GL_POLYGON_TOKEN) << "at " << i;
        if (token != GL_POLYGON_TOKEN) break;
        const int count = (int)buffer[(size_t)i++];
        std::vector<FedVertex> polygon;
        for (int v = 0; v < count; v++, i += 11) {
            const GLfloat* f = &buffer[(size_t)i];
            // x, y, z; red, green, blue, alpha; s, t, r, q
            polygon.push_back(FedVertex{f[0], f[1], f[3], f[4], f[5], f[6], f[7], f[8]});
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

std::vector<std::vector<FedVertex>> fed_polygons(float t)
{
    return fed_polygons_of([t] { draw_overlay_layer(t); });
}

// The two wobble curves as the show defines them.
double curve_x(double time, double x, double y, double amplitude)
{
    return x + 5.0 * amplitude * std::sin(std::sin(time + 12.0 * x) - 4.0 * y + 7.0 * time);
}
double curve_y(double time, double x, double y, double amplitude)
{
    return y + 5.0 * amplitude * std::sin(std::cos(9.0 * y - time) + 6.0 * x + 8.0 * time);
}

TEST_F(Overlay, WarpedLogoCopiesAtTheDrawCalls)
{
    // Moments where the logos lie inside the screen, so nothing is clipped.
    const struct {
        float t;
        double e, c;  // size factor and fade of the logo at t
    } moments[] = {{0.25f, (0.25 + 4.0) * 0.2, 0.5}, {1.0f, (1.0 + 4.0) * 0.2, 1.0}, {20.5f, (20.5 - 17.0) * 0.2, 0.5}};
    for (const auto& mo : moments) {
        SCOPED_TRACE(testing::Message() << "t = " << mo.t);
        const std::vector<std::vector<FedVertex>> polygons = fed_polygons(mo.t);
        // Four copies i = 4..7 of 2i^2 x i^2 cells, two triangles a cell, after the plain quad.
        size_t triangles = 0;
        for (int i = 4; i <= 7; i++) triangles += (size_t)2 * (2 * i * i) * (i * i);
        ASSERT_EQ(triangles, 18312u);
        // The plain quad comes first, as one polygon or split in two triangles;
        // nothing is clipped, so every cell comes through as its two triangles.
        ASSERT_FALSE(polygons.empty());
        const size_t plain = polygons[0].size() == 4 ? 1 : 2;
        ASSERT_EQ(polygons.size(), plain + triangles);
        for (size_t q = 0; q < plain; q++)
            for (const FedVertex& v : polygons[q]) EXPECT_NEAR(v.r, 0.5 * mo.c, 1e-5) << "plain quad";
        size_t next = plain;

        const double half_width = 0.8 * mo.e;
        const double half_height = 0.5333333333333333 * mo.e;
        const double brightness = 0.15 * mo.c;
        int wrong_corners = 0;
        int wrong_colours = 0;
        int wrong_texture = 0;
        std::string first_wrong;
        for (int i = 4; i <= 7; i++) {
            const int rows = i * i;
            const int columns = 2 * rows;
            const double time = (double)(mo.t + (float)i);
            const double amplitude = 0.5 / (i * i);
            // A displaced corner in window coordinates: scaled by the logo's
            // size, upside down, on the flat projection over the viewport.
            const auto corner = [&](double x, double y, double& wx, double& wy, double& px, double& py) {
                px = curve_x(time, x, y, amplitude);
                py = curve_y(time, x, y, amplitude);
                wx = (half_width * px + 1.0) * 0.5 * W;
                wy = (-half_height * py + 1.0) * 0.5 * H;
            };
            for (int j = 0; j < rows; j++) {
                for (int k = 0; k < columns; k++) {
                    const double x0 = 2.0 * k / columns - 1.0, x1 = 2.0 * (k + 1) / columns - 1.0;
                    const double y0 = 2.0 * j / rows - 1.0, y1 = 2.0 * (j + 1) / rows - 1.0;
                    double w[4][2], p[4][2];  // P00, P10, P11, P01
                    corner(x0, y0, w[0][0], w[0][1], p[0][0], p[0][1]);
                    corner(x1, y0, w[1][0], w[1][1], p[1][0], p[1][1]);
                    corner(x1, y1, w[2][0], w[2][1], p[2][0], p[2][1]);
                    corner(x0, y1, w[3][0], w[3][1], p[3][0], p[3][1]);
                    const int order[2][3] = {{0, 1, 3}, {1, 2, 3}};
                    const double share[2] = {0.75, 0.25};  // of P00 in each triangle's sample point
                    for (int tri = 0; tri < 2; tri++) {
                        const std::vector<FedVertex>& fed = polygons[next++];
                        if (fed.size() != 3) {
                            wrong_corners++;
                            continue;
                        }
                        const double s = (share[tri] * p[0][0] + (1 - share[tri]) * p[2][0] + 1.0) / 2.0;
                        const double tt = (share[tri] * p[0][1] + (1 - share[tri]) * p[2][1] + 1.0) / 2.0;
                        for (int v = 0; v < 3; v++) {
                            const double* want = w[order[tri][v]];
                            const bool corner_ok = std::fabs(fed[(size_t)v].x - want[0]) < 0.01 &&
                                                   std::fabs(fed[(size_t)v].y - want[1]) < 0.01;
                            if (!corner_ok && first_wrong.empty())
                                first_wrong = "copy " + std::to_string(i) + " row " + std::to_string(j) + " column " +
                                              std::to_string(k) + ": (" + std::to_string(fed[(size_t)v].x) + ", " +
                                              std::to_string(fed[(size_t)v].y) + ") for (" + std::to_string(want[0]) +
                                              ", " + std::to_string(want[1]) + ")";
                            wrong_corners += !corner_ok;
                            wrong_colours += std::fabs(fed[(size_t)v].r - brightness) > 1e-5 ||
                                             std::fabs(fed[(size_t)v].g - brightness) > 1e-5 ||
                                             std::fabs(fed[(size_t)v].b - brightness) > 1e-5 || fed[(size_t)v].a != 0.0;
                            wrong_texture +=
                                std::fabs(fed[(size_t)v].s - s) > 1e-4 || std::fabs(fed[(size_t)v].t - tt) > 1e-4;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(wrong_corners, 0) << first_wrong;
        EXPECT_EQ(wrong_colours, 0);
        EXPECT_EQ(wrong_texture, 0);
    }
}

}  // namespace

namespace {

// The warped copies leave out triangles whose picture is too dark to add any
// light at their brightness: the frame is the same as with every triangle
// drawn (a texture without its peak bytes), for a picture of black, barely lit
// (1..4) and bright stripes, near and far from the edges, at several brightnesses.
TEST_F(Overlay, WarpedSpriteLeavesOutOnlyWhatAddsNothing)
{
    const int PW = 64;
    const int PH = 32;
    std::vector<uint8_t> texels((size_t)PW * PH * 4);
    std::vector<uint8_t> peaks((size_t)PW * PH);
    for (int y = 0; y < PH; y++) {
        for (int x = 0; x < PW; x++) {
            const int band = (x / 8 + y / 8) % 4;
            const uint8_t v = band == 0 ? 0 : band == 1 ? (uint8_t)(1 + (x + y) % 4) : band == 2 ? 0 : 200;
            uint8_t* t = &texels[((size_t)y * PW + x) * 4];
            t[0] = v;
            t[1] = (uint8_t)(v / 2);
            t[2] = 0;
            t[3] = 255;
            peaks[(size_t)y * PW + x] = v;
        }
    }
    Texture dim;
    glGenTextures(1, &dim.name);
    glBindTexture(GL_TEXTURE_2D, dim.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, PW, PH, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    dim.scale = make_vector(1, 1, 1);
    dim.width = PW;
    dim.height = PH;
    dim.flags = TEX_CLAMP;
    // The brightest of the 4 x 4 peaks from each texel up and right.
    std::vector<uint8_t> blocks((size_t)PW * PH);
    for (int y = 0; y < PH; y++)
        for (int x = 0; x < PW; x++) {
            uint8_t largest = 0;
            for (int j = y; j < std::min(y + 4, PH); j++)
                for (int i = x; i < std::min(x + 4, PW); i++) largest = std::max(largest, peaks[(size_t)j * PW + i]);
            blocks[(size_t)y * PW + x] = largest;
        }
    for (const float brightness : {0.15f, 0.02f, 1.0f}) {
        SCOPED_TRACE(brightness);
        // Every triangle drawn; left out by the texels' peaks; by the blocks' peaks.
        std::vector<uint8_t> frames[3];
        for (int culled = 0; culled < 3; culled++) {
            dim.peak = culled > 0 ? peaks.data() : nullptr;
            dim.peak_block = culled > 1 ? blocks.data() : nullptr;
            clear();
            for (int i = 4; i <= 7; i++)
                draw_warped_sprite(dim, 1.7f + (float)i, warp_curve_x, warp_curve_y, 2 * i * i, i * i,
                                   make_vector(0.9f, -0.6f, 1.0f), brightness, 0.5f / (float)(i * i), DRAW_ADD);
            frames[culled] = frame();
        }
        EXPECT_TRUE(frames[0] == frames[1]);
        EXPECT_TRUE(frames[0] == frames[2]);
        int lit = 0;
        for (size_t i = 0; i < frames[0].size(); i += 4) lit += frames[0][i] > 0;
        EXPECT_GT(lit, W * H / 10);
    }
    dim.peak = nullptr;
    dim.peak_block = nullptr;
    glDeleteTextures(1, &dim.name);
}

// The overlay's own curves are worked out column by column and row by row;
// any other curve corner by corner. The same curves passed as other
// functions give the same corners and texture coordinates, to the bit, at
// the four copies' grid sizes.
TEST_F(Overlay, OwnCurvesMatchCornerByCornerCurves)
{
    const WarpCurve other_x = [](float t, float x, float y, float a) { return warp_curve_x(t, x, y, a); };
    const WarpCurve other_y = [](float t, float x, float y, float a) { return warp_curve_y(t, x, y, a); };
    for (const float time : {0.3f, 21.9f, 147.25f}) {
        SCOPED_TRACE(time);
        std::vector<std::vector<FedVertex>> fed[2];
        for (int own = 0; own < 2; own++) {
            fed[own] = fed_polygons_of([&] {
                for (int i = 4; i <= 7; i++)
                    draw_warped_sprite(*picture, time + (float)i, own ? warp_curve_x : other_x,
                                       own ? warp_curve_y : other_y, 2 * i * i, i * i, make_vector(0.9f, -0.6f, 1.0f),
                                       0.3f, 0.5f / (float)(i * i), DRAW_ADD);
            });
        }
        ASSERT_EQ(fed[0].size(), fed[1].size());
        ASSERT_GT(fed[0].size(), 10000u);
        int different = 0;
        for (size_t p = 0; p < fed[0].size(); p++) {
            if (fed[0][p].size() != fed[1][p].size()) {
                different++;
                continue;
            }
            for (size_t v = 0; v < fed[0][p].size(); v++) {
                const FedVertex& a = fed[0][p][v];
                const FedVertex& b = fed[1][p][v];
                different += a.x != b.x || a.y != b.y || a.s != b.s || a.t != b.t;
            }
        }
        EXPECT_EQ(different, 0);
    }
}

}  // namespace

// A plain additive sprite of a clamped picture is drawn only in bands of
// rows and columns where its lookups can read a texel bright enough to add
// light: the frames are the same as the whole quad's, for linear and nearest
// lookups, sprites up, down and partly off screen, and brightnesses whose
// darkest level left out is 0 and above. The picture: dark with a few lit
// blocks, some only a level or two above black.
TEST(SpriteBands, SameFramesAsTheWholeSprite)
{
    const int VW = 640;
    const int VH = 480;
    open_test_context(VW, VH);
    const int PW = 128;
    const int PH = 64;
    std::vector<uint8_t> texels((size_t)PW * PH * 4, 0);
    std::vector<uint8_t> peaks((size_t)PW * PH, 0);
    const struct {
        int x0, y0, x1, y1;
        uint8_t level;
    } lit[] = {
        {40, 10, 70, 30, 220}, {90, 40, 92, 41, 2}, {0, 60, 3, 63, 90}, {124, 0, 127, 2, 1}, {60, 50, 61, 50, 30}};
    for (const auto& l : lit)
        for (int y = l.y0; y <= l.y1; y++)
            for (int x = l.x0; x <= l.x1; x++) {
                uint8_t* t = &texels[((size_t)y * PW + x) * 4];
                t[0] = l.level;
                t[1] = (uint8_t)(l.level / 3);
                t[2] = (uint8_t)(l.level / 2);
                t[3] = 255;
                peaks[(size_t)y * PW + x] = l.level;
            }
    Texture picture;
    glGenTextures(1, &picture.name);
    glBindTexture(GL_TEXTURE_2D, picture.name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, PW, PH, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    picture.scale = make_vector(1, 1, 1);
    picture.width = PW;
    picture.height = PH;
    const auto frame = [&]() {
        std::vector<uint8_t> pixels((size_t)VW * VH * 4);
        glReadPixels(0, 0, VW, VH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    const struct {
        float half_width, half_height;
    } sprites[] = {{0.8f, 0.53f}, {1.0f, -1.0f}, {0.37f, 0.91f}, {1.3f, 1.1f}, {0.05f, 0.04f}};
    int compared = 0;
    int narrowed = 0;
    for (const uint32_t nearest : {0u, (uint32_t)TEX_NEAREST}) {
        picture.flags = TEX_CLAMP | nearest;
        for (const auto& s : sprites) {
            for (const float brightness : {0.5f, 0.15f, 0.02f, 1.0f, 0.0f}) {
                SCOPED_TRACE(testing::Message() << "nearest " << nearest << " sprite " << s.half_width << " x "
                                                << s.half_height << " brightness " << brightness);
                std::vector<uint8_t> frames[2];
                for (int banded = 0; banded < 2; banded++) {
                    picture.peak = banded ? peaks.data() : nullptr;
                    const float grey[4] = {0.1f, 0.1f, 0.1f, 0.0f};
                    begin_frame(grey);
                    draw_sprite(picture, 0.0f, 0.0f, 1.0f, s.half_width, s.half_height, 0.0f, brightness,
                                DRAW_ADD | DRAW_NO_DEPTH);
                    frames[banded] = frame();
                }
                EXPECT_TRUE(frames[0] == frames[1]);
                EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
                compared++;
                // The bands are disjoint, inside the viewport, and leave out the dark.
                SpriteBand bands[MAX_SPRITE_BANDS];
                const int count = sprite_light_bands(picture, s.half_width, s.half_height, brightness, VW, VH, bands);
                ASSERT_GE(count, 0);
                int64_t area = 0;
                for (int i = 0; i < count; i++) {
                    EXPECT_GE(bands[i].x, 0);
                    EXPECT_GE(bands[i].y, 0);
                    EXPECT_LE(bands[i].x + bands[i].width, VW);
                    EXPECT_LE(bands[i].y + bands[i].height, VH);
                    for (int j = 0; j < i; j++)
                        EXPECT_TRUE(bands[j].y + bands[j].height <= bands[i].y ||
                                    bands[i].y + bands[i].height <= bands[j].y);
                    area += (int64_t)bands[i].width * bands[i].height;
                }
                narrowed += area < (int64_t)VW * VH / 2;
                if (brightness == 0.0f) {
                    EXPECT_EQ(count, 0);
                }
            }
        }
    }
    EXPECT_EQ(compared, 50);
    EXPECT_GT(narrowed, 30);
    picture.peak = nullptr;
    glDeleteTextures(1, &picture.name);
}

// Without a peak map, for a degenerate sprite or viewport, the whole sprite
// is drawn: no bands are offered.
TEST(SpriteBands, WholeSpriteWhereItCannotTell)
{
    uint8_t peak[4] = {0, 0, 0, 9};
    Texture picture;
    picture.width = 2;
    picture.height = 2;
    picture.flags = TEX_CLAMP;
    SpriteBand bands[MAX_SPRITE_BANDS];
    EXPECT_EQ(sprite_light_bands(picture, 0.5f, 0.5f, 0.5f, 640, 480, bands), -1);
    picture.peak = peak;
    EXPECT_EQ(sprite_light_bands(picture, 0.0f, 0.5f, 0.5f, 640, 480, bands), -1);
    EXPECT_EQ(sprite_light_bands(picture, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 640, 480, bands), -1);
    EXPECT_EQ(sprite_light_bands(picture, 0.5f, 0.5f, 0.5f, 0, 480, bands), -1);
    // Bands as wide as the one below them join it: a picture lit in one
    // corner, sprite over the whole viewport, is one band however tall.
    EXPECT_EQ(sprite_light_bands(picture, 1.0f, 1.0f, 0.5f, 64, 4096, bands), 1);
}

// The outline font and the loading screen on a real Mesa context.
#include "tests/gl_context.h"
#include "app/app.h"
#include "platform/platform.h"
#include "render/render.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

static const int WIDTH = 640;
static const int HEIGHT = 480;

class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(WIDTH, HEIGHT);
        if (font_list_base == 0) create_font();
        ASSERT_NE(font_list_base, 0u);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluOrtho2D(-1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
    }
    void TearDown() override { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); }
};

// Red channel of the frame, bottom row first.
static std::vector<uint8_t> read_red()
{
    std::vector<uint8_t> pixels((size_t)WIDTH * HEIGHT * 4, 0);
    glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<uint8_t> red((size_t)WIDTH * HEIGHT, 0);
    for (size_t i = 0; i < red.size(); i++) red[i] = pixels[i * 4];
    return red;
}

static int lit_count(const std::vector<uint8_t>& red)
{
    int n = 0;
    for (uint8_t v : red) n += v > 0;
    return n;
}

// Leftmost lit column, or -1.
static int left_edge(const std::vector<uint8_t>& red)
{
    for (int x = 0; x < WIDTH; x++)
        for (int y = 0; y < HEIGHT; y++)
            if (red[(size_t)y * WIDTH + x]) return x;
    return -1;
}

// Pixels of text drawn at a size of one em = scale * WIDTH / 2 pixels.
static std::vector<uint8_t> draw_scaled(const char* text, float scale)
{
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glScalef(scale, scale, scale);
    draw_text(text);
    glFinish();
    return read_red();
}

static void modelview(float m[16])
{
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
}

TEST_F(FontTest, LoadingCaptionLightsPixels)
{
    EXPECT_GT(lit_count(draw_scaled("Loading...", 0.16f)), 500);
}

TEST_F(FontTest, EmptyStringDrawsAndMovesNothing)
{
    glLoadIdentity();
    glTranslatef(0.25f, -0.5f, 0.0f);
    float before[16];
    modelview(before);
    draw_text("");
    float after[16];
    modelview(after);
    for (int i = 0; i < 16; i++) EXPECT_EQ(before[i], after[i]) << i;
    EXPECT_EQ(lit_count(read_red()), 0);
}

TEST_F(FontTest, DrawTextLeavesMatrixAndListBaseAsFound)
{
    glListBase(7);
    glLoadIdentity();
    glScalef(0.2f, 0.2f, 0.2f);
    float before[16];
    modelview(before);
    draw_text("Loading...");
    float after[16];
    modelview(after);
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(before[i], after[i]) << i;
    GLint base = 0;
    glGetIntegerv(GL_LIST_BASE, &base);
    EXPECT_EQ(base, 7);
    glListBase(0);
}

TEST_F(FontTest, Code255DrawsNothingButCountsForCentring)
{
    EXPECT_TRUE(glIsList(font_list_base + 255));
    EXPECT_EQ(glyph_metrics[255].gmfCellIncX, 0.0f);
    EXPECT_EQ(lit_count(draw_scaled("\xff", 0.5f)), 0);

    // One em is 160 pixels here; the extra character adds 0.075 em of offset.
    const int plain = left_edge(draw_scaled("H", 0.5f));
    const int padded = left_edge(draw_scaled("H\xff", 0.5f));
    ASSERT_GE(plain, 0);
    EXPECT_NEAR(padded - plain, 0.075 * 160.0, 1.5);
}

TEST_F(FontTest, CentringRuleUsesAdvances)
{
    // Offset 0.075 * length - 0.5 * width: "HH" starts half an H further left than "H",
    // less the 0.075 em of its second character.
    const int one = left_edge(draw_scaled("H", 0.5f));
    const int two = left_edge(draw_scaled("HH", 0.5f));
    const double expected = (0.075 - 0.5 * glyph_metrics['H'].gmfCellIncX) * 160.0;
    EXPECT_NEAR(two - one, expected, 1.5);
}

TEST_F(FontTest, GlyphListsEndByMovingOnByTheAdvance)
{
    EXPECT_GT(glyph_metrics['W'].gmfCellIncX, glyph_metrics['i'].gmfCellIncX);
    // A heavy sans-serif face in em units.
    EXPECT_GT(glyph_metrics['W'].gmfCellIncX, 0.7f);
    EXPECT_LT(glyph_metrics['W'].gmfCellIncX, 1.2f);
    EXPECT_GT(glyph_metrics[' '].gmfCellIncX, 0.1f);

    const int codes[] = {'W', 'i', ' ', 'L', 0xE9, 1, 255};
    for (int code : codes) {
        glLoadIdentity();
        glCallList(font_list_base + (GLuint)code);
        float m[16];
        modelview(m);
        EXPECT_FLOAT_EQ(m[12], glyph_metrics[code].gmfCellIncX) << code;
        EXPECT_EQ(m[13], 0.0f) << code;
        EXPECT_EQ(m[14], 0.0f) << code;
    }
    // Control codes have no glyph: nothing drawn and no advance.
    EXPECT_EQ(glyph_metrics[1].gmfCellIncX, 0.0f);
    EXPECT_EQ(lit_count(draw_scaled("\x01", 0.5f)), 0);
    // Latin-1 letters are there.
    EXPECT_GT(lit_count(draw_scaled("\xe9", 0.5f)), 100);
}

// Polygons of one glyph list as the GL sees them, with lit vertex colours.
static const float SHEAR_X = 0.3f;
static const float SHEAR_Y = 0.2f;

struct FeedbackVertex {
    float x, y, z, r;
};
using FeedbackPolygon = std::vector<FeedbackVertex>;

static std::vector<FeedbackPolygon> capture_glyph(int code, const float light_direction[4])
{
    std::vector<GLfloat> buffer(1 << 20, 0.0f);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D_COLOR, buffer.data());
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float black[4] = {0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightfv(GL_LIGHT0, GL_POSITION, light_direction);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    // A projection that keeps z (window z is (z + 1) / 2) and shears x and y
    // by z, so the walls do not collapse into lines; lighting is unaffected.
    glMatrixMode(GL_PROJECTION);
    const float shear[16] = {1, 0, 0, 0, 0, 1, 0, 0, SHEAR_X, SHEAR_Y, 1, 0, 0, 0, 0, 1};
    glLoadMatrixf(shear);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRenderMode(GL_FEEDBACK);
    glCallList(font_list_base + (GLuint)code);
    const GLint count = glRenderMode(GL_RENDER);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);

    std::vector<FeedbackPolygon> polygons;
    for (GLint i = 0; i < count;) {
        const int token = (int)buffer[(size_t)i++];
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const int n = (int)buffer[(size_t)i++];
        FeedbackPolygon polygon;
        // Back to object x, y and z from window coordinates.
        for (int k = 0; k < n; k++, i += 7) {
            const float z = 2.0f * buffer[(size_t)i + 2] - 1.0f;
            const float x = buffer[(size_t)i] / (WIDTH / 2.0f) - 1.0f - SHEAR_X * z;
            const float y = buffer[(size_t)i + 1] / (HEIGHT / 2.0f) - 1.0f - SHEAR_Y * z;
            polygon.push_back({x, y, z, buffer[(size_t)i + 3]});
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

static double signed_area(const FeedbackPolygon& p)
{
    double a = 0.0;
    for (size_t i = 0; i < p.size(); i++) {
        const FeedbackVertex& u = p[i];
        const FeedbackVertex& v = p[(i + 1) % p.size()];
        a += (double)u.x * v.y - (double)v.x * u.y;
    }
    return 0.5 * a;
}

TEST_F(FontTest, FrontFacesPlusZBackFacesMinusZWallsFaceOutward)
{
    // "I" is a plain bar: one front and one back rectangle, four walls.
    const float from_front[4] = {0, 0, 1, 0};
    const float from_right[4] = {1, 0, 0, 0};
    const std::vector<FeedbackPolygon> lit_front = capture_glyph('I', from_front);
    const std::vector<FeedbackPolygon> lit_right = capture_glyph('I', from_right);
    ASSERT_EQ(lit_front.size(), lit_right.size());
    ASSERT_FALSE(lit_front.empty());

    float x_max = -1e9f;
    for (const FeedbackPolygon& p : lit_front)
        for (const FeedbackVertex& v : p) x_max = std::max(x_max, v.x);

    int fronts = 0, backs = 0, right_walls = 0;
    for (size_t k = 0; k < lit_front.size(); k++) {
        const FeedbackPolygon& p = lit_front[k];
        bool all_front = true, all_back = true, all_right = true;
        for (const FeedbackVertex& v : p) {
            all_front = all_front && std::fabs(v.z) < 1e-4f;
            all_back = all_back && std::fabs(v.z + 0.2f) < 1e-4f;
            all_right = all_right && std::fabs(v.x - x_max) < 1e-4f;
        }
        if (all_front) {
            fronts++;
            EXPECT_GT(signed_area(p), 0.0) << "front faces turn counter-clockwise seen from +z";
            for (const FeedbackVertex& v : p) EXPECT_NEAR(v.r, 1.0f, 1e-3f);
        } else if (all_back) {
            backs++;
            EXPECT_LT(signed_area(p), 0.0) << "back faces turn clockwise seen from +z";
            for (const FeedbackVertex& v : p) EXPECT_NEAR(v.r, 0.0f, 1e-3f);
        } else {
            // A wall: lit sideways only on the right side of the bar.
            for (const FeedbackVertex& v : p) EXPECT_NEAR(v.r, 0.0f, 1e-3f);
            for (const FeedbackVertex& v : lit_right[k].empty() ? p : lit_right[k])
                EXPECT_NEAR(v.r, all_right ? 1.0f : 0.0f, 1e-3f);
            right_walls += all_right;
        }
    }
    EXPECT_GT(fronts, 0);
    EXPECT_EQ(fronts, backs);
    EXPECT_GT(right_walls, 0);
}

TEST_F(FontTest, LoadingScreenPresentsTheCaptionAndAdvancesThePhase)
{
    const float phase = loading_phase;
    draw_loading_screen();
    EXPECT_FLOAT_EQ(loading_phase, phase + 0.1f);
    // The frame last shown stays readable; the caption sits low and left.
    const std::vector<uint8_t> red = read_red();
    EXPECT_GT(lit_count(red), 1000);
    int upper_half = 0;
    for (int y = HEIGHT / 2; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) upper_half += red[(size_t)y * WIDTH + x] > 0;
    EXPECT_EQ(upper_half, 0);
    // It leaves additive blending on.
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ONE);
}

TEST(ColourDepth, RuleOnGivenBitCounts)
{
    struct Case {
        int r, g, b;
        bool ok;
    } cases[] = {{8, 8, 8, true},  {5, 6, 5, false}, {10, 10, 10, true}, {8, 8, 7, false},
                 {0, 0, 24, true}, {4, 4, 4, false}, {0, 0, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(colour_depth_ok(c.r, c.g, c.b), c.ok) << c.r << c.g << c.b;
}

// The loading screen checks the window the desktop gave, not whatever buffer
// is bound: on a window of 8 bits a colour a 16-bit (5 + 6 + 5) render target
// goes on. A 16-bit desktop itself is in test_virtual_desktop.cpp.
static void draw_loading_screen_on_16_bit_target()
{
    open_test_context(WIDTH, HEIGHT);
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGB565, 64, 64);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fprintf(stderr, "no 16-bit target\n");
        exit(3);
    }
    GLint red = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    fprintf(stderr, "red bits %d, window %d/%d/%d\n", red, window_bits.red, window_bits.green, window_bits.blue);
    draw_loading_screen();
    fprintf(stderr, "went on\n");
    exit(4);
}

TEST(ColourDepthDeathTest, TheWindowsDepthCountsNotTheBoundBuffers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(draw_loading_screen_on_16_bit_target(), ::testing::ExitedWithCode(4),
                "red bits 5, window 8/8/8\nwent on\n");
}

// The check itself on given bit counts: fewer than 24 ends the program with
// exit code 0 and the message; 24 or more returns and the program goes on.
static void check_then_go_on(int red, int green, int blue)
{
    check_colour_depth(red, green, blue);
    fprintf(stderr, "went on\n");
    exit(5);
}

TEST(ColourDepthDeathTest, CheckOnGivenBitCounts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int r, g, b;
        bool ends;
    } cases[] = {{5, 6, 5, true},  {8, 8, 7, true},  {4, 4, 4, true},     {0, 0, 0, true},  {5, 5, 5, true},
                 {8, 8, 8, false}, {8, 8, 9, false}, {10, 10, 10, false}, {0, 0, 24, false}};
    for (const Case& c : cases) {
        if (c.ends)
            EXPECT_EXIT(check_then_go_on(c.r, c.g, c.b), ::testing::ExitedWithCode(0),
                        "ZIRN: Failed to initialize 32bpp mode, buy some decent hardware asshole!\n")
                << c.r << " " << c.g << " " << c.b;
        else
            EXPECT_EXIT(check_then_go_on(c.r, c.g, c.b), ::testing::ExitedWithCode(5), "went on\n")
                << c.r << " " << c.g << " " << c.b;
    }
}

TEST_F(FontTest, LoadingCaptionIsVisibleInTheCapturedFrame)
{
    draw_loading_screen();
    glFinish();
    const std::vector<uint8_t> red = read_red();
    // Bounds and peak of the lit pixels.
    int x0 = WIDTH, x1 = -1, y0 = HEIGHT, y1 = -1, peak = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            const int v = red[(size_t)y * WIDTH + x];
            if (!v) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            peak = std::max(peak, v);
        }
    ASSERT_GE(x1, 0) << "nothing lit";
    // Bright: where all 32 copies overlap, 32/48 of full white.
    EXPECT_GT(peak, 128);
    // Low on the screen: the baseline sits at y = -0.8, a tenth of the height up.
    EXPECT_LT(y1, HEIGHT / 4);
    EXPECT_GT(y0, 0);
    // Starting left of centre; with its smear wider than a quarter of the frame.
    EXPECT_LT(x0, WIDTH / 4);
    EXPECT_LT((x0 + x1) / 2, WIDTH / 2);
    EXPECT_GT(x1 - x0, WIDTH / 4);
    // The first of the 32 copies is the caption itself at the base place and
    // size: every pixel it covers is lit in the captured frame.
    glDisable(GL_BLEND);
    glClear(GL_COLOR_BUFFER_BIT);
    glLoadIdentity();
    glTranslatef(-0.6f, -0.8f, 0.0f);
    glScalef(0.16f, 0.16f, 0.16f);
    glColor4f(1, 1, 1, 1);
    draw_text("Loading...");
    glFinish();
    const std::vector<uint8_t> caption = read_red();
    int covered = 0;
    int shown = 0;
    for (size_t i = 0; i < caption.size(); i++) {
        if (!caption[i]) continue;
        covered++;
        shown += red[i] > 0;
    }
    EXPECT_GT(covered, 1000);
    EXPECT_GE(shown, covered * 99 / 100);
}

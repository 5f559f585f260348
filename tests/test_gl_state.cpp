// The fixed frame state, the two projections and the save/restore pair, read
// back from a real Mesa context.
#include "render/render.h"
#include "platform/platform.h"  // screen_width, screen_height
#include "app/app.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>
#include <vector>

namespace {

// Puts GL into a known or deliberately wrong state, calls the renderer, then reads the outcome
// back with glGet and glReadPixels. The tests share one fixture, which opens a 640 x 480 context
// first and looks for a pending GL error last. For the frame state the order is fill_with,
// scramble_state, begin_frame, expect_frame_state, since the scrambled write masks would spoil a
// later fill. The projection cases compare the renderer's matrices with ones GL and GLU build on
// the spot, and the remaining tests check that saved state, pixel writes and the current colour
// survive what is done around them.
class GlState : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(640, 480);
        glMatrixMode(GL_MODELVIEW);
    }
    // GL holds an error until it is asked for, so a bad call anywhere in a test body fails here
    // even if every value check passed.
    void TearDown() override { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); }
};

// One capability and the state begin_frame must leave it in; scramble_state sets the reverse of
// `on`, so one table serves both setup and check.
struct Switch {
    GLenum cap;
    bool on;
};

// Everything begin_frame turns on or off, with its expected value.
const Switch FRAME_SWITCHES[] = {
    {GL_CULL_FACE, true},      {GL_LIGHTING, false},       {GL_BLEND, false},          {GL_FOG, false},
    {GL_DEPTH_TEST, true},     {GL_TEXTURE_GEN_Q, false},  {GL_TEXTURE_GEN_R, false},  {GL_TEXTURE_GEN_S, false},
    {GL_TEXTURE_GEN_T, false}, {GL_TEXTURE_1D, false},     {GL_TEXTURE_2D, false},     {GL_NORMALIZE, false},
    {GL_AUTO_NORMAL, false},   {GL_ALPHA_TEST, true},      {GL_COLOR_MATERIAL, false}, {GL_DITHER, false},
    {GL_LINE_SMOOTH, false},   {GL_POLYGON_SMOOTH, false}, {GL_POINT_SMOOTH, false},   {GL_SCISSOR_TEST, false},
    {GL_STENCIL_TEST, false},  {GL_LINE_STIPPLE, false},   {GL_COLOR_LOGIC_OP, false},
};

// Puts every switch in the opposite state so begin_frame has work to do.
void scramble_state()
{
    for (const Switch& s : FRAME_SWITCHES) {
        if (s.on)
            glDisable(s.cap);
        else
            glEnable(s.cap);
    }
    // Each setting from here to the colour mask differs from what expect_frame_state wants, so one
    // that begin_frame leaves out shows up as a failure.
    glFrontFace(GL_CW);
    glCullFace(GL_FRONT);
    glDepthFunc(GL_GREATER);
    glShadeModel(GL_FLAT);
    glAlphaFunc(GL_LESS, 0.5f);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
    glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
    glDepthMask(GL_FALSE);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    // A marker rather than a wrong value: expect_frame_state looks for GL_DST_COLOR again to see
    // that begin_frame left the blend function alone.
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
}

// Needs scramble_state to have run before begin_frame, because the last check expects the blend
// source set there.
void expect_frame_state()
{
    for (const Switch& s : FRAME_SWITCHES)
        EXPECT_EQ(glIsEnabled(s.cap), s.on ? GL_TRUE : GL_FALSE) << "capability 0x" << std::hex << s.cap;
    GLint v = 0;
    glGetIntegerv(GL_FRONT_FACE, &v);
    EXPECT_EQ(v, GL_CCW);
    glGetIntegerv(GL_CULL_FACE_MODE, &v);
    EXPECT_EQ(v, GL_BACK);
    glGetIntegerv(GL_DEPTH_FUNC, &v);
    EXPECT_EQ(v, GL_LEQUAL);
    glGetIntegerv(GL_SHADE_MODEL, &v);
    EXPECT_EQ(v, GL_SMOOTH);
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &v);
    EXPECT_EQ(v, GL_ALWAYS);
    glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &v);
    EXPECT_EQ(v, GL_NICEST);
    GLfloat c[4] = {0, 0, 0, 0};
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    // The starting colour is white with alpha 0, not 1.
    EXPECT_FLOAT_EQ(c[3], 0.0f);
    // Shared by two queries: the depth mask fills one element, the colour mask all four.
    GLboolean b[4] = {0, 0, 0, 0};
    glGetBooleanv(GL_DEPTH_WRITEMASK, b);
    EXPECT_EQ(b[0], GL_TRUE);
    glGetBooleanv(GL_COLOR_WRITEMASK, b);
    for (int i = 0; i < 4; i++) EXPECT_EQ(b[i], GL_TRUE);
    // The blend function is not begin_frame's business.
    glGetIntegerv(GL_BLEND_SRC, &v);
    EXPECT_EQ(v, GL_DST_COLOR);
}

// Depth 0.25 can be told from the 1.0 of a normal clear. It also stays behind as GL's clear depth,
// so begin_frame has to set its own to reach 1.0.
void fill_with(float r, float g, float b)
{
    glClearColor(r, g, b, 1.0f);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The clear must come after the write masks are reset: with red, blue and depth still masked off,
// the pixel would stay red and its depth 0.25.
TEST_F(GlState, BeginFrameWithClearColourResetsAndClears)
{
    fill_with(1.0f, 0.0f, 0.0f);
    scramble_state();
    const float colour[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    begin_frame(colour);
    expect_frame_state();
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[2], 255);
    float depth = 0.0f;
    glReadPixels(320, 240, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f);
}

TEST_F(GlState, BeginFrameWithoutClearColourKeepsPixels)
{
    fill_with(0.0f, 1.0f, 0.0f);
    scramble_state();
    begin_frame(nullptr);
    expect_frame_state();
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    float depth = 0.0f;
    glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-6);
}

void read_matrix(GLenum which, double out[16])
{
    glGetDoublev(which, out);
}

void expect_identity(GLenum which)
{
    double m[16];
    read_matrix(which, m);
    // In a 4 x 4 matrix stored flat, the diagonal is elements 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; i++) EXPECT_DOUBLE_EQ(m[i], (i % 5 == 0) ? 1.0 : 0.0) << "element " << i;
}

// One call of either projection: `perspective` picks the function, `flags` is passed to it
// unchanged, and the viewport size is what must result.
struct ProjectionCase {
    const char* name;
    bool perspective;
    uint32_t flags;
    int viewport_w;
    int viewport_h;
};

class Projection : public GlState, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(Projection, SetsViewportAndMatrices)
{
    const ProjectionCase& c = GetParam();
    // All three matrices are dirtied first, so a projection that multiplies onto the old matrix
    // instead of loading a fresh one is caught.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(3, 3, 3);
    glMatrixMode(GL_PROJECTION);
    glTranslatef(1, 2, 3);
    glMatrixMode(GL_MODELVIEW);
    glRotatef(30, 0, 1, 0);
    glMatrixMode(GL_PROJECTION);  // left in another mode on purpose
    if (c.perspective)
        set_perspective(75.0f, c.flags);
    else
        set_flat_projection(c.flags);

    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 0);
    EXPECT_EQ(vp[1], 0);
    EXPECT_EQ(vp[2], c.viewport_w);
    EXPECT_EQ(vp[3], c.viewport_h);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    expect_identity(GL_TEXTURE_MATRIX);
    expect_identity(GL_MODELVIEW_MATRIX);

    // The expected matrix is built on a pushed copy of the projection stack and read before the
    // pop; the pop then uncovers the renderer's own matrix for the comparison.
    double expected[16];
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The perspective aspect is 1.2 for both viewports, though 640 / 480 is 1.33 and 256 / 256 is
    // 1. The flat projection's negative near and far put its visible range at eye z from 0.5 to
    // 1000, in front of a viewer looking along positive z.
    if (c.perspective)
        gluPerspective(75.0, 1.2, 0.5, 1000.0);
    else
        glOrtho(-1, 1, -1, 1, -0.5, -1000);
    read_matrix(GL_PROJECTION_MATRIX, expected);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    double actual[16];
    read_matrix(GL_PROJECTION_MATRIX, actual);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "element " << i;
}

// Flag 0x2000 selects the 256 x 256 viewport; 0x280 lacks that bit and must keep the full size.
// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Projection,
                         ::testing::Values(ProjectionCase{"perspective", true, 0, 640, 480},
                                           ProjectionCase{"perspective_small", true, 0x2000, 256, 256},
                                           ProjectionCase{"flat", false, 0, 640, 480},
                                           ProjectionCase{"flat_small", false, 0x2000, 256, 256},
                                           ProjectionCase{"flat_other_bits", false, 0x280, 640, 480}),
                         [](const ::testing::TestParamInfo<ProjectionCase>& info) { return info.param.name; });

TEST_F(GlState, FlatProjectionPutsFlatGeometryJustInsideNearPlane)
{
    set_flat_projection(0);
    // z = 0.501 in eye space is visible; the far corner of the ortho box maps x = 1 to the right edge.
    double mv[16], pr[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    double wx = 0, wy = 0, wz = 0;
    // Depth here is (0.501 - 0.5) / 999.5, about 0.000001, barely above the near limit of 0.
    // Window y counts from the bottom, so y = -1 lands on 0.
    ASSERT_TRUE(gluProject(1.0, -1.0, 0.501, mv, pr, vp, &wx, &wy, &wz));
    EXPECT_NEAR(wx, 640.0, 1e-6);
    EXPECT_NEAR(wy, 0.0, 1e-6);
    EXPECT_GE(wz, 0.0);
    EXPECT_LE(wz, 1.0);
}

TEST_F(GlState, SaveRestoreRoundTripsAndKeepsBlendFunction)
{
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    set_perspective(90.0f, 0);
    glBlendFunc(GL_ONE, GL_ZERO);
    // Scaled and translated matrices are saved, since identity ones could come back by accident:
    // set_flat_projection loads identity into both.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(2, 2, 2);
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(1, 2, 3);
    double texture_before[16], model_before[16];
    glGetDoublev(GL_TEXTURE_MATRIX, texture_before);
    glGetDoublev(GL_MODELVIEW_MATRIX, model_before);

    save_gl_state();
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_ALWAYS);
    glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
    glViewport(0, 0, 10, 10);
    set_flat_projection(0x2000);
    glMatrixMode(GL_TEXTURE);
    glRotatef(45, 0, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glScalef(5, 5, 5);
    restore_gl_state();

    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint v = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &v);
    EXPECT_EQ(v, GL_LEQUAL);
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 640);
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    // The blend function is colour-buffer state, which the pair leaves alone.
    glGetIntegerv(GL_BLEND_SRC, &v);
    EXPECT_EQ(v, GL_ONE);
    // The destination factor is the one that tells: it was GL_ZERO before the save and GL_ONE
    // inside the pair, while the source was GL_ONE throughout.
    glGetIntegerv(GL_BLEND_DST, &v);
    EXPECT_EQ(v, GL_ONE);
    glGetIntegerv(GL_MATRIX_MODE, &v);
    EXPECT_EQ(v, GL_MODELVIEW);
    double texture_after[16], model_after[16];
    glGetDoublev(GL_TEXTURE_MATRIX, texture_after);
    glGetDoublev(GL_MODELVIEW_MATRIX, model_after);
    for (int i = 0; i < 16; i++) {
        EXPECT_DOUBLE_EQ(texture_after[i], texture_before[i]);
        EXPECT_DOUBLE_EQ(model_after[i], model_before[i]);
    }
}

// The frame written back whole reads back byte for byte: into the render
// target's colour, and where the frame is not the render target's size drawn
// over it. What a frame leaves on (begin_frame's alpha and depth tests,
// blending, a 1D texture, a padded unpack row length) changes none of it,
// and is as it was after.
TEST_F(GlState, FrameWrittenBackPixelForPixelWhateverTheStateLeft)
{
    struct Case {
        const char* name;
        int width, height;
    } const cases[] = {{"into the render target", 640, 480}, {"drawn over part of it", 200, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the frame size changes; the context stays 640 x 480, so the second case covers just
        // part of the target.
        screen_width = c.width;
        screen_height = c.height;
        const float grey[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        begin_frame(grey);
        std::vector<uint8_t> pixels((size_t)c.width * (size_t)c.height * 4u);
        // A 640-pixel row is 2560 bytes, over which i * 7 repeats exactly, so all rows would look
        // alike. Adding i / 2048 shifts them (row 0 starts with 0, row 1 with 1), so a misplaced
        // row is noticed.
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint8_t)(i * 7u + i / 2048u);
        glEnable(GL_BLEND);
        // If the write were blended, it would add to the grey clear of 51: the second byte, 7,
        // would read back as 58.
        glBlendFunc(GL_ONE, GL_ONE);
        const unsigned ramp = leave_red_ramp_on();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        // Taken at face value, these settings would step 7 pixels per row, 28 bytes padded to 32,
        // and shear the picture.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
        write_frame_rgba(pixels.data());
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_1D));
        GLint row_length = 0;
        GLint bound = 0;
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        glGetIntegerv(GL_TEXTURE_BINDING_1D, &bound);
        EXPECT_EQ(row_length, 7);
        EXPECT_EQ((GLuint)bound, ramp);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        take_red_ramp_off(ramp);
        // The extra last byte is a guard: it must still be 0xEE after the read, or more than width
        // * height * 4 bytes were written. It is dropped before the comparison so that the sizes
        // match.
        std::vector<uint8_t> back(pixels.size() + 1, 0xEE);
        read_frame_rgba(back.data());
        EXPECT_EQ(back.back(), 0xEE);
        back.pop_back();
        EXPECT_TRUE(back == pixels);
    }
    // These globals outlive the test, so the fixture's size is put back.
    screen_width = 640;
    screen_height = 480;
}

TEST_F(GlState, PairsNestTwoDeep)
{
    // Attribute and matrix stacks have limited depth, and a push or pop past the limit is reported
    // only as a GL error.
    save_gl_state();
    save_gl_state();
    restore_gl_state();
    restore_gl_state();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace

namespace {

// The colour the next vertex really gets after a pair, read from the pixels.
TEST_F(GlState, CurrentColourIsBackForDrawingAfterPairs)
{
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);
    save_gl_state();
    glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
    glEnable(GL_BLEND);  // a state change that makes Mesa keep the inner colour
    restore_gl_state();
    push_attributes(GL_ALL_ATTRIB_BITS);
    glColor4f(0.25f, 0.25f, 0.25f, 1.0f);
    glDepthMask(GL_FALSE);
    pop_attributes();
    // With depth test and culling off, the quad's depth and winding cannot hide it. Its alpha of 0
    // does no harm, as begin_frame leaves the alpha function at GL_ALWAYS.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    set_flat_projection(0);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 0.501f);
    glVertex3f(1, -1, 0.501f);
    glVertex3f(1, 1, 0.501f);
    glVertex3f(-1, 1, 0.501f);
    glEnd();
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // The red level names the culprit: about 128 means the colour from inside the save/restore
    // pair leaked, about 64 the one from the attribute pair, and 0 that nothing was drawn.
    EXPECT_EQ(pixel[0], 255);
}

}  // namespace

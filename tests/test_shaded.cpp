// Two-pass shaded drawing: which passes run at which phase, the state each
// instance is drawn with, the instance transforms, and what is left behind.
#include "geometry/geometry.h"
#include "assets/assets.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Slack for results of single-precision matrix and angle arithmetic. Enums, switches and the white
// draw colour are compared exactly instead.
const float EPS = 1e-5f;

// What the hook saw when one instance was about to be drawn.
struct Seen {
    int pass = 0;
    int instance = 0;
    float intensity = 0.0f;
    GLboolean blend = GL_FALSE;
    GLint blend_src = 0;
    GLint blend_dst = 0;
    GLboolean cull = GL_FALSE;
    GLint cull_mode = 0;
    GLint front_face = 0;
    GLboolean depth_test = GL_FALSE;
    GLint depth_func = 0;
    GLboolean depth_mask = GL_FALSE;
    GLfloat colour[4] = {0, 0, 0, 0};
    GLfloat modelview[16] = {};
};

// Shared between the hook, a plain function with nowhere else to put its findings, and the test
// body. It must be emptied before each draw, or instances of an earlier case would be counted
// again.
std::vector<Seen> seen;

// Runs in the middle of draw_shaded_object, the only time the state of a pass can be observed,
// since most of it is put back before that call returns. It only queries, so the draw goes on
// undisturbed.
void record_instance(int pass, int instance, float intensity)
{
    Seen s;
    s.pass = pass;
    s.instance = instance;
    s.intensity = intensity;
    s.blend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
    glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
    s.cull = glIsEnabled(GL_CULL_FACE);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cull_mode);
    glGetIntegerv(GL_FRONT_FACE, &s.front_face);
    s.depth_test = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depth_func);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
    glGetFloatv(GL_CURRENT_COLOR, s.colour);
    // OpenGL stores matrices by column: elements 4 to 6 are where the y axis goes and 12 to 14 are
    // the translation, which the transform checks rely on.
    glGetFloatv(GL_MODELVIEW_MATRIX, s.modelview);
    seen.push_back(s);
}

// Creates the texture on the first call and hands out the same name afterwards. It needs a current
// context, and the first call leaves the texture bound to GL_TEXTURE_2D.
GLuint white_texture_name()
{
    static GLuint name = 0;
    if (name) return name;
    const unsigned char white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    return name;
}

// Lives at file scope because tex_metal goes on pointing at it after the test that installed it
// has ended.
Texture stand_in_metal;

// The caller's state that every draw must give back: the opposite of what the passes set.
void set_caller_state()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Three different offsets, so that swapped axes or a lost caller matrix show up in elements 12
    // to 14.
    glTranslatef(1, 2, 3);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glDisable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glFrontFace(GL_CW);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    // The one setting that is not expected back: the test wants depth writes on after the draw,
    // although they are off here.
    glDepthMask(GL_FALSE);
    glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
}

// Gives each test a context, the shared textures, a small display list and a recording hook. A
// test may replace the hook or clear it, as TearDown resets it either way.
class Shaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(64, 64);
        // A zero ramp_texture marks the first test of the process; later tests reuse what was
        // built then.
        if (ramp_texture == 0) {
            build_objects();
            make_ramp_texture();
        }
        if (!tex_metal) {
            stand_in_metal.name = white_texture_name();
            stand_in_metal.scale.x = stand_in_metal.scale.y = stand_in_metal.scale.z = 1.0f;
            stand_in_metal.width = stand_in_metal.height = 2;
            tex_metal = &stand_in_metal;
        }
        // One small triangle: the passes, not the object, are under test here.
        list = glGenLists(1);
        // GL_COMPILE records the triangle without drawing it.
        glNewList(list, GL_COMPILE);
        glBegin(GL_TRIANGLES);
        glVertex3f(0, 0, 0);
        glVertex3f(1, 0, 0);
        glVertex3f(0, 1, 0);
        glEnd();
        glEndList();
        seen.clear();
        shaded_instance_hook = record_instance;
    }
    void TearDown() override
    {
        // The hook is global and would otherwise go on recording draws made outside this fixture.
        shaded_instance_hook = nullptr;
        glDeleteLists(list, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // glClear leaves the depth buffer alone while the mask is off, so the next test must not
        // inherit that.
        glDepthMask(GL_TRUE);
        // Errors stay pending until they are read, so this also catches one raised by a test that
        // never asked, or by the deletion above.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    GLuint list = 0;
};

// The range takes in first and leaves out end. Metal is drawn from phase 0.5 on, the additive pass
// below 1.
struct PassCase {
    float phase;
    int first, end;
    int metal, additive;  // instances drawn by each pass
    float intensity;
};

TEST_F(Shaded, PassSelectionStateAndRestore)
{
    // Intensity rises as 4 * phase up to 0.5 and falls as 4 * (1 - phase) after it: 0.25 gives 1,
    // 0.5 gives the peak of 2 and 0.99 gives 0.04. A negative phase is not clamped, so -0.25 gives
    // -1. Where no additive pass runs, the listed intensity is not compared. The empty range 4..4
    // and the reversed 5..2 must draw nothing.
    const PassCase cases[] = {
        {0.0f, 0, 2, 0, 2, 0.0f},    {0.25f, 1, 3, 0, 2, 1.0f},   {0.5f, 0, 3, 3, 3, 2.0f}, {0.99f, 0, 1, 1, 1, 0.04f},
        {1.0f, 0, 2, 2, 0, 0.0f},    {1.5f, 2, 3, 1, 0, 0.0f},    {0.5f, 4, 4, 0, 0, 0.0f}, {0.5f, 5, 2, 0, 0, 0.0f},
        {-0.25f, 0, 1, 0, 1, -1.0f}, {0.75f, 12, 16, 4, 4, 1.0f},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " instances " << c.first << ".." << c.end);
        seen.clear();
        // Set afresh for every case, because the previous draw left the depth mask on.
        set_caller_state();
        const float scale = 2.0f;
        const float lift = 3.0f;
        draw_shaded_object(list, c.phase, c.first, c.end, scale, lift);

        // All metal instances in order, then all additive ones in order.
        ASSERT_EQ((int)seen.size(), c.metal + c.additive);
        for (int n = 0; n < (int)seen.size(); n++) {
            const Seen& s = seen[n];
            const bool metal = n < c.metal;
            EXPECT_EQ(s.pass, metal ? 0 : 1);
            // For phase 0.5 and range 0..3, entries 0 to 2 are metal instances 0, 1, 2, and
            // entries 3 to 5 are additive instances 0, 1, 2 again.
            EXPECT_EQ(s.instance, c.first + (metal ? n : n - c.metal));
            EXPECT_TRUE(s.depth_test);
            // Exactly white: the caller's 0.1, 0.2, 0.3, 0.4 must not tint or fade an instance.
            for (int k = 0; k < 4; k++) EXPECT_EQ(s.colour[k], 1.0f);
            if (metal) {
                EXPECT_FALSE(s.blend);
                EXPECT_TRUE(s.cull);
                EXPECT_EQ(s.cull_mode, GL_BACK);
                EXPECT_EQ(s.front_face, GL_CCW);
                EXPECT_EQ(s.depth_func, GL_LEQUAL);
                continue;
            }
            EXPECT_NEAR(s.intensity, c.intensity, EPS);
            EXPECT_TRUE(s.blend);
            EXPECT_EQ(s.blend_src, GL_ONE);
            EXPECT_EQ(s.blend_dst, GL_ONE);
            // From 0.5 on the additive pass goes over metal drawn from the same list. GL_LEQUAL
            // lets its fragments through at the very depth the metal wrote, where GL_LESS would
            // reject them.
            if (c.phase < 0.5f) {
                // Glow alone: two-sided, no depth writes, the caller's depth function.
                EXPECT_FALSE(s.cull);
                EXPECT_FALSE(s.depth_mask);
                EXPECT_EQ(s.depth_func, GL_GREATER);
            } else {
                EXPECT_TRUE(s.cull);
                EXPECT_EQ(s.cull_mode, GL_BACK);
                EXPECT_EQ(s.front_face, GL_CCW);
                EXPECT_EQ(s.depth_func, GL_LEQUAL);
            }
        }
        // Instance transform: the caller's translation, then the turn, the lift
        // along the turned y axis and the scale.
        for (const Seen& s : seen) {
            const float* m = s.modelview;
            // A turn keeps lengths, so the y column is as long as the scale.
            const float y_length = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
            EXPECT_NEAR(y_length, scale, EPS);
            // Dividing by the scale leaves the unit direction of the turned y axis, so the lift
            // itself is not scaled. For an unturned instance the column is (0, 2, 0) and the
            // translation becomes (1, 2 + 3 * 2 / 2, 3) = (1, 5, 3).
            EXPECT_NEAR(m[12], 1 + lift * m[4] / scale, EPS);
            EXPECT_NEAR(m[13], 2 + lift * m[5] / scale, EPS);
            EXPECT_NEAR(m[14], 3 + lift * m[6] / scale, EPS);
        }

        // Everything as the caller left it, except the depth mask, which is on.
        GLint v = 0;
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        glGetIntegerv(GL_BLEND_SRC, &v);
        EXPECT_EQ(v, GL_DST_COLOR);
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        glGetIntegerv(GL_CULL_FACE_MODE, &v);
        EXPECT_EQ(v, GL_FRONT);
        glGetIntegerv(GL_FRONT_FACE, &v);
        EXPECT_EQ(v, GL_CW);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        glGetIntegerv(GL_DEPTH_FUNC, &v);
        EXPECT_EQ(v, GL_GREATER);
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_TRUE(mask);
        glGetIntegerv(GL_MATRIX_MODE, &v);
        EXPECT_EQ(v, GL_MODELVIEW);
        GLfloat colour[4] = {};
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_NEAR(colour[0], 0.1f, 1e-6f);
        EXPECT_NEAR(colour[3], 0.4f, 1e-6f);
        GLfloat mv[16] = {};
        glGetFloatv(GL_MODELVIEW_MATRIX, mv);
        // Compared exactly, because restoring a saved matrix involves no arithmetic.
        EXPECT_EQ(mv[12], 1.0f);
        EXPECT_EQ(mv[13], 2.0f);
        EXPECT_EQ(mv[14], 3.0f);
        EXPECT_EQ(mv[0], 1.0f);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

// What each pass draws with: the metal picture as a sphere map, tinted by the
// mesh's colour; or the band ramp of this phase and intensity, replacing it.
struct TextureSeen {
    int pass = 0;
    bool texture_2d = false;
    bool texture_1d = false;
    GLint bound_2d = 0;
    GLint bound_1d = 0;
    bool gen_s = false;
    bool gen_t = false;
    GLint gen_mode_s = 0;
    GLint env = 0;
    // Filled for the additive pass only; empty for metal.
    std::vector<uint8_t> ramp;
};

std::vector<TextureSeen> textures_seen;

void record_texture(int pass, int, float)
{
    TextureSeen t;
    t.pass = pass;
    t.texture_2d = glIsEnabled(GL_TEXTURE_2D);
    t.texture_1d = glIsEnabled(GL_TEXTURE_1D);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &t.bound_2d);
    glGetIntegerv(GL_TEXTURE_BINDING_1D, &t.bound_1d);
    t.gen_s = glIsEnabled(GL_TEXTURE_GEN_S);
    t.gen_t = glIsEnabled(GL_TEXTURE_GEN_T);
    glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &t.gen_mode_s);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &t.env);
    // The ramp is read back while it is bound, since the one ramp texture gets new contents for
    // another phase.
    if (pass == 1) {
        t.ramp.resize(4 * RAMP_TEXELS);
        // Rows are packed without padding, so the read fills exactly the 4 bytes per texel
        // reserved above.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.ramp.data());
    }
    textures_seen.push_back(t);
}

TEST_F(Shaded, EachPassDrawsWithItsTexture)
{
    struct Case {
        float phase;
        float intensity;  // of the additive pass
        int metal, additive;
    } const cases[] = {
        {0.0f, 0.0f, 0, 2}, {0.3f, 1.2f, 0, 2}, {0.5f, 2.0f, 2, 2}, {0.625f, 1.5f, 2, 2}, {1.0f, 0.0f, 2, 0},
    };
    // Takes the place of the hook SetUp installed, so seen stays empty in this test.
    shaded_instance_hook = record_texture;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase);
        textures_seen.clear();
        // Both switches start off, so finding either on after the draw means a pass left it
        // behind.
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_1D);
        draw_shaded_object(list, c.phase, 0, 2, 1.0f, 0.0f);
        ASSERT_EQ((int)textures_seen.size(), c.metal + c.additive);
        std::vector<uint8_t> expected_ramp(4 * RAMP_TEXELS);
        // Built by the same row function the geometry code offers, so the comparison checks that
        // the right phase and intensity reached the texture, not the colours themselves.
        fill_band_row(c.phase, c.intensity, expected_ramp.data());
        for (const TextureSeen& t : textures_seen) {
            if (t.pass == 0) {
                EXPECT_TRUE(t.texture_2d);
                EXPECT_FALSE(t.texture_1d);
                EXPECT_EQ(t.bound_2d, (GLint)tex_metal->name);
                EXPECT_TRUE(t.gen_s);
                EXPECT_TRUE(t.gen_t);
                EXPECT_EQ(t.gen_mode_s, GL_SPHERE_MAP);
                EXPECT_EQ(t.env, GL_MODULATE);
            } else {
                EXPECT_FALSE(t.texture_2d);
                EXPECT_TRUE(t.texture_1d);
                EXPECT_EQ(t.bound_1d, (GLint)ramp_texture);
                EXPECT_FALSE(t.gen_s);
                EXPECT_FALSE(t.gen_t);
                EXPECT_EQ(t.env, GL_REPLACE);
                EXPECT_EQ(t.ramp, expected_ramp) << "band_ramp_blue(phase, intensity)";
            }
        }
        // Texturing switches come back with the attributes.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
    }
}

struct OrientationCase {
    int preset;
    // Where the object's +y pole ends up.
    float x, y, z;
};

// The +y axis turned by angle degrees about the horizontal axis (a, 0, b).
OrientationCase diagonal(int preset, float degrees, float a, float b)
{
    // Turning +y about the unit axis k gives cos(t) * y + sin(t) * (k x y), and (a, 0, b) x (0, 1,
    // 0) is (-b, 0, a). Dividing by the axis length makes k a unit vector. Preset 6, 50 degrees
    // about (1, 0, 1), has s = 0.766 / 1.414 = 0.542 and puts the pole at (-0.542, 0.643, 0.542).
    const double t = degrees * M_PI / 180.0;
    const double s = std::sin(t) / std::sqrt(a * a + b * b);
    return {preset, (float)(-b * s), (float)std::cos(t), (float)(a * s)};
}

TEST_F(Shaded, OrientationPresets)
{
    // Presets 0 to 5 send the pole along the six axis directions, 6 to 9 tilt it by 50 degrees and
    // 10 to 13 by 130. Numbers outside 0 to 13 must leave the matrix alone.
    const OrientationCase cases[] = {
        {0, 0, 1, 0},
        {1, 0, -1, 0},
        {2, -1, 0, 0},
        {3, 0, 0, 1},
        {4, 1, 0, 0},
        {5, 0, 0, -1},
        diagonal(6, 50, 1, 1),
        diagonal(7, 50, -1, 1),
        diagonal(8, 50, -1, -1),
        diagonal(9, 50, 1, -1),
        diagonal(10, 130, 1, 1),
        diagonal(11, 130, -1, 1),
        diagonal(12, 130, -1, -1),
        diagonal(13, 130, 1, -1),
        {14, 0, 1, 0},
        {-1, 0, 1, 0},
        {100, 0, 1, 0},
    };
    for (const OrientationCase& c : cases) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        apply_orientation(c.preset);
        GLfloat m[16] = {};
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        EXPECT_NEAR(m[4], c.x, EPS) << c.preset;
        EXPECT_NEAR(m[5], c.y, EPS) << c.preset;
        EXPECT_NEAR(m[6], c.z, EPS) << c.preset;
        if (c.preset < 0 || c.preset > 13) {
            // Elements 0, 5, 10 and 15 are the diagonal, so this demands the exact identity and
            // not merely an upright pole.
            for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], k % 5 == 0 ? 1.0f : 0.0f) << c.preset;
        }
    }
}

// The glow alone leaves the depth buffer untouched; the metal writes it.
TEST_F(Shaded, DepthWritesByPhase)
{
    ShellGrid* grid = new ShellGrid();
    fill_box(*grid, 0, 0, 1, 32, 32, 2, 1);
    const GLuint shell = glGenLists(1);
    glNewList(shell, GL_COMPILE);
    build_shell_mesh(*grid, 32, 32, 8);
    glEndList();
    // The display list holds its own copy of the vertices once compiled, so the grid can go before
    // anything is drawn.
    delete grid;
    shaded_instance_hook = nullptr;

    struct DepthCase {
        float phase;
        bool writes;
    };
    // The phases lie on both sides of 0.5, where metal starts to be drawn.
    const DepthCase cases[] = {{0.0f, false}, {0.25f, false}, {0.5f, true}, {1.0f, true}};
    for (const DepthCase& c : cases) {
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Depth is (8 - z) / 16 here, so z = 0 lands on 0.5 and a surface nearer the viewer, such
        // as z = 1, on 0.4375. Each pixel covers 0.25 units, which puts pixel (32, 32) at x = y =
        // 0.125, next to the origin.
        glOrtho(-8, 8, -8, 8, -8, 8);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Must come before glClear, which skips the depth buffer while the mask is off.
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The glow alone keeps the caller's depth function. With this one its fragments pass
        // against the cleared 1.0, so an unchanged depth is due to the mask and not to a failed
        // test.
        glDepthFunc(GL_LEQUAL);
        draw_shaded_object(shell, c.phase, 0, 1, 1.0f, 0.0f);
        GLfloat depth = 0.0f;
        glReadPixels(32, 32, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        if (c.writes)
            EXPECT_LT(depth, 0.5f) << c.phase;
        else
            EXPECT_EQ(depth, 1.0f) << c.phase;
    }
    // TearDown resets only the modelview matrix, so the projection has to be undone here.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glDeleteLists(shell, 1);
}

}  // namespace

// The scene groups: what each calls, in which order, with which arguments and
// under which matrix and colour, and that each leaves the matrix stack as it found it.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "geometry/geometry.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <string>
#include <vector>

namespace {

// One callee invocation: its arguments, with the GL state copied at that moment. The copy is
// needed because the checks run only after the group has returned, when a pushing group has
// already restored its matrix.
struct Call {
    std::string name;
    float x = 0.0f;
    int a = 0;
    int b = 0;
    float matrix[16] = {};
    float colour[4] = {};
    int stack_depth = 0;
};

// Filled by record in call order, so the index is the position within the group. It lives across
// groups and must be cleared before a group whose calls are to be counted.
std::vector<Call> calls;
// A callee that turns the modelview and leaves it turned (the groups that
// push must not let it through).
bool untidy_callees = false;

void record(const char* name, float x, int a, int b)
{
    Call call;
    call.name = name;
    call.x = x;
    call.a = a;
    call.b = b;
    glGetFloatv(GL_MODELVIEW_MATRIX, call.matrix);
    glGetFloatv(GL_CURRENT_COLOR, call.colour);
    // The depth includes the matrix in use: an untouched stack reads 1, and 2 inside one push.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &call.stack_depth);
    calls.push_back(call);
    if (untidy_callees) glRotatef(33.0f, 1, 1, 0);
}

void random_spheres(float x, int mode)
{
    record("random_spheres", x, mode, 0);
}
void plated_sphere(float x, int mode, int scale)
{
    record("plated_sphere", x, mode, scale);
}
// Has neither mode nor scale, so zeros are recorded and the expected rows carry zeros too.
void music_sphere(float x)
{
    record("music_sphere", x, 0, 0);
}
void ribbed_sphere_a(float x, int mode, int scale)
{
    record("ribbed_sphere_a", x, mode, scale);
}
void ribbed_sphere_b(float x, int mode, int scale)
{
    record("ribbed_sphere_b", x, mode, scale);
}
void belted_sphere(float x, int mode, int scale)
{
    record("belted_sphere", x, mode, scale);
}
void metal_blob(float x, int size)
{
    record("metal_blob", x, size, 0);
}
void metal_column(float x, int size)
{
    record("metal_column", x, size, 0);
}
void ramp_sphere(float x, int size)
{
    record("ramp_sphere", x, size, 0);
}
void ramp_terraces(float x, int size)
{
    record("ramp_terraces", x, size, 0);
}
void ramp_tube(float x, int size)
{
    record("ramp_tube", x, size, 0);
}
void ramp_discs(float x, int size)
{
    record("ramp_discs", x, size, 0);
}

// Initialised by position, so the order must follow the fields of SceneGroupCalls. Several
// recorders share a signature, and swapping two of those would still compile.
const SceneGroupCalls RECORDERS = {
    random_spheres, plated_sphere, music_sphere, ribbed_sphere_a, ribbed_sphere_b, belted_sphere,
    metal_blob,     metal_column,  ramp_sphere,  ramp_terraces,   ramp_tube,       ramp_discs,
};

typedef void (*Group)(float);
// The index is the group number used in GroupCase and in the loops below.
const Group GROUPS[4] = {draw_scene_group_0, draw_scene_group_1, draw_scene_group_2, draw_scene_group_3};

class SceneGroups : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(64, 64);
        // Saved before the recorders go in, so that TearDown can hand the real callees to later
        // tests.
        real = scene_group_calls;
        scene_group_calls = RECORDERS;
        calls.clear();
        untidy_callees = false;
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // A caller matrix other than identity: a group that loaded its own matrix instead of
        // multiplying onto this one would fail the comparison.
        glTranslatef(1, 2, -30);
    }
    void TearDown() override
    {
        scene_group_calls = real;
        untidy_callees = false;
        // GL holds an error until it is read, so this one check covers the whole test body.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    SceneGroupCalls real = {};
};

struct Expected {
    const char* name;
    float x;
    int a;
    int b;
};

struct GroupCase {
    int group;
    float x;
    std::vector<Expected> calls;
    float scale;      // of the modelview at every call, on top of the caller's
    bool own_colour;  // white at every call
    // Decides the stack depth expected inside the callees: 2 with a push, 1 without.
    bool pushes;
};

TEST_F(SceneGroups, CallOrderArgumentsMatrixAndColour)
{
    // Group 1, for example, must call metal_blob(2.5, 20) and then belted_sphere(2.5, 1, 5), both
    // in white, one push deep and under the caller's matrix scaled by 0.6.
    const GroupCase cases[] = {
        {0, 5.0f, {{"random_spheres", 5.0f, 1, 0}, {"ramp_sphere", 5.0f, 100, 0}}, 1.0f, false, false},
        {1, 2.5f, {{"metal_blob", 2.5f, 20, 0}, {"belted_sphere", 2.5f, 1, 5}}, 0.6f, true, true},
        // The objects get x + 1, the ramp layers x.
        {2,
         3.0f,
         {{"plated_sphere", 4.0f, 1, 2},
          {"music_sphere", 4.0f, 0, 0},
          {"ramp_terraces", 3.0f, 40, 0},
          {"ramp_discs", 3.0f, 10, 0}},
         1.0f,
         false,
         false},
        // The ribbed twins turn opposite ways.
        {3,
         1.25f,
         {{"metal_column", 1.25f, 5, 0},
          {"ribbed_sphere_a", 1.25f, 1, 5},
          {"ribbed_sphere_b", -1.25f, 1, 4},
          {"ramp_tube", 1.25f, 35, 0}},
         1.0f,
         true,
         true},
    };
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "group " << c.group);
        calls.clear();
        GLfloat caller[16];
        // Read again for each case, so the expectation is relative to the matrix this group was
        // really given.
        glGetFloatv(GL_MODELVIEW_MATRIX, caller);
        // No component is 1, so a colour inherited from the caller cannot be mistaken for the
        // white that groups 1 and 3 set.
        glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
        GROUPS[c.group](c.x);
        // Fatal on purpose: the loop uses one index for both lists and would read past the shorter
        // one.
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t n = 0; n < calls.size(); n++) {
            const Call& got = calls[n];
            const Expected& want = c.calls[n];
            EXPECT_EQ(got.name, want.name) << "call " << n;
            EXPECT_FLOAT_EQ(got.x, want.x) << want.name;
            EXPECT_EQ(got.a, want.a) << want.name;
            EXPECT_EQ(got.b, want.b) << want.name;
            EXPECT_EQ(got.stack_depth, c.pushes ? 2 : 1) << want.name;
            // GL stores a matrix column by column, with the translation in elements 12 to 14. In
            // group 1 the diagonal goes from 1 to 0.6 while the -30 in element 14 stays.
            for (int i = 0; i < 16; i++) {
                // Scaling on the right multiplies the first three columns.
                const float want_m = i < 12 ? caller[i] * c.scale : caller[i];
                EXPECT_NEAR(got.matrix[i], want_m, 1e-5f) << want.name << " element " << i;
            }
            if (c.own_colour) {
                for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(got.colour[k], 1.0f) << want.name;
            } else {
                EXPECT_FLOAT_EQ(got.colour[0], 0.1f) << want.name;
            }
        }
    }
}

// Groups 1 and 3 push and pop around their callees, so even a callee that
// leaves the matrix turned does not turn what comes after the group.
TEST_F(SceneGroups, PushingGroupsUndoTheirCallees)
{
    // Each recorder now adds a 33 degree turn after recording, which would pile up in the caller's
    // matrix if the group did not pop. Groups 0 and 2 do not push, so they are left out of the
    // loop.
    untidy_callees = true;
    for (int group : {1, 3}) {
        SCOPED_TRACE(group);
        GLfloat before[16];
        GLfloat after[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, before);
        GROUPS[group](1.5f);
        glGetFloatv(GL_MODELVIEW_MATRIX, after);
        for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(after[i], before[i]);
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        // Equal matrices alone would not reveal an extra push, because a push duplicates the top;
        // the depth does.
        EXPECT_EQ(depth, 1);
    }
}

// With the real objects, surfaces and layers every group leaves the matrix
// and attribute stacks as deep as it found them and raises no GL error.
TEST_F(SceneGroups, RealCalleesKeepTheStacksBalanced)
{
    // Undoes the swap made by SetUp for this test alone.
    scene_group_calls = real;
    // A nonzero ramp_texture is taken as the sign that the objects and the texture have been built
    // already.
    if (ramp_texture == 0) {
        build_objects();
        make_ramp_texture();
    }
    // Static because tex_metal goes on pointing at it after the test returns.
    static Texture stand_in;
    if (!tex_metal) {
        glGenTextures(1, &stand_in.name);
        glBindTexture(GL_TEXTURE_2D, stand_in.name);
        const uint8_t white[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        stand_in.scale.x = stand_in.scale.y = stand_in.scale.z = 1.0f;
        stand_in.width = stand_in.height = 1;
        tex_metal = &stand_in;
    }
    band_total[0] = 9.0f;
    band_total[1] = 4.0f;
    band_total[2] = 6.0f;
    band_total[3] = 12.0f;
    for (int group = 0; group < 4; group++) {
        for (float x : {2.25f, 2.75f, 9.5f}) {
            SCOPED_TRACE(::testing::Message() << "group " << group << " x " << x);
            float black[4] = {0, 0, 0, 1};
            begin_frame(black);
            set_perspective(90.0f, 0);
            glTranslatef(0, 0, -32);
            GLint modelview = 0, texture_stack = 0, attributes = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview);
            glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attributes);
            glMatrixMode(GL_TEXTURE);
            glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &texture_stack);
            // The group must start in modelview mode, since its matrix calls act on whichever
            // stack is selected.
            glMatrixMode(GL_MODELVIEW);
            GROUPS[group](x);
            GLint v = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &v);
            EXPECT_EQ(v, modelview);
            glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &v);
            EXPECT_EQ(v, attributes);
            // Has to be read before the switch to GL_TEXTURE below, which would overwrite the mode
            // the group left behind.
            glGetIntegerv(GL_MATRIX_MODE, &v);
            EXPECT_EQ(v, GL_MODELVIEW);
            glMatrixMode(GL_TEXTURE);
            glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &v);
            glMatrixMode(GL_MODELVIEW);
            EXPECT_EQ(v, texture_stack);
            EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        }
    }
    // The band values are global, so they are zeroed here rather than left to later tests.
    for (float& b : band_total) b = 0.0f;
}

}  // namespace

// The object operations on a real GL context: the start-up build order and
// seed, the instances each operation draws with their turns and lifts, and
// the mesh each display list holds.
#include "geometry/geometry.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "scenes/scenes.h"  // draw_belted_sphere
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace {

const float EPS = 1e-5f;

std::unique_ptr<ShellGrid> new_grid()
{
    return std::unique_ptr<ShellGrid>(new ShellGrid());
}

bool same(const ShellGrid& a, const ShellGrid& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void reset_analysis()
{
    for (int b = 0; b < 4; b++) {
        band_total[b] = 0.0f;
        beat_count[b] = 0;
    }
}

// ---- the display lists on GL ----

struct Drawn {
    int pass;
    int instance;
    float scale;
    float lift[3];  // instance origin relative to the caller's
    float x_axis[3];
    float y_axis[3];
};

std::vector<Drawn> drawn;

void record_instance(int pass, int instance, float)
{
    GLfloat m[16] = {};
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    Drawn d;
    d.pass = pass;
    d.instance = instance;
    d.scale = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
    for (int k = 0; k < 3; k++) {
        d.lift[k] = m[12 + k];
        d.x_axis[k] = m[k] / d.scale;
        d.y_axis[k] = m[4 + k] / d.scale;
    }
    drawn.push_back(d);
}

Texture stand_in_metal;

class Objects : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(64, 64);
        if (!tex_metal) {
            GLuint name = 0;
            const unsigned char grey[4] = {128, 128, 128, 255};
            glGenTextures(1, &name);
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
            stand_in_metal.name = name;
            stand_in_metal.scale.x = stand_in_metal.scale.y = stand_in_metal.scale.z = 1.0f;
            tex_metal = &stand_in_metal;
        }
        reset_analysis();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawn.clear();
        shaded_instance_hook = record_instance;
    }
    void TearDown() override
    {
        shaded_instance_hook = nullptr;
        reset_analysis();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// Built twice from one seed: the same designs, in the start-up order, with
// 36 fresh lists and the ramp texture name generated.
TEST_F(Objects, BuildOrderAndSameSeedSameDesigns)
{
    auto belted = new_grid();
    auto ribbed_a = new_grid();
    auto ribbed_b = new_grid();
    std::unique_ptr<ShellGrid[]> randoms(new ShellGrid[32]);
    srand(4242);
    design_belted_sphere(*belted);
    design_ribbed_sphere(*ribbed_a);
    design_ribbed_sphere(*ribbed_b);
    for (int g = 0; g < 32; g++) design_random_sphere(randoms[g]);

    for (int run = 0; run < 2; run++) {
        srand(4242);
        build_objects();
        EXPECT_TRUE(same(belted_grid, *belted)) << run;
        EXPECT_TRUE(same(ribbed_grid_a, *ribbed_a)) << run;
        EXPECT_TRUE(same(ribbed_grid_b, *ribbed_b)) << run;
        for (int g = 0; g < 32; g++) EXPECT_TRUE(same(random_grids[g], randoms[g])) << run << " grid " << g;
        std::set<uint32_t> names = {plated_list, ribbed_list_a, ribbed_list_b, belted_list};
        names.insert(random_lists, random_lists + 32);
        EXPECT_EQ(names.size(), 36u);
        for (uint32_t name : names) EXPECT_TRUE(glIsList(name)) << name;
    }
    // A different seed gives different random designs.
    srand(4243);
    build_objects();
    int differing = 0;
    for (int g = 0; g < 32; g++) differing += !same(random_grids[g], randoms[g]);
    EXPECT_GT(differing, 0);
}

struct DrawCase {
    const char* what;
    void (*draw)();
    int metal, additive;
    std::vector<float> scales;  // of the metal instances, in order
};

TEST_F(Objects, DrawModes)
{
    if (ramp_texture == 0) {
        build_objects();
        make_ramp_texture();
    }
    const DrawCase cases[] = {
        {"plated at phase 0.75", [] { draw_plated_sphere(0.75f, 1, 2); }, 1, 1, {2}},
        {"plated at phase 1", [] { draw_plated_sphere(1.0f, 1, 2); }, 1, 0, {2}},
        {"ribbed a", [] { draw_ribbed_sphere_a(0.3f, 1, 5); }, 1, 0, {5}},
        {"ribbed b", [] { draw_ribbed_sphere_b(-0.3f, 1, 4); }, 1, 0, {4}},
        {"belted: three nested copies", [] { draw_belted_sphere(1.7f, 1, 5); }, 3, 0, {5, 6.5f, 8.125f}},
        {"random spheres at 2.25",
         [] { draw_random_spheres(2.25f, 1); },
         6 + 8 + 6 + 8,
         8,
         {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f, 2.5f,
          3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 3.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f}},
        {"mode 2 does nothing",
         [] {
             draw_plated_sphere(1, 2, 1);
             draw_ribbed_sphere_a(0, 2, 1);
             draw_ribbed_sphere_b(0, 7, 1);
             draw_belted_sphere(0, -1, 1);
             draw_random_spheres(2.25f, 3);
         },
         0,
         0,
         {}},
    };
    for (const DrawCase& c : cases) {
        const uint32_t lists_before = plated_list + belted_list + ribbed_list_a + ribbed_list_b + random_lists[0];
        drawn.clear();
        c.draw();
        int metal = 0;
        int additive = 0;
        for (const Drawn& d : drawn) {
            if (d.pass == 0) {
                ASSERT_LT(metal, (int)c.scales.size()) << c.what;
                EXPECT_NEAR(d.scale, c.scales[metal], 1e-4f) << c.what << " instance " << metal;
                metal++;
            } else {
                additive++;
            }
        }
        EXPECT_EQ(metal, c.metal) << c.what;
        EXPECT_EQ(additive, c.additive) << c.what;
        EXPECT_EQ(plated_list + belted_list + ribbed_list_a + ribbed_list_b + random_lists[0], lists_before) << c.what;
        GLfloat m[16] = {};
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], k % 5 == 0 ? 1.0f : 0.0f) << c.what;
    }
}

TEST_F(Objects, RibbedSphereTurnsAboutY)
{
    if (ramp_texture == 0) {
        build_objects();
        make_ramp_texture();
    }
    struct TurnCase {
        float turn;
        float x_axis[3];  // where the object's +x ends up; the pole stays on +y
    } const cases[] = {
        {0.0f, {1, 0, 0}},
        {0.25f, {0, 0, -1}},
        {0.5f, {-1, 0, 0}},
        {-0.25f, {0, 0, 1}},
        {1.125f, {0.70710678f, 0, -0.70710678f}},
    };
    for (const TurnCase& c : cases) {
        for (void (*draw)(float, int, int) : {draw_ribbed_sphere_a, draw_ribbed_sphere_b}) {
            drawn.clear();
            draw(c.turn, 1, 1);
            ASSERT_EQ(drawn.size(), 1u);
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(drawn[0].x_axis[k], c.x_axis[k], 1e-5f) << c.turn << " axis " << k;
                EXPECT_NEAR(drawn[0].y_axis[k], k == 1 ? 1.0f : 0.0f, 1e-5f) << c.turn;
            }
        }
    }
}

// The three belted copies spin on top of one another about three axes that
// the bass tilts: quarter turn about z, then 257, 312 and 297 degrees per time unit.
TEST_F(Objects, BeltedCopiesAccumulateTheirTurns)
{
    if (ramp_texture == 0) {
        build_objects();
        make_ramp_texture();
    }
    struct BeltCase {
        float time, bass;
    } const cases[] = {{0.0f, 0.0f}, {0.3f, 0.0f}, {0.3f, 40.0f}, {1.7f, 250.0f}};
    for (const BeltCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << " bass " << c.bass);
        band_total[0] = c.bass;
        const float k = 0.0025f * c.bass;
        // The expected frames, composed by the GL from the listed turns.
        GLfloat frames[3][16] = {};
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90, 0, 0, 1);
        glRotatef(257 * c.time, k, 1, -k);
        glGetFloatv(GL_MODELVIEW_MATRIX, frames[0]);
        glRotatef(312 * c.time, 1, -k, k);
        glGetFloatv(GL_MODELVIEW_MATRIX, frames[1]);
        glRotatef(297 * c.time, -k, k, 1);
        glGetFloatv(GL_MODELVIEW_MATRIX, frames[2]);
        glLoadIdentity();

        drawn.clear();
        draw_belted_sphere(c.time, 1, 2);
        ASSERT_EQ(drawn.size(), 3u);
        const float scales[3] = {2.0f, 2.6f, 3.25f};
        for (int n = 0; n < 3; n++) {
            EXPECT_NEAR(drawn[n].scale, scales[n], 1e-4f) << "copy " << n;
            for (int a = 0; a < 3; a++) {
                EXPECT_NEAR(drawn[n].x_axis[a], frames[n][a], 1e-4f) << "copy " << n << " x axis " << a;
                EXPECT_NEAR(drawn[n].y_axis[a], frames[n][4 + a], 1e-4f) << "copy " << n << " y axis " << a;
                EXPECT_NEAR(drawn[n].lift[a], 0.0f, 1e-4f) << "copy " << n;
            }
        }
    }
}

// ---- what the lists hold ----

// The triangles a list sends, through GL feedback, with the whole shell (radius
// up to 6) in view and nothing culled.
std::vector<GLfloat> feedback_of(GLuint list)
{
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-8, 8, -8, 8, -8, 8);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    std::vector<GLfloat> buffer(1 << 20);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glCallList(list);
    const GLint used = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    EXPECT_GE(used, 0) << "feedback buffer too small";
    buffer.resize(used > 0 ? (size_t)used : 0);
    return buffer;
}

// The mesh of a grid scanned with the given counts, as a list of its own.
std::vector<GLfloat> feedback_of_mesh(const ShellGrid& grid, int columns, int rows, int layers)
{
    const GLuint list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    build_shell_mesh(grid, columns, rows, layers);
    glEndList();
    std::vector<GLfloat> sent = feedback_of(list);
    glDeleteLists(list, 1);
    return sent;
}

int triangles_in(const ShellGrid& grid, int columns, int rows, int layers)
{
    int faces = 0;
    find_shell_faces(
        grid, columns, rows, layers, [](const ShellFace&, void* n) { ++*static_cast<int*>(n); }, &faces);
    return 2 * faces;
}

// Every start-up list holds the whole 32 x 32 x 8 mesh of its own grid; the
// music sphere's holds the first 8 rows and 5 layers of the current design.
TEST_F(Objects, ListsHoldTheMeshOfTheirGrid)
{
    srand(99);
    build_objects();
    struct ListCase {
        const char* what;
        GLuint list;
        const ShellGrid* grid;
    } const cases[] = {
        {"plated", plated_list, &plated_grid},
        {"ribbed a", ribbed_list_a, &ribbed_grid_a},
        {"ribbed b", ribbed_list_b, &ribbed_grid_b},
        {"belted", belted_list, &belted_grid},
        {"random 0", random_lists[0], &random_grids[0]},
        {"random 17", random_lists[17], &random_grids[17]},
        {"random 31", random_lists[31], &random_grids[31]},
    };
    // Each triangle: token, count, three vertices of x y z, r g b a, s t r q.
    const size_t TRIANGLE_FLOATS = 2 + 3 * 11;
    for (const ListCase& c : cases) {
        const std::vector<GLfloat> sent = feedback_of(c.list);
        EXPECT_EQ(sent.size(), (size_t)triangles_in(*c.grid, 32, 32, 8) * TRIANGLE_FLOATS) << c.what;
        EXPECT_GT(sent.size(), 0u) << c.what;
        EXPECT_TRUE(sent == feedback_of_mesh(*c.grid, 32, 32, 8)) << c.what;
    }

    const float totals[3][4] = {{0, 0, 0, 0}, {9, 4, 3, 12}, {2, 1, 0, 5}};
    for (const auto& t : totals) {
        for (int b = 0; b < 4; b++) {
            band_total[b] = t[b];
            beat_count[b] = (int)t[b];
        }
        draw_music_sphere(1.0f);
        const std::vector<GLfloat> sent = feedback_of(music_list);
        EXPECT_EQ(sent.size(), (size_t)triangles_in(music_grid, 32, 8, 5) * TRIANGLE_FLOATS) << t[0];
        EXPECT_GT(sent.size(), 0u) << t[0];
        EXPECT_TRUE(sent == feedback_of_mesh(music_grid, 32, 8, 5)) << t[0];
    }
}

// Six copies along the axes, each scaled 3 and pushed out by a fifth of the
// bass total; the same list name is recompiled on every call.
TEST_F(Objects, MusicSphereCopiesAndLift)
{
    const float directions[6][3] = {{0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}};
    band_total[0] = 100.0f;
    const int64_t calls = music_calls;
    draw_music_sphere(1.0f);
    const uint32_t list = music_list;
    EXPECT_NE(list, 0u);
    EXPECT_EQ(music_calls, calls + 1);
    ASSERT_EQ(drawn.size(), 6u);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(drawn[i].pass, 0);
        EXPECT_EQ(drawn[i].instance, i);
        EXPECT_NEAR(drawn[i].scale, 3.0f, EPS);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(drawn[i].lift[k], 20.0f * directions[i][k], 1e-4f) << i;
    }
    reset_analysis();
    drawn.clear();
    draw_music_sphere(0.25f);
    EXPECT_EQ(music_list, list);
    ASSERT_EQ(drawn.size(), 6u);
    for (const Drawn& d : drawn) {
        EXPECT_EQ(d.pass, 1);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(d.lift[k], 0.0f, EPS);
    }
}

}  // namespace

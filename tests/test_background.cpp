// The background box (face table, winding, draw flags) and the grid planes,
// drawn on a real Mesa context and read back.
#include "scenes/scenes.h"
#include "app/app.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "overlay/overlay.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>

namespace {

const int SIZE = 128;

// A 2 x 2 nearest-filtered picture: row 0 (t = 0) one colour, row 1 another.
Texture* two_row_texture(const uint8_t top[3], const uint8_t bottom[3])
{
    uint8_t texels[16] = {0};
    for (int i = 0; i < 2; i++) {
        for (int c = 0; c < 3; c++) {
            texels[i * 4 + c] = top[c];
            texels[8 + i * 4 + c] = bottom[c];
        }
        texels[i * 4 + 3] = 255;
        texels[8 + i * 4 + 3] = 255;
    }
    Texture* t = new Texture();
    glGenTextures(1, &t->name);
    glBindTexture(GL_TEXTURE_2D, t->name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    t->scale = make_vector(1, 1, 1);
    t->width = 2;
    t->height = 2;
    t->flags = TEX_NEAREST | TEX_CLAMP;
    return t;
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(int x, int y)
{
    uint8_t p[4] = {0};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

class Background : public ::testing::Test {
protected:
    Texture* faces[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    void SetUp() override
    {
        open_test_context(SIZE, SIZE);
        // Picture k: red 40k + 20; its top row green, its bottom row blue.
        for (int k = 0; k < 6; k++) {
            const uint8_t top[3] = {(uint8_t)(40 * k + 20), 200, 0};
            const uint8_t bottom[3] = {(uint8_t)(40 * k + 20), 0, 200};
            faces[k] = two_row_texture(top, bottom);
        }
    }
    void TearDown() override
    {
        for (Texture* t : faces) {
            glDeleteTextures(1, &t->name);
            delete t;
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    // A 90-degree view from the centre of the box along a direction.
    void look(float dx, float dy, float dz, float ux, float uy, float uz)
    {
        const float black[4] = {0, 0, 0, 0};
        begin_frame(black);
        set_perspective(90.0f, 0);
        gluLookAt(0, 0, 0, dx, dy, dz, ux, uy, uz);
        glColor4f(1, 1, 1, 0);
        glScalef(10.0f, 10.0f, 10.0f);
    }
};

struct View {
    const char* name;
    float d[3];
    float up[3];
    int texture;
};
// Which picture each way out of the box shows.
const View VIEWS[] = {
    {"+x", {1, 0, 0}, {0, 1, 0}, 0}, {"-z", {0, 0, -1}, {0, 1, 0}, 5}, {"-x", {-1, 0, 0}, {0, 1, 0}, 3},
    {"+z", {0, 0, 1}, {0, 1, 0}, 2}, {"+y", {0, 1, 0}, {0, 0, -1}, 1}, {"-y", {0, -1, 0}, {0, 0, 1}, 4},
};

// With back faces culled every face still shows from inside: the face table
// is wound counter-clockwise as seen from the centre.
TEST_F(Background, EachFaceShowsItsPictureFromInside)
{
    for (const View& v : VIEWS) {
        look(v.d[0], v.d[1], v.d[2], v.up[0], v.up[1], v.up[2]);
        draw_skybox(faces, 0);
        const Rgb upper = pixel(SIZE / 2, SIZE * 3 / 4);
        const Rgb lower = pixel(SIZE / 2, SIZE / 4);
        EXPECT_EQ(upper.r, 40 * v.texture + 20) << v.name;
        EXPECT_EQ(lower.r, 40 * v.texture + 20) << v.name;
        // The side faces have their picture's top row at the top.
        if (v.d[1] == 0.0f) {
            EXPECT_EQ(upper.g, 200) << v.name;
            EXPECT_EQ(lower.b, 200) << v.name;
        }
    }
}

TEST_F(Background, CullingFrontFacesHidesTheBoxFromInside)
{
    for (const View& v : VIEWS) {
        look(v.d[0], v.d[1], v.d[2], v.up[0], v.up[1], v.up[2]);
        draw_skybox(faces, DRAW_CULL_FRONT);
        const Rgb centre = pixel(SIZE / 2, SIZE / 2);
        EXPECT_EQ(centre.r + centre.g + centre.b, 0) << v.name;
    }
}

TEST_F(Background, TheShowsFlagsLeaveTheDepthBufferEmpty)
{
    struct Case {
        uint32_t flags;
        bool depth_written;
    };
    const Case cases[] = {{DRAW_NO_CULL | DRAW_NO_DEPTH, false}, {0, true}, {DRAW_DEPTH_NO_WRITE, false}};
    for (const Case& c : cases) {
        look(1, 0, 0, 0, 1, 0);
        draw_skybox(faces, c.flags);
        float depth = 0.0f;
        glReadPixels(SIZE / 2, SIZE / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        if (c.depth_written)
            EXPECT_LT(depth, 1.0f) << "flags " << c.flags;
        else
            EXPECT_EQ(depth, 1.0f) << "flags " << c.flags;
        EXPECT_EQ(pixel(SIZE / 2, SIZE / 2).r, 20) << "flags " << c.flags;
        // What the save covers comes back.
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

TEST_F(Background, TheTintModulatesThePictures)
{
    look(1, 0, 0, 0, 1, 0);
    glColor4f(0.5f, 0.5f, 0.5f, 0.0f);
    draw_skybox(faces, DRAW_NO_CULL | DRAW_NO_DEPTH);
    EXPECT_NEAR(pixel(SIZE / 2, SIZE * 3 / 4).g, 100, 1);
    look(1, 0, 0, 0, 1, 0);
    glColor4f(0.0f, 0.0f, 0.0f, 0.0f);
    draw_skybox(faces, DRAW_NO_CULL | DRAW_NO_DEPTH);
    const Rgb black = pixel(SIZE / 2, SIZE * 3 / 4);
    EXPECT_EQ(black.r + black.g + black.b, 0);
}

// A point turned like glRotatef(angle degrees, axis) turns it.
void rotate(float angle, const float axis[3], double p[3])
{
    const double a = angle * 3.14159265358979323846 / 180.0;
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double k[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double dot = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
    const double cross[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2], k[0] * p[1] - k[1] * p[0]};
    for (int i = 0; i < 3; i++) p[i] = p[i] * c + cross[i] * s + k[i] * dot * (1.0 - c);
}

// The face table: each face's rotations carry the unit face (x = +1) onto its
// side of the box, with its picture, wound counter-clockwise seen from the
// centre; the side faces keep texture t = 0 along their top edge.
TEST(BoxFaces, TableSidesAndWinding)
{
    struct Case {
        int axis;     // 0 x, 1 y, 2 z: the coordinate that is constant on the face
        int side;     // its value, +1 or -1
        int texture;  // index into the six pictures
    };
    const Case cases[6] = {{0, 1, 0}, {2, -1, 5}, {0, -1, 3}, {2, 1, 2}, {1, 1, 1}, {1, -1, 4}};
    // The unit face's corners in drawing order, and their texture t.
    const double corners[4][3] = {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}};
    const double corner_t[4] = {1, 1, 0, 0};
    for (int f = 0; f < 6; f++) {
        SCOPED_TRACE(testing::Message() << "face " << f + 1);
        const BoxFace& face = box_faces[f];
        EXPECT_EQ(face.texture, cases[f].texture);
        double turned[4][3];
        for (int k = 0; k < 4; k++) {
            double p[3] = {corners[k][0], corners[k][1], corners[k][2]};
            // glRotatef calls multiply on the right: the last one acts first.
            for (int r = face.rotations - 1; r >= 0; r--) rotate(face.angle[r], face.axis[r], p);
            for (int i = 0; i < 3; i++) turned[k][i] = p[i];
            EXPECT_NEAR(p[cases[f].axis], cases[f].side, 1e-6) << "corner " << k + 1;
            if (cases[f].axis != 1 && corner_t[k] == 0.0) {
                EXPECT_NEAR(p[1], 1.0, 1e-6) << "corner " << k + 1;
            }
        }
        // Counter-clockwise from the centre: the winding's normal points at it.
        double e1[3];
        double e2[3];
        for (int i = 0; i < 3; i++) {
            e1[i] = turned[1][i] - turned[0][i];
            e2[i] = turned[2][i] - turned[0][i];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double towards_centre = -(n[0] * turned[0][0] + n[1] * turned[0][1] + n[2] * turned[0][2]);
        EXPECT_GT(towards_centre, 0.0);
    }
}

TEST(GridPlanes, Brightness)
{
    struct Case {
        float x;
        float level;
        float expected;
    };
    const Case cases[] = {
        {1.0f, 5.0f, 1.0f},         {1.0f, 10.0f, 1.0f},   {1.0f, 2.5f, 1.0f / 16.0f},
        {3.0f, 2.5f, 1.0f / 16.0f}, {0.5f, 5.0f, 0.5f},    {0.0f, 5.0f, 0.0f},
        {-2.0f, 10.0f, 0.0f},       {1.0f, 1.0f, 0.0016f}, {1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(grid_plane_brightness(c.x, c.level), c.expected, 1e-6) << "x = " << c.x << ", level = " << c.level;
}

// Each plane flashes with its own band: 1, 2, 1, 2, 3, 1 in face order.
TEST_F(Background, GridPlanesAddTheirBandsLight)
{
    const uint8_t white[3] = {255, 255, 255};
    Texture* grid = two_row_texture(white, white);
    Texture* saved_grid = tex_grid;
    tex_grid = grid;
    band_level[1] = 5.0f;  // full
    band_level[2] = 2.5f;  // 1/16
    band_level[3] = 0.0f;  // dark
    struct Case {
        int view;
        int level;
    };
    const Case cases[] = {{0, 255}, {1, 16}, {2, 255}, {3, 16}, {4, 0}, {5, 255}};
    for (const Case& c : cases) {
        const View& v = VIEWS[c.view];
        look(v.d[0], v.d[1], v.d[2], v.up[0], v.up[1], v.up[2]);
        draw_grid_planes(2.0f);
        const Rgb centre = pixel(SIZE / 2, SIZE / 2);
        EXPECT_NEAR(centre.g, c.level, 1) << v.name;
        // Everything the planes changed is put back.
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    }
    // Before they come on they add nothing.
    look(1, 0, 0, 0, 1, 0);
    draw_grid_planes(0.0f);
    EXPECT_EQ(pixel(SIZE / 2, SIZE / 2).g, 0);
    tex_grid = saved_grid;
    glDeleteTextures(1, &grid->name);
    delete grid;
}

// Planes so faint that they add nothing are left out, and only those: from
// a third of a level to two levels of light the plane's pixel is its
// brightness times 255 to within the GL's rounding.
TEST_F(Background, GridPlanesFaintestLightIsKept)
{
    const uint8_t white[3] = {255, 255, 255};
    Texture* grid = two_row_texture(white, white);
    Texture* saved_grid = tex_grid;
    tex_grid = grid;
    const View& v = VIEWS[0];  // a plane lit by band 1
    for (float level = 1.15f; level <= 1.50f; level += 0.01f) {
        band_level[1] = level;
        const float light = 255.0f * grid_plane_brightness(2.0f, level);
        SCOPED_TRACE(light);
        look(v.d[0], v.d[1], v.d[2], v.up[0], v.up[1], v.up[2]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_grid_planes(2.0f);
        EXPECT_NEAR((float)pixel(SIZE / 2, SIZE / 2).g, light, 0.52f);
    }
    band_level[1] = 0.0f;
    tex_grid = saved_grid;
    glDeleteTextures(1, &grid->name);
    delete grid;
}

}  // namespace

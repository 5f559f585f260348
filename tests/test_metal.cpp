// The metal surfaces: their point grids in silence and with music, and which
// side of them a real Mesa frame shows.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <vector>

namespace {

void set_music(float b0, float b1, float tilt)
{
    for (float& b : band_total) b = 0.0f;
    band_total[0] = b0;
    band_total[1] = b1;
    spectral_tilt = tilt;
}

float length(const Vector& p)
{
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}
float across(const Vector& p)
{
    return std::sqrt(p.x * p.x + p.z * p.z);
}

class MetalGrid : public ::testing::Test {
protected:
    void SetUp() override { set_music(0, 0, 0); }
    void TearDown() override { set_music(0, 0, 0); }
};

const float TIMES[] = {0.0f, 0.13f, 0.5f, 1.77f, 2.0f, 4.31f, 9.9f, 17.25f};

// In silence the gain is 2 and the product term stays within 0 .. 4.
TEST_F(MetalGrid, SilenceRadii)
{
    for (float t : TIMES) {
        Vector blob[17][16];
        metal_blob_points(t, 20, blob);
        for (auto& row : blob)
            for (const Vector& p : row) {
                ASSERT_GE(length(p), 9.0f - 1e-4f) << "t " << t;
                ASSERT_LE(length(p), 10.0f + 1e-4f) << "t " << t;
            }
        Vector column[17][8];
        metal_column_points(t, 5, column);
        for (int r = 1; r < 16; r++) {
            if (r % 4 < 2) continue;
            for (const Vector& p : column[r]) {
                ASSERT_GE(across(p), 5.25f - 1e-4f) << "t " << t << " row " << r;
                ASSERT_LE(across(p), 6.25f + 1e-4f) << "t " << t << " row " << r;
            }
        }
    }
}

// The blob's loud mid band: gain 11, product up to 121, the layer clipped at
// 70 so the large patches flatten at radius 21.5.
TEST_F(MetalGrid, LoudMidBandClipsTheBlob)
{
    set_music(0, 6, 0);
    int clipped = 0;
    for (float t : TIMES) {
        Vector blob[17][16];
        metal_blob_points(t, 20, blob);
        for (auto& row : blob)
            for (const Vector& p : row) {
                ASSERT_LE(length(p), 21.5f + 1e-4f);
                ASSERT_GE(length(p), 9.0f - 1e-4f);
                if (std::fabs(length(p) - 21.5f) < 1e-4f) clipped++;
            }
    }
    EXPECT_GT(clipped, 100);
}

// Patches two columns wide and four rows high; sin(x - pi m) only flips sign,
// so the pattern repeats every four columns and every eight rows.
TEST_F(MetalGrid, BlobPatches)
{
    set_music(0, 2, 0.7f);
    for (float t : TIMES) {
        Vector p[17][16];
        metal_blob_points(t, 20, p);
        // Radius step from the radius: undoes 4 + 0.25 L.
        auto layer = [&](int r, int c) { return (length(p[r][c]) - 4.0f) * 4.0f; };
        for (int r = 0; r <= 16; r++) {
            for (int c = 0; c < 16; c++) {
                ASSERT_NEAR(layer(r, c), layer(r, c / 2 * 2), 1e-3f);
                ASSERT_NEAR(layer(r, c), layer(r / 4 * 4, c), 1e-3f);
                ASSERT_NEAR(layer(r, c), layer(r, (c + 4) % 16), 1e-3f);
                if (r + 8 <= 16) {
                    ASSERT_NEAR(layer(r, c), layer(r + 8, c), 1e-3f);
                }
            }
        }
        // Row 0 sits just off the +y pole, row 16 just past the -y pole.
        EXPECT_GT(p[0][0].y, 0.99f * length(p[0][0]));
        EXPECT_LT(p[16][0].y, -0.99f * length(p[16][0]));
        EXPECT_GT(across(p[0][3]), 0.0f);
    }
}

// The column: end rows on the axis whatever the music, rows 1, 4, 5, 8, 9,
// 12, 13 pinched to a quarter step, the others full; y from -15.998 to 16.002.
TEST_F(MetalGrid, ColumnRows)
{
    struct Music {
        float b0, b1, tilt;
    };
    for (const Music m : {Music{0, 0, 0}, Music{3, 0, -1.5f}, Music{40, 9, 4}}) {
        set_music(m.b0, m.b1, m.tilt);
        for (float t : TIMES) {
            Vector p[17][8];
            metal_column_points(t, 5, p);
            for (int r = 0; r <= 16; r++) {
                for (int c = 0; c < 8; c++) {
                    EXPECT_NEAR(p[r][c].y, 2.0f * (r + 0.001f - 8.0f), 1e-4f);
                    const float radius = across(p[r][c]);
                    if (r == 0 || r == 16) {
                        ASSERT_EQ(radius, 0.0f) << "row " << r;
                    } else if (r % 4 < 2) {
                        // A quarter of 5 .. 70 as a radius step.
                        ASSERT_GE(radius, 4.0f + 0.25f * 1.25f - 1e-4f) << "row " << r;
                        ASSERT_LE(radius, 4.0f + 0.25f * 17.5f + 1e-4f) << "row " << r;
                    } else {
                        ASSERT_GE(radius, 4.0f + 0.25f * 5.0f - 1e-4f) << "row " << r;
                        ASSERT_LE(radius, 4.0f + 0.25f * 70.0f + 1e-4f) << "row " << r;
                    }
                }
            }
            EXPECT_FLOAT_EQ(p[0][0].y, -15.998f);
            EXPECT_FLOAT_EQ(p[16][0].y, 16.002f);
        }
    }
}

// ---- in a real frame ----

const int SIDE = 64;

class MetalFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(SIDE, SIDE);
        if (!tex_metal) tex_metal = white_texture();
        set_music(0, 0, 0);
    }
    void TearDown() override
    {
        set_music(0, 0, 0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }

    // A stand-in for the metal picture: plain white, so the surface shows white.
    static Texture* white_texture()
    {
        static Texture texture;
        static const uint8_t texels[4 * 4 * 3] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                  255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        glGenTextures(1, &texture.name);
        glBindTexture(GL_TEXTURE_2D, texture.name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
        texture.scale.x = texture.scale.y = texture.scale.z = 1.0f;
        texture.width = texture.height = 4;
        return &texture;
    }
};

// The frame's own state: back faces culled, counter-clockwise fronts, depth
// test and writes. An orthographic view from +z (or from the side) with depth
// linear in z: 0 at z = 50, 1 at z = -50.
void frame_state()
{
    float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    glViewport(0, 0, SIDE, SIDE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-25, 25, -25, 25, 50, 150);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -100);
}

float centre_depth()
{
    float depth = 0.0f;
    glReadPixels(SIDE / 2, SIDE / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    return depth;
}

// Culling keeps the outer side: the centre pixel holds the near side's depth,
// which it would not if the corners ran the other way round.
TEST_F(MetalFrame, OuterSideShows)
{
    struct Case {
        void (*draw)(float, int);
        int size;
        float near_z;  // nearest surface point on the +z axis
        float tolerance;
        float turn;  // degrees about x before drawing
        float lift;  // the surface is moved down by this, so the centre pixel looks at y = lift
    };
    // In silence the blob's radius is 9 .. 10 and the column's full rings (rows
    // 10 and 11 at y = 4 and 6) 5.25 .. 6.25; a corner of each faces +z.
    const Case cases[] = {
        {draw_metal_blob, 20, 9.5f, 0.8f, 0.0f, 0.0f},
        {draw_metal_blob, 20, 9.5f, 0.8f, 90.0f, 0.0f},
        {draw_metal_column, 5, 5.75f, 0.7f, 0.0f, 5.0f},
    };
    for (const Case& c : cases) {
        for (float t : {0.3f, 5.6f}) {
            SCOPED_TRACE(::testing::Message() << "size " << c.size << " turn " << c.turn << " t " << t);
            frame_state();
            glTranslatef(0, -c.lift, 0);
            glRotatef(c.turn, 1, 0, 0);
            c.draw(t, c.size);
            const float z = 50.0f - 100.0f * centre_depth();
            EXPECT_NEAR(z, c.near_z, c.tolerance);
        }
    }
}

// Neither surface brings back what it changes: 2D texturing with the metal
// picture and sphere-map generation stay on, and the colour is white.
TEST_F(MetalFrame, StateLeftBehind)
{
    for (auto draw : {draw_metal_blob, draw_metal_column}) {
        frame_state();
        draw(1.0f, 10);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_1D), GL_FALSE);
        GLint v = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &v);
        EXPECT_EQ((GLuint)v, tex_metal->name);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_T), GL_TRUE);
        glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &v);
        EXPECT_EQ(v, GL_SPHERE_MAP);
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[0], 1.0f);
        EXPECT_FLOAT_EQ(colour[3], 1.0f);
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
    }
}

}  // namespace

// The background box of six pictures and the six grid planes that flash
// with the band levels inside it.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "render/render.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>

// Faces in drawing order. Each turns the unit face at x = +1 into place;
// from the box's centre every face is wound counter-clockwise (front-facing).
const BoxFace box_faces[6] = {
    {1, {0.0f, 0.0f}, {{0, 1, 0}, {0, 0, 0}}, 0},      // x = +1
    {1, {90.0f, 0.0f}, {{0, 1, 0}, {0, 0, 0}}, 5},     // z = -1
    {1, {180.0f, 0.0f}, {{0, 1, 0}, {0, 0, 0}}, 3},    // x = -1
    {1, {270.0f, 0.0f}, {{0, 1, 0}, {0, 0, 0}}, 2},    // z = +1
    {2, {90.0f, 90.0f}, {{0, 1, 0}, {0, 0, 1}}, 1},    // y = +1, the top
    {2, {-90.0f, -90.0f}, {{0, 1, 0}, {0, 0, 1}}, 4},  // y = -1, the bottom
};

static void turn_to_face(const BoxFace& face)
{
    for (int r = 0; r < face.rotations; r++)
        glRotatef(face.angle[r], face.axis[r][0], face.axis[r][1], face.axis[r][2]);
}

// The face in the plane x = +1; texture t = 0 along its top edge (y = +1).
static void draw_unit_face()
{
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, 1.0f, 1.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(1.0f, 1.0f, -1.0f);
    glEnd();
}

void draw_skybox(Texture* const textures[6], uint32_t flags)
{
    save_gl_state();
    if (flags & DRAW_NO_CULL) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(flags & DRAW_CULL_FRONT ? GL_FRONT : GL_BACK);
    }
    if (flags & DRAW_NO_DEPTH) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    } else {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(flags & DRAW_DEPTH_NO_WRITE ? GL_FALSE : GL_TRUE);
    }
    // After the depth bits: a blend bit turns the depth function into LEQUAL.
    apply_blend_flags(flags);
    for (const BoxFace& face : box_faces) {
        bind_texture(*textures[face.texture], 0);
        glPushMatrix();
        turn_to_face(face);
        draw_unit_face();
        glPopMatrix();
    }
    restore_gl_state();
}

float grid_plane_brightness(float x, float level)
{
    // Dark at a band's average level (1), full at five times it.
    const double fade = std::fmin(std::fmax((double)x, 0.0), 1.0);
    const double v = fade * std::pow(0.2 * level, 4.0);
    return (float)std::fmin(std::fmax(v, 0.0), 1.0);
}

// The largest red, green or blue level of a picture, 255 where unknown;
// the grid's never changes, so it is found once.
static int brightest_texel(const Texture& tex)
{
    static const Texture* known = nullptr;  // written only here
    static int level = 255;
    if (&tex != known) {
        known = &tex;
        level = tex.peak ? 0 : 255;
        const size_t count = tex.peak ? (size_t)tex.width * (size_t)tex.height : 0u;
        for (size_t i = 0; i < count; i++) level = std::max(level, (int)tex.peak[i]);
    }
    return level;
}

// Whether a plane added at this brightness adds no light at all: its
// brightest texel times the brightness stays below half a level, both as a
// float and as the byte the renderer may round the colour to. At a band's
// usual level the planes are that dark (about 0.0016) most of the time, and
// each one is a quarter to a whole screen of pixels.
static bool adds_nothing(float brightness, int brightest)
{
    const float b = clamp_unit(brightness);
    return b * (float)brightest < 0.45f && std::nearbyint(b * 255.0f) * (float)brightest < 127.0f;
}

void draw_grid_planes(float x)
{
    // The band whose level lights each plane, planes in box-face order.
    static const int PLANE_BANDS[6] = {1, 2, 1, 2, 3, 1};
    push_attributes(GL_ALL_ATTRIB_BITS);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    float brightness[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; i++) brightness[i] = grid_plane_brightness(x, band_level[PLANE_BANDS[i]]);
    const int brightest = brightest_texel(*tex_grid);
    bind_texture(*tex_grid, 0);
    for (int i = 0; i < 6; i++) {
        if (adds_nothing(brightness[i], brightest)) continue;
        glPushMatrix();
        turn_to_face(box_faces[i]);
        // A fifth of the way out from the centre, reaching the walls.
        glScalef(0.2f, 1.0f, 1.0f);
        glColor4f(brightness[i], brightness[i], brightness[i], 0.5f);
        draw_unit_face();
        glPopMatrix();
    }
    pop_attributes();
}

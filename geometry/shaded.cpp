// Two-pass shaded drawing of a compiled shell: opaque sphere-mapped metal and an
// additive band-ramp glow, weighed against each other by one phase value.
#include "geometry/geometry.h"
#include "assets/assets.h"  // tex_metal, bind_texture, band_ramp_blue
#include "render/render.h"  // push_attributes, pop_attributes

#include <GL/gl.h>
#include <cassert>
#include <cmath>

void (*shaded_instance_hook)(int pass, int instance, float intensity) = nullptr;

enum { PASS_METAL = 0, PASS_ADDITIVE = 1 };

struct Orientation {
    float angle;  // degrees
    float x;
    float y;
    float z;
};

// Presets 0..5 turn the +y pole toward +y, -y, -x, +z, +x, -z; 6..13 toward
// eight diagonals 50 and 130 degrees from +y.
static const Orientation ORIENTATIONS[14] = {
    {0, 0, 0, 1},   {180, 0, 0, 1},  {90, 0, 0, 1},  {90, 1, 0, 0},  {270, 0, 0, 1},  {270, 1, 0, 0},   {50, 1, 0, 1},
    {50, -1, 0, 1}, {50, -1, 0, -1}, {50, 1, 0, -1}, {130, 1, 0, 1}, {130, -1, 0, 1}, {130, -1, 0, -1}, {130, 1, 0, -1},
};

void apply_orientation(int preset)
{
    if (preset < 0 || preset >= 14) return;
    const Orientation& o = ORIENTATIONS[preset];
    glRotatef(o.angle, o.x, o.y, o.z);
}

// Turn, lift along the turned y axis, then scale: lift is in the caller's units.
static void push_instance(int instance, float scale, float lift)
{
    glPushMatrix();
    apply_orientation(instance);
    glTranslatef(0.0f, lift, 0.0f);
    glScalef(scale, scale, scale);
}

static void cull_back_faces()
{
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
}

void draw_shaded_object(uint32_t list, float phase, int first, int end, float scale, float lift)
{
    push_attributes(GL_ALL_ATTRIB_BITS);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (phase >= 0.5f) {
        assert(tex_metal != nullptr);
        for (int i = first; i < end; i++) {
            cull_back_faces();
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_BLEND);
            push_instance(i, scale, lift);
            bind_texture(*tex_metal, TEX_SPHERE_MAP);
            if (shaded_instance_hook) shaded_instance_hook(PASS_METAL, i, 1.0f);
            glCallList(list);
            glPopMatrix();
        }
    }
    if (phase < 1.0f) {
        // 0 at phase 0, 2 at phase 0.5 and 0 again at phase 1.
        const float intensity = (float)((0.5 - std::fabs((double)phase - 0.5)) * 4.0);
        for (int i = first; i < end; i++) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            glEnable(GL_DEPTH_TEST);
            if (phase < 0.5f) {
                // Glow alone: both sides add up and nothing hides what is behind.
                glDisable(GL_CULL_FACE);
                glDepthMask(GL_FALSE);
            } else {
                // Over the metal: exactly on the surfaces the metal pass wrote.
                glDepthFunc(GL_LEQUAL);
                cull_back_faces();
            }
            push_instance(i, scale, lift);
            band_ramp_blue(phase, intensity);
            if (shaded_instance_hook) shaded_instance_hook(PASS_ADDITIVE, i, intensity);
            glCallList(list);
            glPopMatrix();
        }
    }
    pop_attributes();
    glDepthMask(GL_TRUE);
}

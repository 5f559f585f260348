// The four scene groups: fixed arrangements of generated objects, metal
// surfaces and ramp layers around the world origin. Opaque parts come first
// and write depth, so the additive layers after them are hidden behind them.
#include "scenes/scenes.h"
#include "audio/audio.h"        // band_total
#include "geometry/geometry.h"  // the object operations

#include <GL/gl.h>

// Written only by tests (to record what the groups call); the show leaves it as is.
SceneGroupCalls scene_group_calls = {
    draw_random_spheres,  draw_plated_sphere, draw_music_sphere, draw_ribbed_sphere_a,
    draw_ribbed_sphere_b, draw_belted_sphere, draw_metal_blob,   draw_metal_column,
    draw_ramp_sphere,     draw_ramp_terraces, draw_ramp_tube,    draw_ramp_discs,
};

// Four random shells zooming inward inside a striped globe of radius about 29,
// which the swinging camera passes in and out of.
void draw_scene_group_0(float x)
{
    scene_group_calls.random_spheres(x, 1);
    scene_group_calls.ramp_sphere(x, 100);
}

// A metal blob inside a belted sphere with its ripple shells, all at 0.6 size.
void draw_scene_group_1(float x)
{
    glPushMatrix();
    glScalef(0.6f, 0.6f, 0.6f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    scene_group_calls.metal_blob(x, 20);
    scene_group_calls.belted_sphere(x, 1, 5);
    glPopMatrix();
}

// The objects run one unit ahead of the layers, so their glow phase is over
// and they show plain metal.
void draw_scene_group_2(float x)
{
    const float y = x + 1.0f;
    scene_group_calls.plated_sphere(y, 1, 2);
    scene_group_calls.music_sphere(y);
    scene_group_calls.ramp_terraces(x, 40);
    scene_group_calls.ramp_discs(x, 10);
}

// A column between two ribbed spheres turning opposite ways, in a blue tube.
void draw_scene_group_3(float x)
{
    glPushMatrix();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    scene_group_calls.metal_column(x, 5);
    scene_group_calls.ribbed_sphere_a(x, 1, 5);
    scene_group_calls.ribbed_sphere_b(-x, 1, 4);
    scene_group_calls.ramp_tube(x, 35);
    glPopMatrix();
}

void draw_belted_sphere(float time, int mode, int scale)
{
    if (mode == 0) {
        build_belted_sphere();
        return;
    }
    if (mode != 1) return;
    // The bass tilts the three spin axes slightly.
    const float k = 0.0025f * band_total[0];
    glPushMatrix();
    glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    // The turns accumulate: each copy spins about its own axis on top of the last.
    glRotatef(257.0f * time, k, 1.0f, -k);
    draw_shaded_object(belted_list, 1.0f, 0, 1, (float)scale, 0.0f);
    draw_ramp_ripples(time, 97);
    glRotatef(312.0f * time, 1.0f, -k, k);
    draw_shaded_object(belted_list, 1.0f, 0, 1, 1.3f * scale, 0.0f);
    draw_ramp_ripples(time, 97);
    glRotatef(297.0f * time, -k, k, 1.0f);
    draw_shaded_object(belted_list, 1.0f, 0, 1, 1.625f * scale, 0.0f);
    draw_ramp_ripples(time, 121);
    glPopMatrix();
}

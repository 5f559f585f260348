// The director: the randomly paced warped clock, the box's turning wave, and
// the per-frame script that turns time and beats into camera, background and
// scene choice.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "platform/platform.h"  // random_15
#include "render/render.h"

#include <GL/gl.h>
#include <GL/glu.h>  // gluLookAt
#include <cmath>
#include <cstdlib>

// Written only by the frame benchmark.
void (*frame_layer_hook)(int layer, bool starting) = nullptr;

static void layer_edge(int layer, bool starting)
{
    if (frame_layer_hook) frame_layer_hook(layer, starting);
}

// Written only by warp_time.
float pace_table[1024] = {0};
int warp_call_count = 0;
// Written only by direct_frame; draw_director_frame reads the frame record instead.
Vector camera_eye;
Vector camera_target;
Vector camera_up;
// Nothing writes it: every frame is cleared to black. Read by draw_director_frame.
Vector clear_colour;
// Written only by tests.
DirectorCalls director_calls = {
    set_perspective,  draw_skybox,
    draw_grid_planes, {draw_scene_group_0, draw_scene_group_1, draw_scene_group_2, draw_scene_group_3},
    draw_feedback,
};

static const int PACE_STEPS = 1024;
// The box: no culling, no depth test or writes, no blending; the glow: additive.
static const uint32_t BOX_FLAGS = DRAW_NO_CULL | DRAW_NO_DEPTH;
static const uint32_t GLOW_FLAGS = DRAW_ADD;
static const double FOUR_PI = 12.566370614359172;

// Step lengths: squared-uniform in [0.1, 1.1), the first 16 ramping in from
// zero, normalised so the 1024 steps (128 patterns) sum to 1024.
static void build_pace_table()
{
    double sum = 0.0;
    for (int i = 0; i < PACE_STEPS; i++) {
        const double r = (double)random_15() / 32768.0;
        double v = r * r + 0.1;
        if (i < 16) v = v * i * 0.0625;
        pace_table[i] = (float)v;
        sum += pace_table[i];
    }
    for (int i = 0; i < PACE_STEPS; i++) pace_table[i] = (float)(pace_table[i] / sum * 1024.0);
}

float warp_time(float x)
{
    // The clock never runs backwards from 0; a NaN counts as 0.
    double xd = x > 0.0f ? (double)x : 0.0;
    double frac = std::fmod(xd, 1.0);
    double whole = xd - frac;
    // Past the table (128 patterns) the last step's pace goes on.
    if (whole > PACE_STEPS - 1) {
        whole = PACE_STEPS - 1;
        frac = xd - whole;
    }
    const int n = (int)whole;
    if (warp_call_count == 0) build_pace_table();
    warp_call_count++;
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += pace_table[i];
    return (float)(sum + pace_table[n] * frac);
}

float trapezoid_wave(float x)
{
    if (!std::isfinite(x)) return 0.0f;
    const double w = std::fmod(std::fmod((double)x, 16.0) + 16.0, 16.0);
    const int i = (int)w;
    if (i <= 6) return 0.0f;
    if (i == 7) return (float)(w - 7.0);
    if (i <= 14) return 1.0f;
    return (float)(16.0 - w);
}

// The camera records carry x, y, z only; their w is left alone.
static void set_xyz(Vector& to, const Vector& from)
{
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
}

void direct_frame(float warped_time, float pattern_time, DirectorFrame& f)
{
    f = DirectorFrame();
    f.warped_time = warped_time;
    f.pattern_time = pattern_time;
    const int32_t n_bass = beat_count[0];
    const int32_t n_high = beat_count[3];
    const double bass_total = band_total[0];
    const double td = warped_time;

    // The group advances every group_period bass beats, ever faster.
    f.group_period = (int)std::fmax(32.0 - td, 1.0);
    f.scene_group = (n_bass / f.group_period) % 4;
    f.camera_pulse = (float)(1.0 + 0.2 * std::sin(n_bass + FOUR_PI * td));

    double distance = pattern_time >= 2.0f ? 32.0 : 0.0;
    if (n_bass % 7 == 5 && f.scene_group == 0) distance = 0.0;
    f.target_radius = (float)std::fmin(2.0 * td, 10.0);
    switch (f.scene_group) {
    case 0: distance *= 1.0 + 0.2 * std::sin(FOUR_PI * td); break;
    case 1: distance *= (double)f.camera_pulse + 0.025; break;
    case 2: distance *= n_high % 6 == 2 ? 0.366 : 0.7; break;
    default: break;
    }
    f.camera_distance = (float)distance;

    // Eye: a direction that wanders with time and jumps with the beat count;
    // the three zeroing rules never hold together.
    Vector eye;
    eye.x = (float)std::sin(n_bass + 3.6251 * td);
    eye.y = (float)std::sin(2.4872 * td);
    eye.z = (float)std::cos(n_bass + 2.1889 * td);
    if (n_bass % 6 == 4) eye.x = 0.0f;
    if (n_bass % 5 == 3) eye.y = 0.0f;
    if (n_bass % 8 == 5) eye.z = 0.0f;
    normalize(eye);
    eye.x *= f.camera_distance;
    eye.y *= f.camera_distance;
    eye.z *= f.camera_distance;

    Vector target;
    target.x = (float)(f.target_radius * std::sin(4.1829 * td));
    target.y = (float)(f.target_radius * std::sin(3.2812 * td));
    target.z = (float)(f.target_radius * std::cos(1.8312 * td));
    // Jitter on every sixth bass beat, never while the grid planes come in.
    if (n_bass % 6 == 2 && (warped_time < 12.0f || warped_time > 13.5f)) {
        f.target_jitter = true;
        const double kick = std::pow(0.1 * bass_total, 3.0);
        float* components[3] = {&target.x, &target.y, &target.z};
        for (float* c : components) *c = (float)(*c - kick + random_15() / 32768.0);
    }
    Vector up;
    up.y = 1.0f;
    f.eye = eye;
    f.target = target;
    f.up = up;
    set_xyz(camera_eye, eye);
    set_xyz(camera_target, target);
    set_xyz(camera_up, up);

    // Field of view by the bass beat count itself, not by the group.
    switch (n_bass % 4) {
    case 0: f.beat_fov = (float)(110.0 - 2.0 * bass_total); break;
    case 1: f.beat_fov = 90.0f; break;
    default: f.beat_fov = 110.0f; break;
    }
    f.fov = f.scene_group == 1 ? (float)(110.0 / f.camera_pulse) : f.beat_fov;

    // The background brightens to half over 16 units and fades out after 20.
    if (warped_time < 16.0f)
        f.background_tint = (float)(td * 0.03125);
    else if (warped_time <= 20.0f)
        f.background_tint = 0.5f;
    else
        f.background_tint = (float)(0.5 * std::fmin(std::fmax(21.0 - td, 0.0), 1.0));
    f.box_swing = trapezoid_wave(8.0f * warped_time);

    f.grid_planes = warped_time > 12.0f;
    f.grid_time = warped_time - 12.0f;
    f.scene_drawn = pattern_time > 2.0f && pattern_time < 20.0f;
    // Group 0's own time runs ahead quadratically.
    f.group_time = f.scene_group == 0 ? (float)(td * (1.0 + 0.0625 * td)) : warped_time;
    f.feedback = warped_time > 2.0f;
    f.feedback_amount = (float)std::fmin((td - 2.0) * 0.25, 0.25);
}

// Sets the current colour that the box is drawn with so that the GL really
// uses it. draw_skybox saves the attributes first, which ends the colour's
// life as a vertex value; from then on the GL draws with its stored current
// colour. Mesa (22.3, llvmpipe) can keep an older stored colour after a
// glPopAttrib brought back a value equal to the one now wanted (it compares
// with the value it believes current and sees no change): after a feedback
// pass and a frame read-back the box came out at the glow's last brightness,
// about 1/24 of the tint. A different value made current first (the read-back
// of the current colour ends the vertex batch) makes the wanted one a change.
static void set_box_colour(float tint)
{
    float seen[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glColor4f(tint + 1.0f, tint, tint, 0.0f);
    glGetFloatv(GL_CURRENT_COLOR, seen);
    glColor4f(tint, tint, tint, 0.0f);
}

void draw_director_frame(const DirectorFrame& f)
{
    const float clear[4] = {clear_colour.x, clear_colour.y, clear_colour.z, clear_colour.w};
    begin_frame(clear);
    if (f.scene_group == 1) director_calls.set_perspective(f.beat_fov, 0);
    director_calls.set_perspective(f.fov, 0);
    // While eye and target coincide (the first beats) the look-at has no direction.
    const bool same_point = f.eye.x == f.target.x && f.eye.y == f.target.y && f.eye.z == f.target.z;
    if (!same_point) gluLookAt(f.eye.x, f.eye.y, f.eye.z, f.target.x, f.target.y, f.target.z, f.up.x, f.up.y, f.up.z);

    // The box pictures are modulated by the tint.
    set_box_colour(f.background_tint);
    glPushMatrix();
    glRotatef(90.0f, 1.0f - f.box_swing, f.box_swing, 0.0f);
    glScalef(500.0f, 500.0f, 500.0f);
    layer_edge(LAYER_BOX, true);
    director_calls.skybox(tex_background, BOX_FLAGS);
    layer_edge(LAYER_BOX, false);
    if (f.grid_planes) {
        layer_edge(LAYER_GRID, true);
        director_calls.grid_planes(f.grid_time);
        layer_edge(LAYER_GRID, false);
    }
    glPopMatrix();

    if (f.scene_drawn) director_calls.scene_group[f.scene_group & 3](f.group_time);
    if (f.feedback) {
        layer_edge(LAYER_GLOW, true);
        director_calls.feedback(f.feedback_amount, GLOW_FLAGS);
        layer_edge(LAYER_GLOW, false);
    }
}

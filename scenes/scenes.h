// Scenes: the director and camera, the background box and grid planes, the
// feedback glow, the ramp layers, the metal surfaces and the scene groups.
#pragma once

#include "geometry/geometry.h"  // Vector, the object operations and point generators
#include <cstdint>

struct Texture;

// The pacing: written only by warp_time (the table on its first call).
extern float pace_table[1024];
extern int warp_call_count;
// The camera of the last decided frame, written only by direct_frame
// (draw_director_frame draws from the frame record itself).
extern Vector camera_eye;
extern Vector camera_target;
extern Vector camera_up;
// The colour every frame is cleared to; nothing writes it, so it stays black.
extern Vector clear_colour;

float warp_time(float x);
float trapezoid_wave(float x);

void draw_skybox(Texture* const textures[6], uint32_t flags);
void draw_grid_planes(float x);
// The glow: for the show's additive flags the eight copies' light summed on
// the processor into the frame read back, which is written back whole (with
// a helper thread of its own, made at the first call where there are two
// cores); draw_feedback_passes draws the eight textured passes themselves
// (the reference, and the drawing for any other flags).
void draw_feedback(float amount, uint32_t flags);
void draw_feedback_passes(float amount, uint32_t flags);
// Whether the glow's sum may use AVX2 where the processor has it (true), or
// keeps to SSE2; the bytes are the same. Written only by tests.
extern bool glow_wide_vectors;

// The parts of a frame as the frame benchmark times them.
enum FrameLayer : int { LAYER_BOX, LAYER_GRID, LAYER_OBJECTS, LAYER_RAMPS, LAYER_METAL, LAYER_GLOW, LAYER_COUNT };
// Called as a layer starts (true) and ends (false); layers can nest (the belted
// sphere's ripples inside its object). Null in the show; written only by the
// frame benchmark, whose hook closes each layer with glFinish.
extern void (*frame_layer_hook)(int layer, bool starting);

void draw_ramp_sphere(float t, int size);
void draw_ramp_terraces(float t, int size);
void draw_ramp_ripples(float t, int size);
void draw_ramp_tube(float t, int size);
void draw_ramp_discs(float t, int size);

// The ramp layers' family, in the order of their table.
enum : int { RAMP_SPHERE = 0, RAMP_TERRACES, RAMP_RIPPLES, RAMP_TUBE, RAMP_DISCS, RAMP_LAYER_COUNT };
// One quad of a ramp layer as it goes to GL: corners in drawing order with their
// texture coordinates. The ripples' corners are before their 90-degree turn, the
// discs' in the disc's own plane y = 0 before its two rotations.
struct RampQuad {
    Vector corner[4];
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
int ramp_layer_quad_count(int layer);
// The stripe amount a layer passes to its ramp, from the current band totals.
float ramp_layer_amount(int layer);
// Quad number index (0 .. count - 1, in drawing order) of a layer at time t and size.
void ramp_layer_quad(int layer, float t, int size, int index, RampQuad& quad);

// The belted sphere's three nested copies, each with its ripple layer. Mode 0
// builds (build_belted_sphere), 1 draws, anything else does nothing.
void draw_belted_sphere(float time, int mode, int scale);

void draw_metal_blob(float t, int size);
void draw_metal_column(float t, int size);

// The metal surfaces' point grids for the current analysis values: the blob's
// rows from the +y pole down, the column's from the bottom up.
void metal_blob_points(float t, int size, Vector points[17][16]);
void metal_column_points(float t, int size, Vector points[17][8]);

void draw_scene_group_0(float x);
void draw_scene_group_1(float x);
void draw_scene_group_2(float x);
void draw_scene_group_3(float x);

// What the scene groups call, in one table so that a test can watch the order
// and the arguments; it points at the real operations. Written only by tests.
struct SceneGroupCalls {
    void (*random_spheres)(float time, int mode);
    void (*plated_sphere)(float phase, int mode, int scale);
    void (*music_sphere)(float phase);
    void (*ribbed_sphere_a)(float turn, int mode, int scale);
    void (*ribbed_sphere_b)(float turn, int mode, int scale);
    void (*belted_sphere)(float time, int mode, int scale);
    void (*metal_blob)(float t, int size);
    void (*metal_column)(float t, int size);
    void (*ramp_sphere)(float t, int size);
    void (*ramp_terraces)(float t, int size);
    void (*ramp_tube)(float t, int size);
    void (*ramp_discs)(float t, int size);
};
extern SceneGroupCalls scene_group_calls;

// What the director's drawing half calls, in one table so that a test can
// watch the order, the arguments and the GL state at each call; it points at
// the real operations. Written only by tests.
struct DirectorCalls {
    void (*set_perspective)(float fov, uint32_t flags);
    void (*skybox)(Texture* const textures[6], uint32_t flags);
    void (*grid_planes)(float x);
    void (*scene_group[4])(float x);
    void (*feedback)(float amount, uint32_t flags);
};
extern DirectorCalls director_calls;

// Everything the director decides for one frame, before anything is drawn.
struct DirectorFrame {
    float warped_time = 0.0f;   // the paced clock (see warp_time)
    float pattern_time = 0.0f;  // the music clock, 1.0 = one pattern
    int group_period = 32;      // band-0 beats per scene group, 1..32
    int scene_group = 0;        // 0..3
    float camera_pulse = 1.0f;
    float camera_distance = 0.0f;
    float target_radius = 0.0f;
    Vector eye;
    Vector target;
    Vector up;
    bool target_jitter = false;  // the rule fired: three random numbers were drawn
    float fov = 90.0f;           // degrees, the field of view the frame is drawn with
    float beat_fov = 90.0f;      // degrees, chosen by the band-0 beat count (replaced in group 1)
    float background_tint = 0.0f;
    float box_swing = 0.0f;  // 0: the box turns about x, 1: about y
    bool grid_planes = false;
    float grid_time = 0.0f;  // time since the grid planes came on
    bool scene_drawn = false;
    float group_time = 0.0f;  // the time handed to the scene group
    bool feedback = false;
    float feedback_amount = 0.0f;
};

// The director's decisions for a warped time and a pattern time from the
// analysis values; writes the camera records and, when the jitter rule fires,
// draws its three random numbers. Draws nothing.
void direct_frame(float warped_time, float pattern_time, DirectorFrame& frame);
// Draws a decided frame: clear, camera, background box, grid planes, scene group, glow.
void draw_director_frame(const DirectorFrame& frame);

// One face of the background box: rotations in degrees about an axis, applied
// in order, and the index of its picture in the box's six textures.
struct BoxFace {
    int rotations = 0;
    float angle[2] = {0.0f, 0.0f};
    float axis[2][3] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    int texture = 0;
};
extern const BoxFace box_faces[6];
// Brightness of a grid plane x units after the planes came on, at band level `level`.
float grid_plane_brightness(float x, float level);

// Window position of the pixel the glow samples for texel (i, j) of a w x h texture.
void feedback_sample_position(int w, int h, int i, int j, int& x, int& y);
// Fills the four glow textures from the frame: one read-back, one upload each.
void sample_feedback_textures();
// The same texels by one single-texel copy each (the slow reference).
void copy_feedback_textures_per_texel();

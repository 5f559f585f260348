// Scenes: the director and camera, the background box and grid planes, the
// feedback glow, the ramp layers, the metal surfaces and the scene groups.
#pragma once

#include "geometry/geometry.h"  // Vector
#include <cstdint>

struct Texture;

// Director state, written only by warp_time and run_director.
extern float pace_table[1024];
extern int warp_call_count;
extern Vector camera_eye;
extern Vector camera_target;
extern Vector camera_up;
extern Vector clear_colour;

float warp_time(float x);
float trapezoid_wave(float x);
void run_director(float t, float p);

void draw_skybox(Texture* const textures[6], uint32_t flags);
void draw_grid_planes(float x);
void draw_feedback(float amount, uint32_t flags);

void draw_ramp_sphere(float t, int size);
void draw_ramp_terraces(float t, int size);
void draw_ramp_ripples(float t, int size);
void draw_ramp_tube(float t, int size);
void draw_ramp_discs(float t, int size);

void draw_metal_blob(float t, int size);
void draw_metal_column(float t, int size);

void draw_scene_group_0(float x);
void draw_scene_group_1(float x);
void draw_scene_group_2(float x);
void draw_scene_group_3(float x);

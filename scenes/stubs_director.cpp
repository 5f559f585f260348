// Placeholder director until the show lands: a black frame.
#include "scenes/scenes.h"
#include "render/render.h"

// Hands time back unpaced and draws nothing but a cleared frame; the pace table and camera vectors
// are never written here.
float pace_table[1024] = {0};
int warp_call_count = 0;
Vector camera_eye, camera_target, camera_up, clear_colour;
float warp_time(float x) { warp_call_count++; return x; }
float trapezoid_wave(float) { return 0.0f; }
// Both arguments are ignored, so each call makes the same two render calls.
void run_director(float, float) { const float black[4] = {0, 0, 0, 0}; begin_frame(black); set_perspective(90.0f, 0); }
void draw_skybox(Texture* const[6], uint32_t) {}
void draw_grid_planes(float) {}
void draw_feedback(float, uint32_t) {}

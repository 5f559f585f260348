// Overlay layer: the two flat sprite primitives and the logo timeline drawn
// over each frame.
#pragma once

#include "render/render.h"  // Vector, the draw flags
#include <cstddef>          // size_t
#include <cstdint>

struct Texture;

// A wobble curve: (time, x, y, amplitude) -> displaced coordinate.
using WarpCurve = float (*)(float time, float x, float y, float amplitude);

void draw_sprite(const Texture& tex, float u_offset, float v_offset, float zoom, float half_width, float half_height,
                 float angle, float brightness, uint32_t flags);
void draw_warped_sprite(const Texture& tex, float time, WarpCurve curve_x, WarpCurve curve_y, int columns, int rows,
                        Vector scale, float brightness, float amplitude, uint32_t flags);
// Given each warped copy's kept triangles just before they are drawn: x, y, z
// per corner, three corners a triangle, in the flat projection's units before
// the copy's scale. Null in the show; written only by the frame benchmark,
// which counts the pixels the copies cover and the renderer shades.
extern void (*warped_triangles_hook)(const float* positions, size_t corners, Vector scale);
float warp_curve_x(float time, float x, float y, float amplitude);
float warp_curve_y(float time, float x, float y, float amplitude);
// The logos over the frame at a pattern time (the music clock, not the warped one).
void draw_overlay_layer(float pattern_time);

// What the overlay layer draws at pattern time t, decided without drawing.
struct OverlayPlan {
    bool drawn = false;
    int logo = 0;             // index into tex_logo
    float half_width = 0.0f;  // of the plain quad and of the warped grids
    float half_height = 0.0f;
    float brightness = 0.0f;         // of the plain quad
    float warped_brightness = 0.0f;  // of each of the four warped copies
    uint32_t flags = 0;
};
OverlayPlan plan_overlay(float pattern_time);

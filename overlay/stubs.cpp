// Placeholder overlay until the logos land.
#include "overlay/overlay.h"

// Draws nothing and sets no blending; the curves return their own coordinate unshifted.
void draw_sprite(const Texture&, float, float, float, float, float, float, float, uint32_t) {}
void draw_warped_sprite(const Texture&, float, WarpCurve, WarpCurve, int, int, Vector, float, float, uint32_t) {}
float warp_curve_x(float, float x, float, float) { return x; }
float warp_curve_y(float, float, float y, float) { return y; }
void draw_overlay_layer(float) {}
// NaN fails both comparisons and comes out as 0.
float clamp_unit(float x) { return x > 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }
void apply_blend_flags(uint32_t) {}

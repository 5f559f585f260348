// Internals shared by the overlay's files: the wobble curves taken apart.
#pragma once

#include "overlay/overlay.h"

// warp_curve_x(time, x, y, a) = warp_outer_x(warp_inner_x(time, x), time, x, y, a), and
// warp_curve_y(time, x, y, a) = warp_outer_y(warp_inner_y(time, y), time, x, y, a): the
// inner sine depends on x alone and the inner cosine on y alone, so a grid
// can work each out once per column or row. Double precision, as the curves.
double warp_inner_x(float time, float x);
double warp_inner_y(float time, float y);
float warp_outer_x(double inner, float time, float x, float y, float amplitude);
float warp_outer_y(double inner, float time, float x, float y, float amplitude);

// A rectangle of viewport pixels, x and y from the lower-left corner.
struct SpriteBand {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// Rows of viewport pixels per band: 24 bands at 768 rows; each band is one more draw.
const int SPRITE_BAND_ROWS = 32;
const int MAX_SPRITE_BANDS = 64;
// Where an additive sprite of a clamped picture (drawn plainly: no offset,
// zoom 1, angle 0) at this brightness can add light in a width x height
// viewport: disjoint bands of rows, each spanning the columns whose lookups
// may read a texel brighter than the brightness can lift to half a level,
// and every pixel outside them adds nothing. Fills bands and returns their
// count (0: the sprite adds nothing), or -1 where it cannot tell (no peak
// map, a degenerate sprite, too many bands): then the whole sprite is drawn.
int sprite_light_bands(const Texture& tex, float half_width, float half_height, float brightness, int width, int height,
                       SpriteBand bands[MAX_SPRITE_BANDS]);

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

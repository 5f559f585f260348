// The logo timeline drawn over each frame and its wobble curves.
#include "overlay/overlay.h"
#include "overlay/overlay_local.h"
#include "assets/assets.h"

#include <cmath>

// Picks a logo, its size and its brightness from the pattern time, then draws it once flat and
// four times through wobbling grids. The choice is made in plan_overlay without any drawing;
// draw_overlay_layer carries it out and hands the two curves to draw_warped_sprite. Each curve
// feeds a wave of one coordinate into a wave of the other.
double warp_inner_x(float time, float x)
{
    return std::sin(time + 12.0 * x);
}

double warp_inner_y(float time, float y)
{
    return std::cos(9.0 * y - time);
}

float warp_outer_x(double inner, float time, float x, float y, float amplitude)
{
    // Moves x by at most 5 x amplitude: 0.15625 for the coarsest copy, whose amplitude is 0.5 /
    // 16.
    return (float)(x + 5.0 * amplitude * std::sin(inner - 4.0 * y + 7.0 * time));
}

float warp_outer_y(double inner, float time, float x, float y, float amplitude)
{
    return (float)(y + 5.0 * amplitude * std::sin(inner + 6.0 * x + 8.0 * time));
}

float warp_curve_x(float time, float x, float y, float amplitude)
{
    return warp_outer_x(warp_inner_x(time, x), time, x, y, amplitude);
}

float warp_curve_y(float time, float x, float y, float amplitude)
{
    return warp_outer_y(warp_inner_y(time, y), time, x, y, amplitude);
}

OverlayPlan plan_overlay(float pattern_time)
{
    OverlayPlan plan;
    double e = 0.0;
    double c = 0.0;
    // A NaN time counts as the opening.
    if (!(pattern_time >= 2.0f)) {
        plan.drawn = true;
        plan.logo = 0;
        plan.flags = DRAW_ADD | DRAW_NO_DEPTH;
        // Grows from 0.8 at time 0 to nearly 1.2 at 2, where the logo cuts out unfaded.
        e = ((double)pattern_time + 4.0) * 0.2;
        c = clamp_unit(2.0f * pattern_time);
    } else if (pattern_time > 20.0f) {
        plan.drawn = true;
        plan.logo = 1;
        plan.flags = DRAW_ADD;
        e = ((double)pattern_time - 17.0) * 0.2;
        c = clamp_unit(pattern_time - 20.0f);
    } else {
        // From 2 to 20, both included, drawn stays false and draw_overlay_layer returns early.
        return plan;
    }
    // 3:2 in screen units, which is 2:1 on a 4:3 screen.
    plan.half_width = (float)(0.8 * e);
    plan.half_height = (float)(0.5333333333333333 * e);
    plan.brightness = (float)(0.5 * c);
    plan.warped_brightness = (float)(0.15 * c);
    return plan;
}

void draw_overlay_layer(float pattern_time)
{
    const OverlayPlan plan = plan_overlay(pattern_time);
    if (!plan.drawn) return;
    const Texture& logo = *tex_logo[plan.logo];
    draw_sprite(logo, 0.0f, 0.0f, 1.0f, plan.half_width, plan.half_height, 0.0f, plan.brightness, plan.flags);
    // Four shattered copies, ever finer and calmer: 32x16 .. 98x49 cells.
    for (int i = 4; i <= 7; i++) {
        const int rows = i * i;
        // Grid y = -1 samples near t = 0, so the negated height puts the picture's first row on
        // top, as in the plain quad.
        draw_warped_sprite(logo, pattern_time + (float)i, warp_curve_x, warp_curve_y, 2 * rows, rows,
                           make_vector(plan.half_width, -plan.half_height, 1.0f), plan.warped_brightness,
                           0.5f / (float)rows, plan.flags);
    }
}

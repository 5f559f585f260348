// Polar-cap shells: the template, the music sphere redesigned from the analysis
// every frame, and the 32 random caps that zoom inward as nested shells.
#include "geometry/geometry.h"
#include "geometry/geometry_local.h"
#include "platform/platform.h"  // random_15
#include "audio/audio.h"        // band_total, beat_count

#include <GL/gl.h>
#include <cassert>
#include <cmath>
#include <cstdlib>

// count blocks spread evenly around the axis, 1 or 2 columns wide (by the
// parity of end), rows 2 up to end, layers 1 up to top.
static void fill_blocks(ShellGrid& grid, int count, int end, int top)
{
    assert(count > 0);
    for (int m = 0; m < count; m++)
        fill_box(grid, m * (32 / count), 2, 1, m * (32 / count) + (end % 2) + 1, end, top, 1);
}

// The blocks' shape cleared from rows start up to end in layers 1 to 3.
static void clear_cuts(ShellGrid& grid, int count, int start, int end)
{
    assert(count > 0);
    for (int m = 0; m < count; m++)
        fill_box(grid, m * (32 / count), start, 1, m * (32 / count) + (end % 2) + 1, end, 4, 0);
}

void design_cap(ShellGrid& grid, const CapDesign& d)
{
    fill_box(grid, 0, d.base_start, 1, 32, d.base_end, 2, 1);
    fill_blocks(grid, d.count1, d.end1, (d.count1 % 2) + 2);
    for (int c = 0; c < 32; c += 8) fill_box(grid, c, d.notch_start, 1, c + (d.notch_end % 2) + 1, d.notch_end, 3, 0);
    fill_box(grid, 0, d.groove_row0, d.groove_layer0, 32, d.groove_row1, d.groove_layer1, 0);
    fill_blocks(grid, d.count2, d.end2, (d.count2 % 2) + 4);
    clear_cuts(grid, d.cut_count, d.cut_start, d.cut_end);
    fill_blocks(grid, d.count3, d.end3, (d.count3 % 2) + 2);
}

// The truncation of a band total times factor, clamped to 0..limit. The
// comparisons come first so no value (huge, infinite or NaN) is converted out of range.
static int quantise_band(float total, float factor, int limit)
{
    const float value = total * factor;
    if (!(value >= 0.0f)) return 0;
    if (value >= (float)limit) return limit;
    return clamp_count((int)value, limit);
}

void design_music_sphere(ShellGrid& grid)
{
    // 0.33333334 is the float just above a third: a band total of exactly 3 gives 1.
    const int q0 = quantise_band(band_total[0], 0.33333334f, 4);
    const int q1 = quantise_band(band_total[1], 0.5f, 3);
    const int q2 = quantise_band(band_total[2], 0.5f, 2);
    const int q3 = quantise_band(band_total[3], 0.25f, 4);
    const int e = q3 + 2;
    const int f = q0 + 3;
    const int k = beat_count[0] % 4;
    const int m = beat_count[1] % 2;
    const int n = beat_count[2] % 3;
    CapDesign d;
    d.base_start = n;
    d.base_end = k + 3;
    d.count1 = POWERS[(q2 + 2) % 6];
    d.end1 = f;
    d.notch_start = k;
    d.notch_end = e;
    d.groove_row0 = m + 3;
    d.groove_layer0 = m;
    d.groove_row1 = n + 4;
    d.groove_layer1 = n;
    d.count2 = POWERS[(q1 + 2) % 6];
    d.end2 = (q0 % 3) + 4;
    d.cut_count = POWERS[e % 6];
    d.cut_start = m;
    d.cut_end = f;
    d.count3 = d.count1;
    d.end3 = (q1 % 2) + 4;
    clear_grid(grid);
    design_cap(grid, d);
}

void draw_music_sphere(float phase)
{
    design_music_sphere(music_grid);
    if (music_calls == 0) music_list = glGenLists(1);
    music_calls++;
    // Only the cap's rows 0..7 and layers 0..4 can hold cells: 32 x 8 x 4 cells scanned.
    glNewList(music_list, GL_COMPILE);
    build_shell_mesh(music_grid, 32, 8, 5);
    glEndList();
    // Six copies along the axes, pushed out from the centre by the bass.
    draw_shaded_object(music_list, phase, 0, 6, 3.0f, 0.2f * band_total[0]);
}

void design_random_sphere(ShellGrid& grid)
{
    // Each pick is its own statement: the order of the rand calls is the design.
    CapDesign d;
    d.count1 = POWERS[2 + random_15() % 2];
    d.end1 = 3 + random_15() % 4;
    d.notch_end = 2 + random_15() % 4;
    d.count2 = POWERS[2 + random_15() % 3];
    d.end2 = 4 + random_15() % 3;
    d.cut_count = POWERS[2 + random_15() % 4];
    d.cut_end = 3 + random_15() % 4;
    d.count3 = POWERS[2 + random_15() % 2];
    d.end3 = 4 + random_15() % 2;
    d.notch_start = random_15() % 4;
    d.cut_start = random_15() % 2;
    d.base_end = 3 + random_15() % 3;
    d.base_start = random_15() % 3;
    d.groove_layer1 = random_15() % 3;
    d.groove_row1 = 4 + random_15() % 2;
    d.groove_layer0 = random_15() % 2;
    d.groove_row0 = 3 + random_15() % 2;
    clear_grid(grid);
    design_cap(grid, d);
}

void place_random_spheres(float time, ShellPlacement placements[4])
{
    const double x = time;
    const double f = std::fmod(x, 1.0);
    // The whole part only matters modulo 32; taken in double it cannot overflow an int.
    const double whole = x - f;
    const double base = std::isfinite(whole) ? std::fmod(whole, 32.0) : 0.0;
    const int n = (int)base;
    for (int i = 0; i < 4; i++) {
        ShellPlacement& p = placements[i];
        const int object = ((n + i) % 32 + 32) % 32;
        p.object = object;
        // Neighbouring shells alternate between the axis and the diagonal arrangement.
        p.first = object % 2 == 0 ? 0 : 6;
        p.end = object % 2 == 0 ? 6 : 14;
        if (f >= 0.5) {
            // All four shrink by one unit over the second half of the time unit.
            p.scale = (float)(i + 1.5 - 2.0 * (f - 0.5));
            p.phase = 1.0f;
        } else {
            p.scale = (float)(i + 1.5);
            // The new outermost shell fades in through the glow phases.
            p.phase = i == 3 ? (float)(2.0 * f) : 1.0f;
            if (x < 0.5) p.phase = (float)(2.0 * x);
        }
    }
}

void draw_random_spheres(float time, int mode)
{
    if (mode == 0) {
        for (int g = 0; g < 32; g++) {
            design_random_sphere(random_grids[g]);
            random_lists[g] = compile_shell(random_grids[g]);
        }
    } else if (mode == 1) {
        ShellPlacement placements[4];
        place_random_spheres(time, placements);
        for (const ShellPlacement& p : placements)
            draw_shaded_object(random_lists[p.object], p.phase, p.first, p.end, p.scale, 0.0f);
    }
}

// The fixed and random shell designs compiled once at start-up: plated sphere,
// ribbed twins and belted sphere (drawn with its ripple layers by the scenes),
// and the start-up build order.
#include "geometry/geometry.h"
#include "geometry/geometry_local.h"
#include "platform/platform.h"  // random_15

#include <GL/gl.h>
#include <cstdlib>

// Written only by the object operations of this subsystem.
ShellGrid plated_grid;
ShellGrid ribbed_grid_a;
ShellGrid ribbed_grid_b;
ShellGrid belted_grid;
ShellGrid music_grid;
ShellGrid random_grids[32];
uint32_t plated_list = 0;
uint32_t ribbed_list_a = 0;
uint32_t ribbed_list_b = 0;
uint32_t belted_list = 0;
uint32_t music_list = 0;
uint32_t random_lists[32] = {};
int64_t music_calls = 0;

const int WIDTHS[4] = {2, 4, 8, 16};
const int POWERS[6] = {1, 2, 4, 8, 16, 32};

// The four meridians that carry the plates, ribs, bars and pins.
static const int MERIDIANS[4] = {1, 9, 17, 25};

void clear_grid(ShellGrid& grid)
{
    fill_box(grid, 0, 0, 0, 32, 32, 8, 0);
}

uint32_t compile_shell(const ShellGrid& grid)
{
    const uint32_t list = glGenLists(1);
    glNewList(list, GL_COMPILE);
    build_shell_mesh(grid, 32, 32, 8);
    glEndList();
    return list;
}

void design_plated_sphere(ShellGrid& grid)
{
    clear_grid(grid);
    // A closed shell in layer 1, then eight plates raised to layer 2 with
    // two-column grooves between them; the pole row and the equator stay low.
    fill_box(grid, 0, 0, 1, 32, 32, 2, 1);
    for (int c : MERIDIANS) {
        fill_box(grid, c, 1, 1, c + 6, 15, 3, 1);
        fill_box(grid, c, 17, 1, c + 6, 32, 3, 1);
    }
}

void design_ribbed_sphere(ShellGrid& grid)
{
    const int dashes_a = 2 + random_15() % 2;
    const int dashes_b = 1 + random_15() % 3;
    const int bars = WIDTHS[random_15() % 4];
    const int pins = WIDTHS[random_15() % 4];
    clear_grid(grid);
    // Polar caps only, no base shell: the cage is open between the ribs.
    fill_box(grid, 0, 0, 2, 32, 2, 5, 1);
    fill_box(grid, 0, 30, 2, 32, 32, 5, 1);
    for (int c : MERIDIANS) {
        for (int m = 0; m < dashes_b; m++)
            fill_box(grid, c - 1, m * (32 / dashes_b), 3, c, m * (32 / dashes_b) + 16 / dashes_b, 4, 1);
        for (int m = 0; m < dashes_a; m++)
            fill_box(grid, c, m * (32 / dashes_a), 3, c + 1, m * (32 / dashes_a) + 16 / dashes_a, 4, 1);
        for (int m = 0; m < bars; m++) fill_box(grid, c - 2, m * (32 / bars), 3, c + 1, m * (32 / bars) + 1, 4, 1);
        for (int m = 0; m < pins; m++) fill_box(grid, c - 1, m * (32 / pins), 2, c, m * (32 / pins) + 1, 5, 1);
    }
}

void design_belted_sphere(ShellGrid& grid)
{
    const int belt_a = 2 + random_15() % 2;
    const int belt_b = 1 + random_15() % 3;
    const int ribs = WIDTHS[random_15() % 4];
    const int pins = WIDTHS[random_15() % 4];
    clear_grid(grid);
    for (int m = 0; m < belt_a; m++)
        fill_box(grid, m * (32 / belt_a), 15, 1, m * (32 / belt_a) + 16 / belt_a, 16, 4, 1);
    // Spaced by the second count but as long as the first belt's segments.
    for (int m = 0; m < belt_b; m++)
        fill_box(grid, m * (32 / belt_b), 17, 1, m * (32 / belt_b) + 16 / belt_a, 18, 4, 1);
    for (int m = 0; m < ribs; m++) fill_box(grid, m * (32 / ribs), 14, 3, m * (32 / ribs) + 1, 19, 4, 1);
    for (int m = 0; m < pins; m++) fill_box(grid, m * (32 / pins), 16, 2, m * (32 / pins) + 1, 17, 5, 1);
}

void draw_plated_sphere(float phase, int mode, int scale)
{
    if (mode == 0) {
        design_plated_sphere(plated_grid);
        plated_list = compile_shell(plated_grid);
    } else if (mode == 1) {
        draw_shaded_object(plated_list, phase, 0, 1, (float)scale, 0.0f);
    }
}

static void draw_ribbed_sphere(ShellGrid& grid, uint32_t& list, float turn, int mode, int scale)
{
    if (mode == 0) {
        design_ribbed_sphere(grid);
        list = compile_shell(grid);
    } else if (mode == 1) {
        glPushMatrix();
        glRotatef(turn * 360.0f, 0.0f, 1.0f, 0.0f);
        draw_shaded_object(list, 1.0f, 0, 1, (float)scale, 0.0f);
        glPopMatrix();
    }
}

void draw_ribbed_sphere_a(float turn, int mode, int scale)
{
    draw_ribbed_sphere(ribbed_grid_a, ribbed_list_a, turn, mode, scale);
}

void draw_ribbed_sphere_b(float turn, int mode, int scale)
{
    draw_ribbed_sphere(ribbed_grid_b, ribbed_list_b, turn, mode, scale);
}

void build_belted_sphere()
{
    design_belted_sphere(belted_grid);
    belted_list = compile_shell(belted_grid);
}

void build_objects()
{
    draw_plated_sphere(0.0f, 0, 0);
    build_belted_sphere();
    draw_ribbed_sphere_a(0.0f, 0, 0);
    draw_ribbed_sphere_b(0.0f, 0, 0);
    draw_random_spheres(0.0f, 0);
}

// Geometry and objects: vectors and point generators, the shell mesh
// generator, two-pass shaded drawing and the object designs.
#pragma once

#include "render/render.h"  // Vector

#include <cstdint>

float dot(const Vector& a, const Vector& b);
void normalize(Vector& v);
void face_normal(const Vector& p, const Vector& q, const Vector& r, Vector& out);
Vector sphere_point_32(float column, float row, float layer);
Vector sphere_point_16(float column, float row, float layer);
Vector ring_point_8(float step, float y, float radius_step);
Vector ring_point_5(float step, float y, float radius_step);

// 8 layers x 32 rows x 32 columns; 0 empty, anything else filled.
struct ShellGrid {
    int32_t cells[8][32][32];
};

void fill_box(ShellGrid& grid, int column0, int row0, int layer0, int column1, int row1, int layer1, int value);
Vector shell_face_normal(int outward, int kind, float column, float row);
void build_shell_mesh(const ShellGrid& grid, int columns, int rows, int layers);

// One boundary face as build_shell_mesh sends it: four corners P1..P4 with their
// normals and texture coordinates, one colour, and two triangles as corner indices.
struct ShellFace {
    int kind = 0;     // 1 next layer, 2 next column, 3 next row
    int outward = 0;  // 1 when the scanned cell is the filled one
    int layer = 0;    // the scanned cell
    int row = 0;
    int column = 0;
    float colour[4] = {0, 0, 0, 0};
    Vector position[4];
    Vector normal[4];
    float texcoord[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    int triangle[6] = {0, 0, 0, 0, 0, 0};
};
typedef void (*ShellFaceVisitor)(const ShellFace& face, void* context);
// The faces build_shell_mesh emits, in its order, without GL.
void find_shell_faces(const ShellGrid& grid, int columns, int rows, int layers, ShellFaceVisitor visit, void* context);

void draw_shaded_object(uint32_t list, float phase, int first, int end, float scale, float lift);
void apply_orientation(int preset);
// Called by draw_shaded_object just before each instance's display list, with
// the instance transform and pass state in place: pass 0 metal, 1 additive.
// Written only by tests and benchmarks; null in the show.
extern void (*shaded_instance_hook)(int pass, int instance, float intensity);

// Object operations: mode 0 builds, 1 draws, anything else does nothing.
void draw_plated_sphere(float phase, int mode, int scale);
void draw_ribbed_sphere_a(float turn, int mode, int scale);
void draw_ribbed_sphere_b(float turn, int mode, int scale);
// Designs and compiles belted_grid into belted_list (the scenes draw it with
// its ripple layers: draw_belted_sphere).
void build_belted_sphere();
void draw_music_sphere(float phase);
void draw_random_spheres(float time, int mode);
void build_objects();

// The polar-cap template shared by the music sphere and the random spheres.
struct CapDesign {
    int base_start = 0;
    int base_end = 0;
    int count1 = 1;
    int end1 = 0;
    int notch_start = 0;
    int notch_end = 0;
    int groove_row0 = 0;
    int groove_layer0 = 0;
    int groove_row1 = 0;
    int groove_layer1 = 0;
    int count2 = 1;
    int end2 = 0;
    int cut_count = 1;
    int cut_start = 0;
    int cut_end = 0;
    int count3 = 1;
    int end3 = 0;
};
// Paints the cap into a cleared grid.
void design_cap(ShellGrid& grid, const CapDesign& design);
// The designs, each clearing the grid first. The ribbed, belted and random
// designs draw their picks from random_15; the music design reads band_total and beat_count.
void design_plated_sphere(ShellGrid& grid);
void design_ribbed_sphere(ShellGrid& grid);
void design_belted_sphere(ShellGrid& grid);
void design_music_sphere(ShellGrid& grid);
void design_random_sphere(ShellGrid& grid);

// One of the four nested random spheres at a given time.
struct ShellPlacement {
    int object = 0;  // 0..31
    int first = 0;   // preset range of draw_shaded_object
    int end = 0;
    float scale = 0.0f;
    float phase = 0.0f;
};
// Inner to outer.
void place_random_spheres(float time, ShellPlacement placements[4]);

// Object grids and display lists, written only by the object operations.
extern ShellGrid plated_grid;
extern ShellGrid ribbed_grid_a;
extern ShellGrid ribbed_grid_b;
extern ShellGrid belted_grid;
extern ShellGrid music_grid;
extern ShellGrid random_grids[32];
extern uint32_t plated_list;
extern uint32_t ribbed_list_a;
extern uint32_t ribbed_list_b;
extern uint32_t belted_list;
extern uint32_t music_list;
extern uint32_t random_lists[32];
extern int64_t music_calls;
